// The measuring tool's per-frame operations: aiming, the pointer claim, its
// keys, Escape and the pointer icon. They read the shown sheet's measurements
// and change them only with one `Command::Measure`.
#include <vornet-desk/sheet/parts.hpp>

#include <cmath>

#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::measure {

namespace vm = view::measure;
namespace edit = vm::edit;
using app::application::command::Measure;
using app::application::command::SetSettings;
using Magnifier = app::settings::MeasurementMagnifier;

// Both distances are in screen points and are divided by the placement's scale to get raster
// pixels. At two points per pixel the handle reach of 8 is 4 pixels, so the target feels the same
// size at every zoom.
constexpr float kToolHandleRadius = 8;  // points
constexpr float kToolHitRadius = 6;     // points


// Takes back one step per call, as chosen by measurement_escape. False means there was nothing to
// take back, so the caller can use the key for something else.
bool Tool::escape() {
  auto step = app::application::measurement_escape(desk.app);
  if (!step) return false;
  desk.dispatch(Measure{*step});
  return true;
}

// Leaves the custom scale field and drops what was typed. The focus must go, because
// custom_scale_row doesn't refill a focused field; clearing custom_kept then makes it show the
// scale in force again. The flag is cleared as it is read, so a second call returns false.
bool Tool::custom_scale_escape() {
  if (!std::exchange(view.custom_focused, false)) return false;
  desk.ctx.surrender_focus(gui::Id::from("measure-custom-scale"));
  view.custom_kept = false;
  view.custom_invalid = false;
  view.custom_focus_request = false;
  return true;
}

// Works out where the next point would land from this position, without changing anything. The
// placement is checked first, since its scale is divided by below.
std::optional<vm::Aim> Tool::aim(const sheet::Placement& at, gui::Modifiers mods, gui::Vec2 position) const {
  auto target = app::application::measurement_target(desk.app);
  if (!target || !at.usable()) return std::nullopt;
  const float per_pixel = at.scale();
  // When aiming by keys the reach is half a raster pixel at any zoom. Otherwise it is 8 screen
  // points, which is 2 pixels at four points per pixel.
  const float radius = view.precision.mode() == vm::Precision::Mode::Keys ? 0.5f : kToolHandleRadius / per_pixel;
  const vm::Position q = view.precision.aim(at.raster(position));
  // Stands in when the sheet has no measurements yet, so the very first point can be aimed in the
  // same way.
  static const vm::SheetMeasurements empty;
  const vm::SheetMeasurements* sheet = app::application::measurements(desk.app);
  return vm::aim_next(sheet ? *sheet : empty, target->geometry, q, mods.shift, mods.command || mods.ctrl, radius);
}

// Tells whether the measuring tool claims the pointer. A running drag claims it wherever it goes,
// even off the handle. Label rectangles are tested against the screen position, handles and lines
// against the raster position q.
bool Tool::under(const sheet::Placement& at, gui::Vec2 position) const {
  if (view.drag_active) return true;
  if (!at.usable()) return false;
  const vm::SheetMeasurements* sheet = app::application::measurements(desk.app);
  const bool measuring = desk.app.state().sheet_tools.measuring.active;
  const vm::Position q = at.raster(position);
  if (sheet && !sheet->empty() && sheet->handle(q, kToolHandleRadius / at.scale(), !measuring)) return true;
  for (const auto& [r, m] : view.label_rects)
    if (r.contains(position)) return true;
  return sheet && !sheet->empty() && sheet->hit(q, kToolHitRadius / at.scale()).has_value();
}

// Handles the tool's keys in a fixed order, one command for each key taken. A dispatch can change
// the measurements, so the sheet pointer is fetched again after each step that may have sent one.
void Tool::keys(const sheet::Placement& at) {
  gui::Context& ctx = desk.ctx;
  auto& tools = desk.app.state().sheet_tools;
  const bool measurable = app::application::measurement_target(desk.app).has_value();
  // The key is taken even when nothing can be measured; it then simply has no effect.
  if (sheet::take_key(ctx, gui::Key::M)) {
    if (measurable) desk.dispatch(Measure{edit::Mode{!tools.measuring.active}});
  }
  const vm::SheetMeasurements* sheet = app::application::measurements(desk.app);
  if (sheet) {
    auto points = sheet->calibration_points();
    // With two points placed the panel waits for a typed length, so Enter, Backspace and the other
    // keys below are left to its field.
    if (points && points->size() >= 2) return;
  }
  const bool measuring = desk.app.state().sheet_tools.measuring.active;
  auto plain_or_shift = [&](gui::Key k) { return sheet::take_key(ctx, k); };
  if (measuring && (plain_or_shift(gui::Key::Space) || plain_or_shift(gui::Key::Enter))) {
    if (at.usable() && view.aim) {
      // Aims again from the stored position with no modifiers, so a held Shift or Ctrl doesn't
      // shift a point placed by key. Landing on the first point closes the outline instead of
      // adding another point there.
      if (auto a = aim(at, {}, *view.aim)) {
        const auto* p = std::get_if<vm::PointAim>(&*a);
        if (p && p->snap == vm::SnapKind::First) desk.dispatch(Measure{edit::Close{}});
        else desk.dispatch(Measure{edit::AddPoint{p ? p->point : std::get<vm::AngleAim>(*a).point}});
        view.precision.placed();
      }
    }
  }
  sheet = app::application::measurements(desk.app);
  // Keeps one press of Backspace from undoing a point and then also deleting the selection below.
  bool took_backspace = false;
  if (sheet && sheet->unfinished && !sheet->calibrating && plain_or_shift(gui::Key::Backspace)) {
    desk.dispatch(Measure{edit::UndoPoint{}});
    took_backspace = true;
  }
  sheet = app::application::measurements(desk.app);
  if (sheet && sheet->selection &&
      (plain_or_shift(gui::Key::Delete) || (!took_backspace && plain_or_shift(gui::Key::Backspace)))) {
    // A copy, so the indices stay valid for building the command whatever the dispatch does to the
    // sheet's own selection.
    const auto sel = *sheet->selection;
    if (sel.point) {
      // With only two points left the key is used up but nothing is removed.
      if (sel.measurement < sheet->measurements.size() && sheet->measurements[sel.measurement].points.size() >= 3)
        desk.dispatch(Measure{edit::RemovePoint{sel.measurement, *sel.point}});
    } else {
      desk.dispatch(Measure{edit::Delete{sel.measurement}});
    }
  }
  if (measuring && plain_or_shift(gui::Key::L)) {
    auto s = desk.app.state().settings;
    // Steps round from beside the pointer to at the pointer, then off, then beside it again.
    s.measurement_magnifier = s.measurement_magnifier == Magnifier::BesidePointer ? Magnifier::AtPointer
                              : s.measurement_magnifier == Magnifier::AtPointer   ? Magnifier::Off
                                                                                  : Magnifier::BesidePointer;
    desk.dispatch(SetSettings{std::move(s)});
  }
}

