// The catalogue listing and the view restore.
#include <cstring>

#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "vornet-base/text.hpp"

namespace vornet::control::exec::arms {

namespace {

const char* kind_name(app::reader::Row::Kind kind) {
  using Kind = app::reader::Row::Kind;
  switch (kind) {
    case Kind::Folder: return "folder";
    case Kind::Model: return "model";
    case Kind::Sheet: return "sheet";
    case Kind::Unreadable: break;
  }
  return "unsupported";
}

bool same_bits(float a, float b) {
  std::uint32_t x = 0, y = 0;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

}  // namespace

std::expected<void, std::string> page(std::uint64_t limit) {
  if (limit < 1 || limit > 100)
    return std::unexpected(fmt::format("Page limit must be 1..100: limit {} asks for {}", limit,
                                       limit < 1 ? "no rows" : "more rows than one page holds; page on with offset"));
  return {};
}

std::string past_the_end(std::uint64_t offset, std::uint64_t total, std::string_view what) {
  if (total == 0) return fmt::format(": offset {} is past the end, and there are no {}; offset 0 reads the empty list", offset, what);
  return fmt::format(": offset {} is past the {} {}; offsets run 0 to {} (total in every page)", offset, total, what, total);
}

Outcome list(const Command& command, const Host& host) {
  const std::uint64_t session = *command.get<std::uint64_t>("session");
  if (auto ok = guard(host.app, session); !ok) return std::unexpected(ok.error());
  const std::uint64_t offset = *command.get<std::uint64_t>("offset");
  const std::uint64_t limit = *command.get<std::uint64_t>("limit");
  if (auto ok = page(limit); !ok) return std::unexpected(ok.error());
  const auto& project = *host.app.state().reader.project();
  const auto& rows = project.rows;
  if (offset > rows.size())
    return std::unexpected("Page offset exceeds inventory" + past_the_end(offset, rows.size(), "entries"));
  // Everything listed was copied from the catalogue into the rows when the
  // document opened: the listing never waits for the session, which a read
  // on the reader thread may hold for as long as it reads.
  nlohmann::json entries = nlohmann::json::array();
  const std::uint64_t end = offset + std::min<std::uint64_t>(limit, rows.size() - offset);
  for (std::uint64_t i = offset; i < end; ++i) {
    const auto& row = rows[i];
    nlohmann::json page = nullptr;
    // The entry's own title (a sheet's layout name is the window's label,
    // not the catalogue's).
    std::string title = row.label(row.title.value_or(std::string()));
    if (row.position) {
      page = {row.position->page, row.position->count};
      // A page without a label of its own is labelled by its number, as
      // PDF readers label it.
      if (title.empty()) title = std::to_string(row.position->page);
    }
    if (row.qualifier) title += " (" + *row.qualifier + ")";
    nlohmann::json e;
    e["index"] = row.entry;
    e["parent"] = row.parent ? nlohmann::json(*row.parent) : nlohmann::json(nullptr);
    e["title"] = std::move(title);
    e["page"] = std::move(page);
    e["kind"] = kind_name(row.kind);
    e["readability"] = "unknown until activation";
    e["issue"] = row.problem ? nlohmann::json(row.problem->text()) : nlohmann::json(nullptr);
    entries.push_back(std::move(e));
  }
  return nlohmann::json{{"session", session}, {"total", rows.size()}, {"offset", offset}, {"entries", std::move(entries)}};
}

Outcome view_set(Control& control, const Command& command, Host& host) {
  const auto current = control.view(host);
  if (!current) return std::unexpected("No active restorable view: " + shown_now(host.app));
  const View& asked = *command.get<View>("view");
  if (asked.schema != 1 || asked.session != current->session || asked.occurrence != current->occurrence ||
      asked.viewport != current->viewport || asked.fingerprint != current->fingerprint ||
      !same_bits(asked.scale, current->scale)) {
    // The first member that differs, with the value the view has now.
    std::string which;
    if (asked.schema != 1) which = fmt::format("schema {} (this Kestrin reads 1)", asked.schema);
    else if (asked.session != current->session) which = fmt::format("session {} (now {})", asked.session, current->session);
    else if (asked.fingerprint != current->fingerprint) which = "fingerprint (the file is another, or changed)";
    else if (asked.occurrence != current->occurrence)
      which = fmt::format("occurrence {} (now {})", asked.occurrence, current->occurrence);
    else if (asked.viewport != current->viewport)
      which = fmt::format("viewport [{}, {}] (now [{}, {}])", asked.viewport[0], asked.viewport[1], current->viewport[0],
                          current->viewport[1]);
    else which = fmt::format("scale {} (now {})", asked.scale, current->scale);
    return std::unexpected("View source/session/occurrence/viewport/schema mismatch: " + which +
                           "; read the view again from get_state");
  }
  if (asked.value.index() != current->value.index()) {
    return std::unexpected(std::string("Incompatible view kind/projection: the view is of a ") +
                           (std::holds_alternative<SheetView>(asked.value) ? "sheet" : "3D model") + ", and " +
                           shown_now(host.app));
  }
  if (const auto* sheet = std::get_if<SheetView>(&asked.value)) {
    auto canvas = sheet_canvas(host);
    view::sheet::View v;
    v.fitted = sheet->fitted;
    v.zoom = sheet->zoom;
    v.offset = {sheet->center[0], sheet->center[1]};
    if (canvas) v.offset = {sheet->center[0] - canvas->content.x / 2, sheet->center[1] - canvas->content.y / 2};
    const bool in_range = std::isfinite(sheet->zoom) && sheet->zoom >= 0.000001F && sheet->zoom <= 8 &&
                          std::isfinite(sheet->center[0]) && std::isfinite(sheet->center[1]) &&
                          std::fabs(sheet->center[0]) <= 1e9F && std::fabs(sheet->center[1]) <= 1e9F;
    if (!in_range || !v.valid())
      return std::unexpected(fmt::format("Nonfinite/out-of-range sheet view: zoom {} must be within 0.000001..8 and "
                                         "center [{}, {}] finite within -1e9..1e9 source pixels",
                                         sheet->zoom, sheet->center[0], sheet->center[1]));
    host.app.dispatch(application::command::SheetView{application::command::Set{v}});
  } else {
    const auto& m = std::get<ModelView>(asked.value);
    auto camera = view::ModelCamera::from_values(m.angles, {m.target[0], m.target[1], m.target[2]}, m.zoom);
    if (camera && m.distance) camera = camera->with_fixed_distance(m.distance);
    if (camera && m.diagonal_fov) camera = camera->with_diagonal_fov(m.diagonal_fov);
    if (!camera)
      return std::unexpected("Nonfinite/out-of-range camera: " +
                             camera_out_of_range(m.angles, m.target, m.zoom, m.distance, m.diagonal_fov));
    host.app.dispatch(application::command::SetModelCamera{*camera});
  }
  return control.record_mutation(host, false, std::nullopt, std::nullopt);
}

}  // namespace vornet::control::exec::arms
