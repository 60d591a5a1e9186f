// Keys and pointer on the plan canvas: pan, zoom, fit, adjacent sheets, the
// mark toggles, and the measuring tool's clicks, drags and nudges.
#include <vornet-desk/measure/overlay.hpp>
#include <vornet-desk/sheet/parts.hpp>

#include <algorithm>
#include <cmath>

#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::canvas {

namespace vm = view::measure;
namespace cmd = app::application::command;

namespace navigate_detail {
// Turns a frame's key presses, pointer events and wheel motion into commands for the sheet view
// and the measuring tool. In canvas_keys the arrows either pan the sheet or nudge a measuring
// point, and the single-key shortcuts follow. In navigate a running or new handle drag is settled
// first, then panning, then clicks, and last the double-click and wheel zooms. Both methods share
// the drag flag and the precision state in `measure`, and both stop early when there is no current
// sheet.
constexpr float kArrowPan = 64;
constexpr float kWheelDivisor = 200;
// With the divisor of 200 this limits the wheel's share of one frame's zoom to exp(5), about 148
// times, or its inverse.
constexpr float kWheelCap = 1000;
// Both radii are in screen points. They are divided by the sheet's scale before use, so the reach
// looks the same at every zoom: at scale 2, 8 points become 4 source pixels.
constexpr float kGrabRadius = 8;
constexpr float kSelectRadius = 6;

void sheet_op(DeskFrame& desk, cmd::SheetOp op) { desk.dispatch(cmd::SheetView{std::move(op)}); }

bool double_clicked(gui::Context& ctx) {
  // Two primary presses within 0.4 s and 6 points of each other make a
  // double-click; the time and place of the last press are kept under this id.
  struct LastPress {
    double time = -1;
    gui::Vec2 pos;
  };
  const gui::Id id = gui::Id::from("plan-canvas-last-press");
  bool twice = false;
  for (const auto& e : ctx.events())
    if (const auto* b = std::get_if<gui::ev::PointerButton>(&e);
        b && b->pressed && b->button == gui::PointerButton::Primary) {
      LastPress& last = ctx.memory().get_or<LastPress>(id);
      // A negative time means no earlier press is on record.
      twice = last.time >= 0 && ctx.time() - last.time <= 0.4 && (b->pos - last.pos).length() <= 6;
      // A completed pair clears the record, so a third quick press begins a new pair instead of
      // making a second double-click: presses at 0, 0.2 and 0.4 s give one.
      last = twice ? LastPress{} : LastPress{ctx.time(), b->pos};
    }
  return twice;
}
}  // namespace navigate_detail

namespace nd = navigate_detail;

