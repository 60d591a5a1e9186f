// Navigation and activation: the same application commands a click, a drag
// or the wheel would dispatch.
#include <cmath>

#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "vornet-app/navigation_guard.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace vornet::control::exec::arms {

namespace {

namespace cmd = application::command;
using Kind = app::reader::Row::Kind;

const std::string kNoContent = "Navigation requires active content";


float aspect_of(const Host& host) {
  const float w = host.viewport.right - host.viewport.left;
  const float h = host.viewport.bottom - host.viewport.top;
  return h > 0 ? w / h : 1.0F;
}

bool has_geometry(const app::reader::Scene& scene) {
  return scene && ((scene->meshes && !scene->meshes->empty()) || scene->overlay);
}

std::expected<void, std::string> fly(const Host& host, const nav::Fly& step) {
  const auto& state = host.app.state();
  if (!state.model_view) return std::unexpected("Flight requires an active model" + no_model_shown(host.app));
  const auto& scene = state.reader.shown_model();
  if (!has_geometry(scene))
    return std::unexpected("No drawable model" + (scene ? std::string(": the shown 3D model has no geometry to fly through")
                                                        : no_model_shown(host.app)));
  const auto& t = step.travel;
  const float length = std::hypot(std::hypot(t[0], t[1]), t[2]);
  const float d = std::max(length, 1.1754944e-38F);
  view::FlightMotion motion;
  motion.yaw = step.look[0];
  motion.pitch = step.look[1];
  motion.right = t[0] / d;
  motion.up = t[1] / d;
  motion.forward = t[2] / d;
  motion.speed = 10 * length;
  motion.elapsed = 0.1F;
  auto trial = state.model.camera;
  if (!trial.fly(motion, scene->scale, aspect_of(host))) {
    return std::unexpected(fmt::format("Flight exceeds camera travel limits; use Fit or Reset: travel [{}, {}, {}] "
                                       "from where the camera is would take it past the limits of the 3D view; a "
                                       "shorter step may still fit",
                                       t[0], t[1], t[2]));
  }
  host.app.dispatch(cmd::FlyModel{motion, aspect_of(host)});
  return {};
}

std::expected<void, std::string> navigate_model(const Host& host, const Navigation& n) {
  const auto& state = host.app.state();
  const bool pending = state.reader.opening();
  if (const auto* f = std::get_if<nav::Fly>(&n.step)) {
    if (pending) return std::unexpected(kNoContent + ": " + shown_now(host.app) + ", and a read is still running; "
                                        "wait for it to settle");
    return fly(host, *f);
  }
  if (std::holds_alternative<nav::Pixel>(n.step) || std::holds_alternative<nav::ZoomAt>(n.step)) {
    return std::unexpected("Pixel/anchored zoom are sheet-only: " + shown_now(host.app) +
                           "; in 3D use zoom, which zooms about the viewport's centre");
  }
  // The application's own guard: a step refused here is one it would drop.
  if (!application::model_navigable(state, std::holds_alternative<nav::Reset>(n.step))) {
    return std::unexpected(kNoContent + (pending ? ": " + shown_now(host.app) +
                                                       ", and a read is still running; wait for it to settle"
                                                 : no_model_shown(host.app)));
  }
  view::ModelNavigation action = view::Fit{};
  if (std::holds_alternative<nav::Reset>(n.step)) action = view::Reset{};
  if (const auto* p = std::get_if<nav::Pan>(&n.step)) action = view::Pan{p->by[0], p->by[1]};
  if (const auto* o = std::get_if<nav::Orbit>(&n.step)) action = view::Orbit{o->by[0], o->by[1]};
  if (const auto* z = std::get_if<nav::Zoom>(&n.step)) action = view::Zoom{z->factor};
  host.app.dispatch(cmd::NavigateModel{aspect_of(host), action});
  return {};
}

std::expected<void, std::string> navigate_sheet(const Host& host, const Navigation& n) {
  if (host.app.state().reader.opening())
    return std::unexpected(kNoContent + ": " + shown_now(host.app) + ", and a read is still running; wait for it "
                                                                     "to settle");
  const auto canvas = sheet_canvas(host);
  if (!canvas)
    return std::unexpected("No sheet canvas: " + shown_now(host.app) + ", and no sheet is drawn; activate_entry a sheet "
                           "or a model first");
  if (std::holds_alternative<nav::Reset>(n.step) || std::holds_alternative<nav::Orbit>(n.step) ||
      std::holds_alternative<nav::Fly>(n.step)) {
    return std::unexpected("Orbit/reset require a model: " + shown_now(host.app) +
                           "; on a sheet use pan, zoom, zoom_at, fit or pixel");
  }
  const float w = canvas->viewport.x, h = canvas->viewport.y;
  cmd::SheetOp op = cmd::Fit{};
  if (std::holds_alternative<nav::Pixel>(n.step)) op = cmd::Pixel{};
  if (const auto* p = std::get_if<nav::Pan>(&n.step)) op = cmd::Pan{{p->by[0] * h, p->by[1] * h}};
  if (const auto* z = std::get_if<nav::Zoom>(&n.step)) op = cmd::ZoomAt{{0, 0}, z->factor};
  if (const auto* z = std::get_if<nav::ZoomAt>(&n.step)) {
    op = cmd::ZoomAt{{(z->anchor[0] - 0.5F) * w, (z->anchor[1] - 0.5F) * h}, z->factor};
  }
  // The sheet operations work on the canvas the application last saw.
  keep_canvas(host);
  host.app.dispatch(cmd::SheetView{op});
  return {};
}

Outcome frame(Control& control, const nav::Frame& f, Host& host) {
  const auto& state = host.app.state();
  if (!state.reader.project() || state.home)
    return fail("Open a project first: " + shown_now(host.app) + "; frame acts on a sheet of the open project");
  const auto session = document_session(host.app);
  std::uint64_t entry = 0;
  const auto place = state.displayed_place();
  if (f.sheet) {
    entry = *f.sheet;
  } else if (place && !place->model && !state.model_view && state.reader.shown_sheet()) {
    entry = place->entry;
  } else {
    return fail("Show a sheet first, or name one with sheet: " + shown_now(host.app));
  }
  const auto* row = row_at(host.app, entry);
  if (!row || row->kind != Kind::Sheet)
    return fail(fmt::format("Entry {} is not a sheet: ", entry) + entry_mismatch(host.app, entry, Kind::Sheet).value_or(""));
  application::SheetRegion region;
  if (f.region.kind == FrameRegion::Kind::Rect) {
    const auto& r = f.region.rect;
    region.kind = application::SheetRegion::Kind::Rectangle;
    region.rect = {{static_cast<float>(r[0]), static_cast<float>(r[1])},
                   {static_cast<float>(r[2]), static_cast<float>(r[3])}};
  } else {
    region.kind = f.region.kind == FrameRegion::Kind::Zone ? application::SheetRegion::Kind::Zone : application::SheetRegion::Kind::Label;
    region.index = f.region.index;
    const auto data = application::sheet_data_of(host.app, entry);
    if (const auto* ready = std::get_if<app::sheet_data::Shared>(&data); ready && *ready) {
      if (!region.bounds((*ready)->elements.get())) {
        return fail(fmt::format("Sheet {} has no such zone or label: {} {} is not one of the sheet's (sheet_zones and "
                                "sheet_labels list them)",
                                entry, f.region.kind == FrameRegion::Kind::Zone ? "zone" : "label", f.region.index));
      }
    }
  }
  host.app.dispatch(cmd::FrameSheetRegion{entry, application::Framing{f.margin.value_or(0.1F), region}});
  if (!host.app.state().sheet_tools.framing) return fail(Control::refused(host));
  const auto canvas = sheet_canvas(host);
  if (!host.app.state().reader.opening() && canvas) host.app.dispatch(cmd::ConstrainSheetView{*canvas});
  const bool awaits = host.app.state().reader.opening();
  return control.record_mutation(host, awaits, app::reader::EntrySelection{false, entry}, session);
}

}  // namespace

