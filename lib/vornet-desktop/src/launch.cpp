/*
 * Opens the project named in the options and reports once how that went, as JSON if asked for.
 * open_early may run first, to begin reading without needing the application; start then
 * dispatches the open and offers it the read already under way. event is polled afterwards and
 * stays silent until the reader is idle or another open has taken over. pending_ ties the two
 * together: start sets it and the first outcome clears it.
 */
#include "vornet-desktop/launch.hpp"

#include "vornet-desktop/opening.hpp"
#include "vornet-content/session.hpp"

namespace vornet::desktop::launch {

namespace command = app::application::command;
using nlohmann::json;

namespace {

constexpr std::uint8_t kLit = 0;
constexpr std::uint8_t kUnlit = 1;

// Every read event carries the same set of keys, with null for what does not apply, so a consumer
// need not test for a missing key.
json read_event(std::string_view kind, std::uint64_t elapsed_ms) {
  return json{{"diagnostics", nullptr}, {"elapsed_ms", elapsed_ms}, {"event", "read"}, {"kind", kind},
              {"materials", nullptr},   {"occurrence", nullptr},    {"textures", nullptr}};
}

}  // namespace

void Launch::open_early(std::shared_ptr<desktop::disk_cache::DiskCache> cache,
                        std::optional<app::reader::FirstView> first_view,
                        std::shared_ptr<content::PreparationBudget> budget) {
  if (started_ || ahead_ || !options_.project) return;
  auto source = opening::source(*options_.project, std::move(cache));
  // Kept for start, which tracks the reference belonging to whichever source ends up being read.
  ahead_reference_ = std::move(source.reference);
  // The first sheet's picture is drawn while the window comes up.
  app::reader::Opener opener = [open = std::move(source.opener)](const std::atomic<bool>& cancel) mutable
      -> std::expected<content::ContentSession, app::Failure> {
    auto session = open(cancel);
    if (session) session->draw_first_picture();
    return session;
  };
  ahead_ = app::reader::ReadAhead::start(app::reader::held_to(std::move(opener), std::move(budget)),
                                         opening::title(*options_.project), options_.occurrence, first_view);
}

void Launch::supply_models(app::reader::ModelSource models) {
  if (ahead_) ahead_->supply_models(std::move(models));
}

void Launch::start(app::application::Application& app, std::shared_ptr<desktop::disk_cache::DiskCache> cache) {
  if (started_) return;
  started_ = true;
  app.dispatch(command::SetModelLighting{options_.unlit ? kUnlit : kLit});
  if (!options_.project) return;
  const std::filesystem::path path = std::move(*options_.project);
  options_.project.reset();
  std::string name = opening::title(path);
  // The open's own opener serves only if the read begun ahead cannot be
  // given to it.
  auto source = opening::source(path, std::move(cache));
  if (options_.occurrence) {
    app.dispatch(command::BeginOpenEntry{std::move(source.opener), std::move(name), *options_.occurrence});
  } else {
    app.dispatch(command::BeginOpen{std::move(source.opener), std::move(name)});
  }
  // The early read is offered only after the open has been dispatched. If there is none or it is
  // refused, `ahead` is false and the fresh source's reference is tracked, so that the reference
  // matches the opener in use.
  const bool ahead = ahead_ && app.read_ahead(std::move(ahead_));
  app.track_open_reference(ahead ? std::move(ahead_reference_) : std::move(source.reference));
  ahead_.reset();
  ahead_reference_.reset();
  // Read after the dispatch, so that it stands for this open; a different value in event means
  // that something else has replaced it.
  generation_ = app.state().reader.generation();
  pending_ = Clock::now();
}

std::optional<json> Launch::event(const app::application::Application& app) {
  if (!pending_) return std::nullopt;
  const auto& state = app.state();
  const auto& reader = state.reader;
  if (reader.generation() != generation_) {
    pending_.reset();
    if (!options_.json_events) return std::nullopt;
    return json{{"detail", std::string(kInterrupted)}, {"event", "error"}};
  }
  if (!reader.idle()) return std::nullopt;
  const auto elapsed = Clock::now() - *pending_;
  // Cleared before the json_events check, so the outcome is used up even when nothing is reported,
  // and later calls return at once.
  pending_.reset();
  if (!options_.json_events) return std::nullopt;
  // Idle but still on the home screen means that no project came up, so the reader's status
  // supplies the detail.
  if (state.home) {
    const auto reason = reader.status().reason();
    return json{{"detail", reader.status().text()},
                {"event", "error"},
                {"reason", reason ? json(std::string(*reason)) : json(nullptr)}};
  }
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  const auto& project = reader.project();
  // What is shown decides the event before last_failure is looked at: a model or sheet on display
  // is reported as read, and a failure counts only when neither is.
  if (state.model_view && reader.shown_model()) {
    const auto& scene = *reader.shown_model();
    json event = read_event("model", ms);
    event["occurrence"] = scene.model_index;
    if (scene.appearance) {
      event["materials"] = scene.appearance->materials.size();
      event["textures"] = scene.appearance->textures.size();
      event["diagnostics"] = scene.appearance->notes;
    } else {
      event["materials"] = 0;
      event["textures"] = 0;
      event["diagnostics"] = json::array();
    }
    return event;
  }
  if (project && project->displayed && !project->displayed->model && reader.shown_sheet()) {
    json event = read_event("sheet", ms);
    event["occurrence"] = project->displayed->index;
    return event;
  }
  if (const auto& failure = reader.last_failure()) {
    return json{{"catalog_open", project.has_value() && project->displayed.has_value()},
                {"detail", failure->text()},
                {"event", "error"},
                {"reason", std::string(failure->code())},
                {"stage", "content"}};
  }
  return read_event("catalog", ms);
}

}  // namespace vornet::desktop::launch