void SheetParts::canvas_keys(const gui::Response& canvas) {
  gui::Context& ctx = desk.ctx;
  ctx.lock_arrows(canvas.id);
  const auto at = sheet::current(desk);
  if (!at) return;
  const bool measuring = desk.app.state().sheet_tools.measuring.active;
  // The drag flag is tested as well because a handle can be dragged with the measuring mode off,
  // and the arrows must then move the point and not the sheet.
  if (!measuring && !measure.drag_active) {
    // The deltas move the drawing, not the view: Left sends +64, which shifts the sheet to the
    // right as a pointer drag to the right does.
    const std::pair<gui::Key, gui::Vec2> pans[] = {{gui::Key::ArrowLeft, {nd::kArrowPan, 0}},
                                                   {gui::Key::ArrowRight, {-nd::kArrowPan, 0}},
                                                   {gui::Key::ArrowUp, {0, nd::kArrowPan}},
                                                   {gui::Key::ArrowDown, {0, -nd::kArrowPan}}};
    // Each press of an arrow is taken separately, so two presses within one frame pan 128 points.
    for (const auto& [key, delta] : pans)
      while (sheet::take_key(ctx, key)) nd::sheet_op(desk, cmd::Pan{{delta.x, delta.y}});
    // The argument 1 means the previous sheet and 0 the next, as in the navigation bar's buttons.
    if (sheet::take_key(ctx, gui::Key::PageUp)) desk.dispatch(cmd::ShowAdjacentSheet{1});
    if (sheet::take_key(ctx, gui::Key::PageDown)) desk.dispatch(cmd::ShowAdjacentSheet{0});
  } else {
    const auto steps = measure::arrows(ctx);
    auto target = app::application::measurement_target(desk.app);
    measure::Tool tool{measure, desk};
    for (const auto& [dx, dy] : steps) {
      if (!at->usable() || !target || !measure.aim) break;
      const vm::Position pointer{measure.aim->x, measure.aim->y};
      if (measure.drag_active) {
        const auto* s = app::application::measurements(desk.app);
        // The measurements are read afresh for each step, and the drag's indices are checked
        // against them before they are used.
        if (!s || !s->drag || s->drag->measurement >= s->measurements.size()) continue;
        const auto& m = s->measurements[s->drag->measurement];
        if (s->drag->point >= m.points.size()) continue;
        // The step is kept in the precision state, starting from the dragged point's present
        // place. This loop dispatches no command itself.
        measure.precision.nudge(m.points[s->drag->point], pointer, dx, dy, target->geometry);
      } else if (auto a = tool.aim(*at, sheet::frame_modifiers(ctx), *measure.aim)) {
        measure.precision.nudge(measure::aimed_point(*a), pointer, dx, dy, target->geometry);
      }
    }
  }
  const auto plain = [&](gui::Key k) { return sheet::take_key(ctx, k); };
  if (plain(gui::Key::F)) nd::sheet_op(desk, cmd::Fit{});
  if (plain(gui::Key::Num1)) nd::sheet_op(desk, cmd::Pixel{});
  // Equals counts as Plus, so that zooming in needs no Shift on keyboards where the two share a
  // key.
  if (plain(gui::Key::Plus) || plain(gui::Key::Equals)) nd::sheet_op(desk, cmd::StepZoom{true});
  if (plain(gui::Key::Minus)) nd::sheet_op(desk, cmd::StepZoom{false});
  measure::Tool{measure, desk}.keys(*at);
  const auto& settings = desk.app.state().settings;
  // The sheet is asked first, so on a sheet without zones the Z press is not taken here. L works
  // the same way for labels.
  if (app::application::sheet_has_zones(desk.app) && plain(gui::Key::Z))
    desk.dispatch(cmd::SetSheetZonesVisible{!settings.show_sheet_zones});
  if (app::application::sheet_has_labels(desk.app) && plain(gui::Key::L))
    desk.dispatch(cmd::SetSheetLabelsVisible{!settings.show_sheet_labels});
  sheet_links::Marks{links, desk}.link_keys(canvas);
}