// Sets the pointer icon by precedence: a running drag, then a handle, then a label or line. The
// last two count only while not measuring.
void Tool::hover_cursor(const gui::Response& canvas, const sheet::Placement& at) const {
  gui::Context& ctx = desk.ctx;
  if (view.drag_active) {
    ctx.set_cursor(gui::CursorIcon::Grabbing);
    return;
  }
  const auto pointer = ctx.pointer_pos();
  if (!canvas.hovered || !pointer || canvas.dragged || ctx.any_popup_open() || !at.usable()) return;
  const vm::SheetMeasurements* sheet = app::application::measurements(desk.app);
  const bool measuring = desk.app.state().sheet_tools.measuring.active;
  const vm::Position q = at.raster(*pointer);
  if (sheet && sheet->handle(q, kToolHandleRadius / at.scale(), !measuring)) {
    ctx.set_cursor(gui::CursorIcon::OpenHand);
    return;
  }
  if (measuring) return;
  for (const auto& [r, m] : view.label_rects)
    if (r.contains(*pointer)) {
      ctx.set_cursor(gui::CursorIcon::PointingHand);
      return;
    }
  if (sheet && sheet->hit(q, kToolHitRadius / at.scale())) ctx.set_cursor(gui::CursorIcon::PointingHand);
}

// Gives a handle's place on screen, or nullopt if its index no longer fits the measurements. A
// side handle sits at the midpoint between points, which may fall between pixels, while a point is
// drawn at the centre of its pixel.
std::optional<gui::Vec2> Tool::handle_screen(const sheet::Placement& at, const vm::Handle& handle) const {
  const vm::SheetMeasurements* sheet = app::application::measurements(desk.app);
  if (!sheet || handle.measurement >= sheet->measurements.size()) return std::nullopt;
  const vm::Measurement& m = sheet->measurements[handle.measurement];
  if (handle.kind == vm::HandleKind::Side) {
    auto mid = m.midpoint(handle.index);
    if (!mid) return std::nullopt;
    return at.to_screen(mid->first, mid->second);
  }
  if (handle.index >= m.points.size()) return std::nullopt;
  return at.pixel_centre(m.points[handle.index]);
}

// Chooses what the panel shows; the first match wins. Calibration counts even with no points
// placed, and a drag comes before the selection, so moving a selected point shows the moving mode.
// With nothing to show and measuring off, there is no panel.
std::optional<PanelMode> Tool::mode() const {
  if (!app::application::measurement_target(desk.app)) return std::nullopt;
  const bool measuring = desk.app.state().sheet_tools.measuring.active;
  const vm::SheetMeasurements* sheet = app::application::measurements(desk.app);
  using K = PanelMode::Kind;
  if (sheet) {
    if (auto points = sheet->calibration_points()) return PanelMode{K::Calibrating, 0, 0, points->size()};
    if (sheet->unfinished) return PanelMode{K::Drawing};
    if (sheet->drag) return PanelMode{K::Moving, sheet->drag->measurement};
    if (sheet->selection && sheet->selection->point)
      return PanelMode{K::PointSelected, sheet->selection->measurement, *sheet->selection->point};
    if (sheet->selection) return PanelMode{K::Selected, sheet->selection->measurement};
  }
  if (measuring) return PanelMode{K::Idle};
  return std::nullopt;
}

// Takes the pressed arrow keys and turns them into steps in order, x first, with y growing
// downwards. Shift makes a step ten long, so Shift+Left gives {-10, 0}. The filter lets only four
// keys through, so the default case is ArrowUp.
std::vector<std::pair<int, int>> arrows(gui::Context& ctx) {
  std::vector<std::pair<int, int>> steps;
  auto keys = ctx.take_keys([](const gui::ev::Key& k) {
    return k.pressed && (k.key == gui::Key::ArrowDown || k.key == gui::Key::ArrowUp || k.key == gui::Key::ArrowLeft ||
                         k.key == gui::Key::ArrowRight);
  });
  for (const auto& k : keys) {
    const int n = k.mods.shift ? 10 : 1;
    switch (k.key) {
      case gui::Key::ArrowDown: steps.push_back({0, n}); break;
      case gui::Key::ArrowLeft: steps.push_back({-n, 0}); break;
      case gui::Key::ArrowRight: steps.push_back({n, 0}); break;
      default: steps.push_back({0, -n}); break;
    }
  }
  return steps;
}

}  // namespace vornet::ui::measure