std::optional<std::string> entry_mismatch(const application::Application& app, std::uint64_t index, Kind wanted) {
  const auto& project = app.state().reader.project();
  const std::size_t count = project ? project->rows.size() : 0;
  const auto* row = row_at(app, index);
  auto name = [](Kind k) {
    switch (k) {
      case Kind::Folder: return "a folder";
      case Kind::Sheet: return "a sheet";
      case Kind::Model: return "a 3D model";
      case Kind::Unreadable: break;
    }
    return "an entry Kestrin cannot read";
  };
  if (!row) {
    if (count == 0) return fmt::format("entry {} does not exist: the project lists no entries", index);
    return fmt::format("entry {} does not exist: the project's entries are 0 to {} (list_entries)", index, count - 1);
  }
  if (row->kind != wanted) return fmt::format("entry {} is {}, not {} (list_entries)", index, name(row->kind), name(wanted));
  return std::nullopt;
}

std::string shown_now(const application::Application& app) {
  const auto& state = app.state();
  const auto place = state.displayed_place();
  if (state.home || !state.reader.project()) return "Home is shown";
  if (!place) return "nothing is shown yet";
  if (state.model_view || place->model) return fmt::format("the 3D model (entry {}) is shown", place->entry);
  return fmt::format("sheet {} is shown", place->entry);
}

std::string no_model_shown(const application::Application& app) {
  const auto& state = app.state();
  const auto& project = state.reader.project();
  std::vector<std::uint64_t> models;
  if (project)
    for (const auto& row : project->rows)
      if (row.kind == Kind::Model) models.push_back(row.entry);
  std::string out = ": " + shown_now(app);
  if (state.model_view && state.reader.opening()) return out + ", and it is still being read; wait for it to settle";
  if (state.model_view && !state.reader.shown_model())
    return out + ", but it could not be shown (" + state.reader.status().text() + ")";
  if (!project) return out + "; open a project with a 3D model first";
  if (models.empty()) return out + ", and the project has no 3D model";
  if (models.size() == 1) return out + fmt::format("; activate_entry the 3D model first (entry {})", models.front());
  std::string list;
  for (const auto m : models) list += (list.empty() ? "" : ", ") + std::to_string(m);
  return out + fmt::format("; activate_entry one of the 3D models first (entries {})", list);
}