void SheetParts::navigate(const gui::Response& canvas) {
  gui::Context& ctx = desk.ctx;
  const auto at = sheet::current(desk);
  if (!at) return;
  const bool measuring = desk.app.state().sheet_tools.measuring.active;
  measure::Tool tool{measure, desk};
  // This records presses as it reads them, so it runs ahead of the branches below; a frame that
  // skipped it would lose its press.
  const bool twice = nd::double_clicked(ctx);
  if (measure.drag_active) {
    if (!canvas.dragged) {
      measure.drag_active = false;
      measure.precision = vm::Precision{};
      // A grab can set the drag flag without a BeginDrag having been sent, so EndDrag goes out
      // only when the measurements really hold a drag.
      if (const auto* s = app::application::measurements(desk.app); s && s->drag)
        desk.dispatch(cmd::Measure{vm::edit::EndDrag{}});
    }
  } else {
    bool grabbed = false;
    const auto press = ctx.press_pos();
    if (canvas.drag_started && at->usable() && press) {
      const auto* s = app::application::measurements(desk.app);
      if (s && !s->empty()) {
        if (auto h = s->handle(at->raster(*press), nd::kGrabRadius / at->scale(), !measuring)) {
          if (auto screen = tool.handle_screen(*at, *h)) {
            measure.drag_active = true;
            // The distance from the pointer to the handle is kept so the handle need not jump to
            // the pointer: a handle at x 105 pressed at x 100 stores 5.
            measure.drag_grab = *screen - *press;
            measure.precision = vm::Precision{};
            canvas.request_focus();
            grabbed = true;
            auto target = app::application::measurement_target(desk.app);
            std::optional<vm::RasterPoint> pixel = target ? target->geometry.pixel_at(at->raster(*screen)) : std::nullopt;
            if (pixel && h->kind == vm::HandleKind::Side && h->measurement < s->measurements.size()) {
              const auto& m = s->measurements[h->measurement];
              const std::size_t n = m.points.size();
              // A side is not dragged from a pixel that is already one of its ends. The modulo
              // covers the closing side: with four points, side 3 joins points 3 and 0. The drag
              // flag stays set, so the gesture does not turn into a pan.
              if (n == 0 || m.points[h->index % n] == *pixel || m.points[(h->index + 1) % n] == *pixel) pixel.reset();
            }
            if (pixel) desk.dispatch(cmd::Measure{vm::edit::BeginDrag{h->kind, h->index, h->measurement, *pixel}});
          }
        }
      }
    }
    if (!grabbed && canvas.dragged && ctx.pointer_down() && !measure.drag_active) {
      canvas.request_focus();
      if (canvas.drag_delta.x != 0 || canvas.drag_delta.y != 0)
        nd::sheet_op(desk, cmd::Pan{{canvas.drag_delta.x, canvas.drag_delta.y}});
    }
  }
  bool taken = false;
  if (at->usable()) {
    // Fetched again because the commands sent above may have changed the measurements.
    const auto* s = app::application::measurements(desk.app);
    const auto pos = ctx.press_pos();
    // Finishing is tested before adding, so this click does not also place a point.
    if (measuring && canvas.pointer_clicked && twice) {
      desk.dispatch(cmd::Measure{vm::edit::Finish{}});
      taken = true;
    } else if (canvas.pointer_clicked && pos) {
      if (measuring) {
        if (auto a = tool.aim(*at, sheet::frame_modifiers(ctx), *pos)) {
          if (measure::aimed_snap(*a) == vm::SnapKind::First) desk.dispatch(cmd::Measure{vm::edit::Close{}});
          else desk.dispatch(cmd::Measure{vm::edit::AddPoint{measure::aimed_point(*a)}});
          measure.precision.placed();
        }
        // Set even when no aim was found, so that while measuring a click never also zooms.
        taken = true;
      } else if (s && !s->empty()) {
        const vm::Position q = at->raster(*pos);
        std::optional<std::size_t> label_hit;
        for (const auto& [r, m] : measure.label_rects)
          if (r.contains(*pos)) {
            label_hit = m;
            break;
          }
        // The order decides overlaps: a point under the pointer wins over a label, a label over a
        // line, and a click on none of them clears the selection. `taken` stays false here, so a
        // double-click still zooms.
        if (auto h = s->handle(q, nd::kGrabRadius / at->scale(), true); h && h->kind == vm::HandleKind::Point)
          desk.dispatch(cmd::Measure{vm::edit::SelectPoint{h->measurement, h->index}});
        else if (label_hit) desk.dispatch(cmd::Measure{vm::edit::Select{*label_hit}});
        else if (auto m = s->hit(q, nd::kSelectRadius / at->scale())) desk.dispatch(cmd::Measure{vm::edit::Select{*m}});
        else if (s->selection) desk.dispatch(cmd::Measure{vm::edit::Select{std::nullopt}});
      }
    }
  }
  sheet_links::Marks{links, desk}.link_pointer(canvas, taken, measure);
  if (canvas.pointer_clicked && !taken && twice) {
    if (auto pos = ctx.press_pos()) nd::sheet_op(desk, cmd::ZoomAt{{pos->x - at->canvas.center().x, pos->y - at->canvas.center().y}, 2.0f});
  }
  if (canvas.hovered && ctx.pointer_pos()) {
    const gui::Vec2 scroll = ctx.scroll_delta();
    float zoom = 1;
    for (const auto& e : ctx.events())
      if (const auto* z = std::get_if<gui::ev::Zoom>(&e)) zoom *= z->factor;
    ctx.consume_scroll();
    const bool shift = sheet::frame_modifiers(ctx).shift;
    if (shift && (scroll.x != 0 || scroll.y != 0)) {
      nd::sheet_op(desk, cmd::Pan{{scroll.x, scroll.y}});
    } else if (scroll.y != 0 || std::fabs(zoom - 1) > std::numeric_limits<float>::epsilon()) {
      const float y = std::clamp(scroll.y, -nd::kWheelCap, nd::kWheelCap);
      const gui::Vec2 p = *ctx.pointer_pos() - at->canvas.center();
      // The exponential makes equal and opposite scrolls cancel: +100 gives about 1.65, -100 about
      // 0.61, and their product is 1. The anchor is measured from the canvas centre.
      nd::sheet_op(desk, cmd::ZoomAt{{p.x, p.y}, zoom * std::exp(y / nd::kWheelDivisor)});
    }
  }
}

}  // namespace vornet::ui::canvas
