// Drawings over the model: the placements the active model can show, and
// showing or removing one of them (optionally with its section cut).
#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"

namespace vornet::control::exec::arms {

namespace {

namespace cmd = application::command;
using nlohmann::json;

// The shown model when it is the one named, else the refusal.
std::expected<const view::ModelScene*, std::string> drawing_model(const Command& command, const Host& host) {
  if (auto ok = guard(host.app, *command.get<std::uint64_t>("session")); !ok) return fail(ok.error());
  const auto& state = host.app.state();
  const auto& scene = state.reader.shown_model();
  const auto place = state.displayed_place();
  if (!state.model_view || state.home || !scene || !place || !place->model ||
      place->entry != *command.get<std::uint64_t>("occurrence")) {
    return fail(fmt::format("No matching active model: drawings act on the displayed 3D model, and {} while the "
                            "request names entry {}; activate_entry that model first",
                            shown_now(host.app), *command.get<std::uint64_t>("occurrence")));
  }
  return scene.get();
}

json choice_json(std::size_t index, const view::Choice& c) {
  json corners = nullptr, cut = nullptr, issue = nullptr;
  if (const auto* placed = std::get_if<view::WorldPlacement>(&c.placement)) {
    corners = json::array();
    for (const auto& p : placed->corners) corners.push_back({p[0], p[1], p[2]});
    cut = {placed->normal[0], placed->normal[1], placed->normal[2], placed->d};
  } else {
    issue = std::get<std::string>(c.placement);
  }
  return {{"corners_source_m", std::move(corners)}, {"cut_source_m", std::move(cut)}, {"drawing", c.drawing},
          {"index", index}, {"issue", std::move(issue)}, {"label", c.title}, {"sheet", c.entry}};
}

}  // namespace

Outcome drawings(const Command& command, const Host& host) {
  auto scene = drawing_model(command, host);
  if (!scene) return fail(scene.error());
  const auto& choices = (*scene)->choices;
  const auto offset = *command.get<std::uint64_t>("offset");
  const auto limit = *command.get<std::uint64_t>("limit");
  if (limit < 1 || limit > 100) return fail(fmt::format("Invalid drawing page: limit {} must be 1..100", limit));
  if (offset > choices.size()) return fail("Invalid drawing page" + past_the_end(offset, choices.size(), "drawing choices"));
  json page = json::array();
  for (std::uint64_t i = offset; i < choices.size() && i < offset + limit; ++i) page.push_back(choice_json(i, choices[i]));
  return json{{"choices", std::move(page)}, {"offset", offset}, {"total", choices.size()}};
}

Outcome drawing(Control& control, const Command& command, Host& host) {
  auto scene = drawing_model(command, host);
  if (!scene) return fail(scene.error());
  const bool cut = *command.get<bool>("cut");
  const auto session = *command.get<std::uint64_t>("session");
  const auto occurrence = *command.get<std::uint64_t>("occurrence");
  if (const auto* choice = command.get<std::uint64_t>("choice")) {
    const auto& choices = (*scene)->choices;
    if (*choice >= choices.size())
      return fail(fmt::format("Drawing choice unavailable: choice {} is not one of the model's {} drawing choices{} "
                              "(drawings lists them)",
                              *choice, choices.size(),
                              choices.empty() ? std::string() : fmt::format(", 0 to {}", choices.size() - 1)));
    if (const auto* issue = std::get_if<std::string>(&choices[*choice].placement)) return fail(*issue);
    host.app.dispatch(cmd::RequestDrawing{*choice, static_cast<std::uint8_t>(cut ? 1 : 0)});
  } else {
    if (cut) return fail("A source drawing is required for cutting: cut true needs a choice, and the request gives null");
    host.app.dispatch(cmd::RequestDrawing{0, app::reader::kClearDrawing});
  }
  return control.record_mutation(host, true, app::reader::EntrySelection{true, occurrence}, session);
}

}  // namespace vornet::control::exec::arms