const app::reader::Row* row_at(const application::Application& app, std::uint64_t index) {
  const auto& project = app.state().reader.project();
  if (!project) return nullptr;
  for (const auto& row : project->rows) {
    if (row.entry == index) return &row;
  }
  return nullptr;
}

std::optional<view::sheet::ViewMetrics> sheet_canvas(const Host& host) {
  const auto& plan = host.app.state().reader.shown_sheet();
  if (!plan || host.app.state().model_view) return std::nullopt;
  const auto size = plan->display_size(0);
  view::sheet::ViewMetrics m;
  m.content = {static_cast<float>(size.width), static_cast<float>(size.height)};
  m.viewport = {host.viewport.right - host.viewport.left, host.viewport.bottom - host.viewport.top};
  m.pixels_per_point = host.scale;
  return m;
}

void keep_canvas(const Host& host) {
  const auto canvas = sheet_canvas(host);
  if (!canvas) return;
  const auto& seen = host.app.state().sheet_metrics;
  const bool same = seen && seen->content.x == canvas->content.x && seen->content.y == canvas->content.y &&
                    seen->viewport.x == canvas->viewport.x && seen->viewport.y == canvas->viewport.y &&
                    seen->pixels_per_point == canvas->pixels_per_point;
  if (!same) host.app.dispatch(cmd::ConstrainSheetView{*canvas});
}

Outcome activate(Control& control, const Command& command, Host& host) {
  const std::uint64_t session = *command.get<std::uint64_t>("session");
  if (auto ok = guard(host.app, session); !ok) return std::unexpected(ok.error());
  const Target& target = *command.get<Target>("target");
  const auto* row = row_at(host.app, target.index);
  const Kind wanted = target.kind == Target::Kind::Model ? Kind::Model : Kind::Sheet;
  if (!row || row->kind != wanted)
    return fail("Target kind/index is unavailable: " + entry_mismatch(host.app, target.index, wanted).value_or(""));
  host.app.dispatch(cmd::SelectEntry{target.index});
  host.app.dispatch(cmd::ActivateEntry{});
  return control.record_mutation(host, true, app::reader::EntrySelection{wanted == Kind::Model, target.index},
                                 session);
}

// What the ranges of a step that fails them are, with the values given.
std::string out_of_range(const Navigation& n) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, nav::Pan>) {
          return fmt::format("pan [{}, {}]: each component must be finite and within -2..2 (fractions of the "
                             "viewport height)", s.by[0], s.by[1]);
        } else if constexpr (std::is_same_v<S, nav::Orbit>) {
          return fmt::format("orbit [{}, {}]: yaw and pitch must be finite and within -6.2831855..6.2831855 radians",
                             s.by[0], s.by[1]);
        } else if constexpr (std::is_same_v<S, nav::Fly>) {
          return fmt::format("fly travel [{}, {}, {}] look [{}, {}]: the travel must be finite and at most 80 m long, "
                             "yaw and pitch within -6.2831855..6.2831855 radians",
                             s.travel[0], s.travel[1], s.travel[2], s.look[0], s.look[1]);
        } else if constexpr (std::is_same_v<S, nav::Zoom>) {
          return fmt::format("zoom {}: the factor must be finite and within 0.01..100", s.factor);
        } else if constexpr (std::is_same_v<S, nav::ZoomAt>) {
          return fmt::format("zoom_at factor {} anchor [{}, {}]: the factor must be within 0.01..100 and the anchor "
                             "within 0..1 on each axis", s.factor, s.anchor[0], s.anchor[1]);
        } else {
          return "the step's values are out of range";
        }
      },
      n.step);
}

Outcome navigate(Control& control, const Command& command, Host& host) {
  const Navigation& n = *command.get<Navigation>("action");
  if (const auto* f = std::get_if<nav::Frame>(&n.step)) {
    if (!n.valid()) return fail("Frame needs a non-empty rectangle and a margin within 0..1");
    return frame(control, *f, host);
  }
  if (host.app.state().home) return fail(kNoContent);
  if (!n.valid()) return fail("Nonfinite/out-of-range navigation: " + out_of_range(n));
  auto done = host.app.state().model_view ? navigate_model(host, n) : navigate_sheet(host, n);
  if (!done) return std::unexpected(done.error());
  const auto& reader = host.app.state().reader;
  const bool awaits = std::holds_alternative<nav::Reset>(n.step) && reader.opening();
  std::optional<app::reader::EntrySelection> expected;
  const auto place = host.app.state().displayed_place();
  if (awaits && reader.shown_model() && place && place->model) expected = app::reader::EntrySelection{true, place->entry};
  return control.record_mutation(host, awaits, expected, document_session(host.app));
}

}  // namespace vornet::control::exec::arms
