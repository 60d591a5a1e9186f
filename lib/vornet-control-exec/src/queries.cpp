// The catalogue listing and the view restore.
#include <cstring>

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
  if (limit < 1 || limit > 100) return std::unexpected(std::string("Page limit must be 1..100"));
  return {};
}

Outcome list(const Command& command, const Host& host) {
  const std::uint64_t session = *command.get<std::uint64_t>("session");
  if (auto ok = guard(host.app, session); !ok) return std::unexpected(ok.error());
  const std::uint64_t offset = *command.get<std::uint64_t>("offset");
  const std::uint64_t limit = *command.get<std::uint64_t>("limit");
  if (auto ok = page(limit); !ok) return std::unexpected(ok.error());
  const auto& project = *host.app.state().reader.project();
  const auto& rows = project.rows;
  if (offset > rows.size()) return std::unexpected(std::string("Page offset exceeds inventory"));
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
  if (!current) return std::unexpected(std::string("No active restorable view"));
  const View& asked = *command.get<View>("view");
  if (asked.schema != 1 || asked.session != current->session || asked.occurrence != current->occurrence ||
      asked.viewport != current->viewport || asked.fingerprint != current->fingerprint ||
      !same_bits(asked.scale, current->scale)) {
    return std::unexpected(std::string("View source/session/occurrence/viewport/schema mismatch"));
  }
  if (asked.value.index() != current->value.index()) {
    return std::unexpected(std::string("Incompatible view kind/projection"));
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
    if (!in_range || !v.valid()) return std::unexpected(std::string("Nonfinite/out-of-range sheet view"));
    host.app.dispatch(application::command::SheetView{application::command::Set{v}});
  } else {
    const auto& m = std::get<ModelView>(asked.value);
    auto camera = view::ModelCamera::from_values(m.angles, {m.target[0], m.target[1], m.target[2]}, m.zoom);
    if (camera && m.distance) camera = camera->with_fixed_distance(m.distance);
    if (camera && m.diagonal_fov) camera = camera->with_diagonal_fov(m.diagonal_fov);
    if (!camera) return std::unexpected(std::string("Nonfinite/out-of-range camera"));
    host.app.dispatch(application::command::SetModelCamera{*camera});
  }
  return control.record_mutation(host, false, std::nullopt, std::nullopt);
}

}  // namespace vornet::control::exec::arms
