// The plan canvas: keeps the sheet view valid for its rectangle and paints,
// in order, the paper, its grain and emboss, the sheet's overview and tiles,
// the marks, and the measuring overlay with its cues and magnifier.
#include "sheet/surround.hpp"

#include <vornet-desk/kit/rows.hpp>
#include <vornet-desk/measure/labels.hpp>
#include <vornet-desk/measure/lens.hpp>
#include <vornet-desk/measure/overlay.hpp>
#include <vornet-desk/sheet/parts.hpp>

#include <vornet-widgets/l10n.hpp>
#include <vornet-widgets/style.hpp>

#include "vornet-app/sheet_queries.hpp"
#include "vornet-l10n/interface.hpp"

namespace vornet::ui::canvas {

namespace vm = view::measure;
namespace cmd = app::application::command;
using Magnifier = app::settings::MeasurementMagnifier;

namespace canvas_detail {
gui::Id canvas_id() { return gui::Id::from("plan-canvas"); }

// The canvas names the sheet it shows; the marks' nodes lie under it.
std::string canvas_label(DeskFrame& desk) {
  const auto& project = desk.app.state().reader.project();
  if (project && project->displayed && !project->displayed->model)
    for (std::uint64_t i = 0; i < project->rows.size(); ++i)
      if (project->rows[i].entry == project->displayed->index) return kit::row_label(desk.ctx, desk.app, i);
  return message(desk.ctx, msg::Plain{"ui-sheet-cannot-be-displayed-choose-another-sheet"});
}

// Keeps the sheet view valid for the canvas rectangle; the shown sheet's
// overview, when there is one.
std::optional<std::pair<gui::TextureId, gui::Vec2>> constrain(DeskFrame& desk, gui::Rect area) {
  auto texture = sheet::overview(desk);
  if (texture) {
    const sheet::Placement probe =
        sheet::place(area, texture->second, desk.app.state().sheet_view, desk.ctx.pixels_per_point());
    desk.dispatch(cmd::ConstrainSheetView{probe.metrics()});
  }
  return texture;
}

void end_drag(DeskFrame& desk, measure::MeasureView& m) {
  m.drag_active = false;
  m.precision = vm::Precision{};
  if (const auto* s = app::application::measurements(desk.app); s && s->drag) desk.dispatch(cmd::Measure{vm::edit::EndDrag{}});
}
}  // namespace canvas_detail

namespace cvd = canvas_detail;

// The measuring part of the canvas frame: the point drag, aiming, the pointer
// icon, the overlay, the cues and the magnifier.
static void measuring_pass(SheetParts& parts, const gui::Response& r, const std::optional<sheet::Placement>& at) {
  DeskFrame& desk = parts.desk;
  gui::Context& ctx = desk.ctx;
  measure::MeasureView& m = parts.measure;
  measure::Tool tool{m, desk};
  const auto& settings = desk.app.state().settings;
  const bool measuring = desk.app.state().sheet_tools.measuring.active;
  if (m.drag_active && !r.dragged) cvd::end_drag(desk, m);
  if (settings.measurement_magnifier == Magnifier::Off || (!measuring && !m.drag_active)) {
    if (std::exchange(m.magnifier_open, false) && desk.services.sheets) desk.services.sheets->close_magnifier();
  }
  auto target = app::application::measurement_target(desk.app);
  if (!target || !at || !at->usable()) {
    m.precision = vm::Precision{};
    m.label_rects.clear();
    m.aim.reset();
    return;
  }
  const gui::Modifiers mods = sheet::frame_modifiers(ctx);
  const float per_pixel = at->scale();
  const vm::SheetMeasurements* sheet = app::application::measurements(desk.app);
  std::optional<vm::Aim> aim;
  m.aim.reset();
  const auto pointer = ctx.pointer_pos();
  if (m.drag_active) {
    if (sheet && sheet->drag && pointer) {
      const gui::Vec2 p = *pointer + m.drag_grab;
      m.aim = p;
      m.precision.track({{p.x, p.y}, at->raster(p), per_pixel}, target->geometry, mods.alt);
      const float radius = m.precision.mode() == vm::Precision::Mode::Keys ? 0.5f : 8 / per_pixel;
      aim = vm::drag_aim(*sheet, target->geometry, m.precision.aim(at->raster(p)), mods.shift, mods.ctrl || mods.command, radius);
      if (aim && sheet->drag->measurement < sheet->measurements.size()) {
        const auto& dm = sheet->measurements[sheet->drag->measurement];
        if (sheet->drag->point < dm.points.size() && !(dm.points[sheet->drag->point] == measure::aimed_point(*aim)))
          desk.dispatch(cmd::Measure{vm::edit::DragTo{measure::aimed_point(*aim)}});
      }
    }
  } else if (measuring && r.hovered && !r.dragged && !ctx.any_popup_open() && pointer) {
    m.aim = *pointer;
    m.precision.track({{pointer->x, pointer->y}, at->raster(*pointer), per_pixel}, target->geometry, mods.alt);
    aim = tool.aim(*at, mods, *pointer);
    if (aim) ctx.set_cursor(settings.measurement_magnifier == Magnifier::AtPointer ? gui::CursorIcon::Hidden : gui::CursorIcon::Default);
  } else {
    m.precision = vm::Precision{};
  }
  tool.hover_cursor(r, *at);
  if (aim && m.drag_active && settings.measurement_magnifier == Magnifier::AtPointer) ctx.set_cursor(gui::CursorIcon::Hidden);
  sheet = app::application::measurements(desk.app);
  const measure::Scene scene{gui::Painter(&ctx, r.layer, at->canvas),
                             app::application::measurement_scale(desk.app),
                             *at,
                             target->geometry,
                             settings.measurement_magnifier == Magnifier::AtPointer ? 44.0f : 0.0f,
                             measure::unit_in_use(ctx, settings)};
  if (sheet) {
    auto points = sheet->calibration_points();
    const bool calibrated_pair = points && points->size() >= 2;
    m.label_rects = scene.paint(ctx, *sheet, m.drag_active || !aim || calibrated_pair ? std::nullopt : aim);
  } else {
    m.label_rects.clear();
  }
  if (!aim) return;
  if (!m.drag_active) {
    std::optional<vm::RasterPoint> last;
    if (sheet && sheet->unfinished && !sheet->unfinished->points.empty()) last = sheet->unfinished->points.back();
    scene.cue(ctx, *aim, last);
  } else {
    scene.drag_cue(ctx, *aim, sheet ? sheet->drag_anchor() : std::nullopt);
  }
  const vm::RasterPoint aimed = measure::aimed_point(*aim);
  gui::Vec2 lens = *m.aim;
  if (m.precision.mode() != vm::Precision::Mode::Inactive) {
    scene.precision(ctx, *m.aim, m.precision.mode() == vm::Precision::Mode::Pointer);
    lens = at->pixel_centre(aimed);
  }
  if (settings.measurement_magnifier == Magnifier::Off) return;
  const bool beside = settings.measurement_magnifier == Magnifier::BesidePointer;
  std::optional<SheetPresenter::MagnifierPatch> patch;
  if (desk.services.sheets) {
    patch = desk.services.sheets->magnifier(aimed.column, aimed.row, beside ? 7 : 5);
    m.magnifier_open = true;
  }
  if (beside) {
    if (patch)
      measure::magnifier::paint(ctx, at->canvas, patch->texture,
                                {int(aimed.column) - int(patch->x), int(aimed.row) - int(patch->y)}, lens);
    return;
  }
  std::optional<measure::Patch> lens_patch;
  if (patch) lens_patch = measure::Patch{patch->texture, {patch->x, patch->y}};
  std::optional<vm::RasterPoint> anchor;
  if (sheet && m.drag_active) anchor = sheet->drag_anchor();
  else if (sheet && sheet->unfinished && !sheet->unfinished->points.empty()) anchor = sheet->unfinished->points.back();
  measure::cursor::paint(ctx, at->canvas, lens_patch, {*aim, sheet, anchor}, lens);
}

gui::Response SheetParts::canvas_response(gui::Ui& ui) {
  gui::Context& ctx = desk.ctx;
  const gui::Rect area = desk.content_area;
  ui.advance_cursor_after_rect(area);
  if (links.pending_move != sheet_links::FocusMove::None) {
    ctx.move_focus(links.pending_move == sheet_links::FocusMove::Previous ? -1 : 1);
    links.pending_move = sheet_links::FocusMove::None;
  }
  gui::Response r = ui.interact(area, cvd::canvas_id(), gui::Sense::click_and_drag());
  ui.describe(r, gui::AccessInfo{gui::Role::Group, cvd::canvas_label(desk)});
  // The input that follows reads the view as it fits this rectangle, with a
  // framing left pending already carried out.
  cvd::constrain(desk, area);
  return r;
}

void SheetParts::canvas(gui::Ui& ui, const gui::Response& r) {
  gui::Context& ctx = desk.ctx;
  const gui::Rect area = desk.content_area;
  const auto& settings = desk.app.state().settings;
  const bool dark = ui.visuals().dark_mode;
  const gui::Color32 paper = sheet::paper_colour(settings, dark);
  // Again after the input: it may have shown another sheet.
  const auto texture = cvd::constrain(desk, area);
  const gui::Painter painter = ui.painter().with_clip_rect(area);
  // The grain is opaque: paper colour under it would only be drawn over.
  if (!surround::paint_material(painter, desk.services.textures.get(), area, paper))
    painter.rect_filled(area, {}, paper);
  if (!desk.app.state().sheet_view.fitted) surround::paint_emboss(painter, desk.services.textures.get(), area, paper);
  std::optional<sheet::Placement> at;
  if (!texture) {
    painter.text(area.center(), gui::Align2::CenterCenter,
                 message(ctx, msg::Plain{"ui-sheet-cannot-be-displayed-choose-another-sheet"}), gui::FontId{16},
                 ui.visuals().text_color());
  } else {
    at = sheet::current(desk);
    if (at->usable()) {
      if (settings.drawing_shadow) {
        const float opacity = float(std::min<int>(settings.drawing_shadow_opacity, 100)) / 100.0f;
        painter.shadow(at->rect(), {},
                       gui::Shadow{{0, float(settings.drawing_shadow_offset)}, float(settings.drawing_shadow_blur), 0,
                                   gui::Color32{0, 0, 0, std::uint8_t(255 * opacity)}});
      }
      painter.add(gui::ImageShape{at->rect(), texture->first});
    }
    if (desk.app.state().reader.shown_sheet() && at->usable()) {
      SheetPlacement placement{at->rect(), area, at->scale() * ctx.pixels_per_point()};
      if (!desk.services.model.suppress_sheet_tiles && desk.services.sheets) {
        if (auto error = desk.services.sheets->update(placement))
          desk.dispatch(cmd::ReportFailure{app::Failure(app::FailureCode::ViewerFailed).with_cause(*error)});
        desk.services.sheets->draw(painter, placement);
      }
      sheet_links::Marks{links, desk}.link_overlay(ui, r, measure);
    }
  }
  measuring_pass(*this, r, at);
  desk.layout.content_response = r;
  if (r.has_focus)
    painter.rect_stroke(area.shrink(1), {}, ui.visuals().selection.stroke, gui::StrokeKind::Inside);
}

}  // namespace vornet::ui::canvas
