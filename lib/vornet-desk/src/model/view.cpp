// The 3D view itself: the renderer's latest frame at the area's size, the
// render size it asks for, and pointer, wheel, pinch and keys turned into
// camera steps, inspection and the start of exploring.
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/l10n.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

#include "vornet-view/scene/scene.hpp"

namespace vornet::ui::model {

namespace view_detail {

namespace cmd = app::application::command;
using view::Fit;
using view::Orbit;
using view::Pan;
using view::Reset;
using view::Zoom;

// The key handlers pass these to consume_key to tell a plain key from the same key with Shift: a
// plain arrow orbits, a shifted one pans.
constexpr gui::Modifiers kPlain{};
constexpr gui::Modifiers kShift{false, false, true, false};

// Rounds a length to a pixel count of at least 1. The negated comparison also catches NaN, for
// which every ordering test is false.
std::uint32_t side(double v) {
  v = std::round(v);
  if (!(v >= 1)) return 1u;
  // 4294967040 is the largest float below 2^32. Anything above it is pinned to the largest 32-bit
  // value, since converting an out-of-range double to an integer is undefined.
  if (v > 4294967040.0) return 4294967295u;
  return std::uint32_t(v);
}

// Tests the scene, its mesh list and the list's contents in that order, so each pointer is known
// to be set before it is followed.
bool has_meshes(const app::application::Scene& scene) { return scene && scene->meshes && !scene->meshes->empty(); }

// Fixed settings give a fixed factor; any other value falls through to the adaptive factor held by
// the model service.
float render_scale(const DeskFrame& desk) {
  using app::settings::RenderScale;
  switch (desk.app.state().settings.render_scale) {
    case RenderScale::Full: return 1.0f;
    case RenderScale::ThreeQuarters: return 0.75f;
    case RenderScale::Half: return 0.5f;
    default: return desk.services.model.adaptive_scale;
  }
}

}  // namespace view_detail

// Turns points into render pixels, each side on its own: 800 by 600 points at 1.5 pixels per point
// and scale 0.75 give 900 by 675.
std::pair<std::uint32_t, std::uint32_t> render_size(gui::Vec2 points, float ppp, float scale) {
  return {view_detail::side(double(points.x) * ppp * scale), view_detail::side(double(points.y) * ppp * scale)};
}

namespace view_detail {

// Width over height of the render size that panel() last stored. The height is raised to at least
// 1, so a size not yet set can't divide by zero.
float aspect(const ModelView& v) { return float(v.render_size.first) / float(std::max<std::uint32_t>(v.render_size.second, 1)); }

// The renderer's frame shows the application's current model (both sides
// taken after any pending replacement).
bool shows_current(const DeskFrame& desk) {
  // A parked model takes precedence over the shown one. Without any model the result is false, so
  // two empty scenes never count as a match.
  const auto& reader = desk.app.state().reader;
  if (!desk.services.model.texture) return false;
  auto current = reader.parked_model() ? reader.parked_model() : reader.shown_model();
  return current && desk.services.model.scene == current;
}

// The direct comparison, without replacements.
bool shows_current_directly(const DeskFrame& desk) {
  // Used before inspecting: the picture under the pointer must belong to the very model that the
  // application shows, so a parked model is not considered here.
  return desk.services.model.texture && desk.services.model.scene &&
         desk.services.model.scene == desk.app.state().reader.shown_model();
}

// Exploring needs the model view with an idle reader, no dialog or file picker in the way, and a
// shown model with meshes that the renderer has already taken up.
bool explorable(const DeskFrame& desk) {
  const auto& s = desk.app.state();
  return s.model_view && s.reader.idle() && !desk.shell.dialog_open && desk.shell.dialog == ShellDialog::None &&
         !desk.shell.picker_running && has_meshes(s.reader.shown_model()) &&
         desk.services.model.scene == s.reader.shown_model();
}

}  // namespace view_detail

// Lays out the view for one frame and leaves behind what others read: the render size, used by
// aspect(), the viewport rectangle, used to place the sunlight chip, and the response for pointer
// handling.
void ModelParts::panel(gui::Ui& ui) {
  using namespace view_detail;
  const gui::Rect rect = desk.content_area;
  sync_automatic_quality(desk);
  // Waits until the pointer is up, so a drag on a style control is not committed at every step.
  if (!desk.ctx.pointer_down()) commit_drawing_style();
  ui.child_at(rect, gui::Layout::top_down(), [&](gui::Ui& area) {
    // At least one point each way, so a collapsed area still gives a usable rectangle and render
    // size.
    gui::Vec2 size{std::max(area.available_width(), 1.0f), std::max(area.available_size().y, 1.0f)};
    view.render_size = render_size(size, desk.ctx.pixels_per_point(), render_scale(desk));
    const gui::Id id = gui::Id::from("model-view");
    gui::Response r;
    if (shows_current(desk)) {
      r = area.allocate_with_id(id, size, gui::Sense::click_and_drag());
      // The renderer's picture is a GL render target, whose first row is the
      // bottom of the image: sample it upside down.
      area.painter().add(gui::ImageShape{r.rect, *desk.services.model.texture, gui::Rect{{0, 1}, {1, 0}}});
    } else {
      // Until the right frame arrives a label takes its place. The area is still allocated with
      // the same id and size, so the view keeps its identity, and with it its focus, when the
      // picture appears.
      gui::Rect whole = gui::Rect::from_min_size(area.cursor(), size);
      const std::string preparing = message(desk.ctx, msg::Plain{"ui-preparing-3d-view"});
      gui::Rect text = area.painter().text(whole.min + gui::Vec2{16, 16}, gui::Align2::LeftTop, preparing,
                                           area.style().font(gui::TextStyle::Body), area.visuals().text_color());
      area.describe(area.interact(text, id.with("preparing"), gui::Sense::hover()),
                    gui::AccessInfo{gui::Role::Label, preparing});
      // Keeps frames coming while waiting, since the model's arrival may not be accompanied by any
      // input.
      desk.ctx.request_repaint("3D view: waiting for the model's frame");
      r = area.allocate_with_id(id, whole.size(), gui::Sense::click_and_drag());
    }
    area.describe(r, gui::AccessInfo{gui::Role::Group, message(desk.ctx, msg::Plain{"ui-3d-model"})});
    view.viewport_rect = r.rect;
    desk.layout.content_response = r;
  });
}

// Turns this frame's input into camera commands. The order matters: modifier and button state
// first, then focus, inspection, drags, wheel and pinch, and finally keys. Nothing is handled
// unless the flight state is idle.
void ModelParts::model_navigation(const gui::Response& r) {
  using namespace view_detail;
  if (desk.services.flight.state != Flight::Idle) return;
  gui::Context& ctx = desk.ctx;
  for (const auto& e : ctx.events()) {
    if (const auto* k = std::get_if<gui::ev::Key>(&e)) view.shift_held = k->mods.shift;
    if (const auto* b = std::get_if<gui::ev::PointerButton>(&e)) {
      view.shift_held = b->mods.shift;
      // A middle drag must begin inside the view but may leave it; a release anywhere ends it.
      if (b->button == gui::PointerButton::Middle) view.middle_down = b->pressed && r.rect.contains(b->pos);
    }
    if (const auto* w = std::get_if<gui::ev::Wheel>(&e)) view.shift_held = w->mods.shift;
  }
  // Shift pressed or released on its own makes no event; the host reports it.
  if (const auto held = ctx.held_modifiers()) view.shift_held = held->shift;
  // Pointer use gives the view the focus that its keys need.
  if (r.clicked || r.dragged) r.request_focus();
  const auto& state = desk.app.state();
  // While the reader is busy only the keys work; clicks, drags and the wheel are left out.
  const bool keeps_model_loading = !state.reader.idle();
  if (keeps_model_loading) {
    model_focus_keys(r);
    return;
  }
  const float a = aspect(view);
  if (r.pointer_clicked && (state.view_panel == app::application::kInspectPanel ||
                            state.view_panel == app::application::kInspectElementPanel)) {
    // The press position is used, so a small movement before release doesn't shift the inspected
    // point. It is sent as a fraction of the view: 200 points into a width of 800 gives 0.25.
    if (auto pos = ctx.press_pos(); pos && shows_current_directly(desk)) {
      const float w = std::max(r.rect.width(), 1.0f), hh = std::max(r.rect.height(), 1.0f);
      desk.dispatch(cmd::InspectModel{a, (pos->x - r.rect.min.x) / w, (pos->y - r.rect.min.y) / hh});
    }
  }
  // Pans divide both axes by the height, so equal movements across and down give equal steps: 60
  // points in a view 600 high are 0.1.
  const float h = std::max(r.rect.height(), 1.0f);
  // Middle drags are the view's own: the toolkit drags with the primary button.
  gui::Vec2 middle_delta{0, 0};
  if (view.middle_down) {
    for (const auto& e : ctx.events())
      if (const auto* m = std::get_if<gui::ev::PointerMoved>(&e)) {
        // Adds up all moves of the frame. The first move after a press has no earlier point and
        // only sets the starting one.
        if (view.last_pointer) middle_delta = middle_delta + (m->pos - *view.last_pointer);
        view.last_pointer = m->pos;
      }
    // A press without any movement still needs a starting point, or the first move of the drag
    // would be lost.
    if (!view.last_pointer) view.last_pointer = ctx.pointer_pos();
  } else {
    // Forgotten between drags, so the next one doesn't begin with a jump from where the last
    // ended.
    view.last_pointer.reset();
  }
  // A middle drag wins over a primary drag in the same frame, so at most one drag command is sent.
  if (view.middle_down && (middle_delta.x != 0 || middle_delta.y != 0)) {
    desk.dispatch(cmd::NavigateModel{a, Pan{middle_delta.x / h, middle_delta.y / h}});
  } else if (r.dragged && ctx.pointer_down()) {
    const gui::Vec2 d = r.drag_delta;
    if (view.shift_held) desk.dispatch(cmd::NavigateModel{a, Pan{d.x / h, d.y / h}});
    else desk.dispatch(cmd::NavigateModel{a, Orbit{d.x * -0.008f, d.y * 0.008f}});
  }
  if (r.hovered) {
    gui::Vec2 scroll{0, 0};
    float pinch = 1;
    bool shift = false;
    for (const auto& e : ctx.events()) {
      if (const auto* w = std::get_if<gui::ev::Wheel>(&e)) {
        scroll = scroll + w->delta;
        // One wheel event with Shift makes the whole frame's scrolling a pan, and a pinch in that
        // frame is then ignored.
        shift = shift || w->mods.shift;
      }
      if (const auto* z = std::get_if<gui::ev::Zoom>(&e)) pinch *= z->factor;
    }
    ctx.consume_scroll();
    if (shift) desk.dispatch(cmd::NavigateModel{a, Pan{scroll.x / h, scroll.y / h}});
    else if (scroll.y != 0 || pinch != 1)
      desk.dispatch(cmd::NavigateModel{a, Zoom{std::exp(std::clamp(scroll.y, -1000.0f, 1000.0f) / 200) * pinch}});
  }
  model_focus_keys(r);
}

// Lets keys act only when the view has the focus. E is tried only with an idle reader, and it ends
// the handling, so no camera key is taken in the frame that requests the flight.
void ModelParts::model_focus_keys(const gui::Response& r) {
  using namespace view_detail;
  if (desk.services.flight.state != Flight::Idle || !desk.ctx.has_focus(r.id)) return;
  if (!desk.app.state().reader.idle()) {
    model_keys(r.id);
    return;
  }
  if (explorable(desk) && desk.ctx.consume_key(kPlain, gui::Key::E)) {
    desk.dispatch(cmd::SetViewPanel{255});
    desk.services.flight.request();
    return;
  }
  model_keys(r.id);
}

// Reached with a busy reader as well; then the camera keys still work, but Enter is left
// unconsumed.
void ModelParts::model_keys(gui::Id view_id) {
  using namespace view_detail;
  gui::Context& ctx = desk.ctx;
  ctx.lock_arrows(view_id);
  const float a = aspect(view);
  if (desk.app.state().reader.idle() && ctx.consume_key(kPlain, gui::Key::Enter)) {
    // Remembered so that dismiss_model_panel can give the focus back to the view.
    view.return_focus = view_id;
    // Without a pointer position the middle of the view is inspected.
    if (shows_current_directly(desk)) desk.dispatch(cmd::InspectModel{a, 0.5f, 0.5f});
  }
  struct Arrow {
    gui::Key key;
    Pan pan;
    Orbit orbit;
  };
  // Each arrow has a pan for Shift and an orbit without it. Left pans by +0.1 but orbits by -0.15.
  static constexpr Arrow kArrows[] = {{gui::Key::ArrowLeft, {0.1f, 0}, {-0.15f, 0}},
                                      {gui::Key::ArrowRight, {-0.1f, 0}, {0.15f, 0}},
                                      {gui::Key::ArrowUp, {0, 0.1f}, {0, 0.15f}},
                                      {gui::Key::ArrowDown, {0, -0.1f}, {0, -0.15f}}};
  for (const auto& arrow : kArrows) {
    if (ctx.consume_key(kShift, arrow.key)) desk.dispatch(cmd::NavigateModel{a, arrow.pan});
    else if (ctx.consume_key(kPlain, arrow.key)) desk.dispatch(cmd::NavigateModel{a, arrow.orbit});
  }
  if (ctx.consume_key(kPlain, gui::Key::F)) desk.dispatch(cmd::NavigateModel{a, Fit{}});
  if (ctx.consume_key(kPlain, gui::Key::R)) desk.dispatch(cmd::NavigateModel{a, Reset{}});
  // The zoom keys are characters: "+" takes Shift on many layouts, "=" on
  // others, so Shift does not matter for them.
  const auto zoom_key = [&](gui::Key k) { return ctx.consume_key(kPlain, k) || ctx.consume_key(kShift, k); };
  // The factors are inverses, 1.25 times 0.8 being 1, so one step in and one step out return to
  // the same zoom.
  if (zoom_key(gui::Key::Plus)) desk.dispatch(cmd::NavigateModel{a, Zoom{1.25f}});
  if (zoom_key(gui::Key::Equals)) desk.dispatch(cmd::NavigateModel{a, Zoom{1.25f}});
  if (zoom_key(gui::Key::Minus)) desk.dispatch(cmd::NavigateModel{a, Zoom{0.8f}});
}

// The buttons send the same Fit and Reset steps as the F and R keys, but need no focus on the
// view. They are disabled until the shown model has meshes.
void ModelParts::model_controls(gui::Ui& ui) {
  using namespace view_detail;
  const bool enabled = has_meshes(desk.app.state().reader.shown_model());
  struct Entry {
    std::string_view label, tip;
    Icon icon;
    view::ModelNavigation step;
  };
  const Entry entries[] = {{"ui-fit", "ui-fit-model-f-keep-orientation", Icon::Corners, Fit{}},
                           {"ui-reset-view", "ui-reset-view-r-restore-opening-camera-and-clear-drawing-cut",
                            Icon::CircularArrow, Reset{}}};
  for (const auto& e : entries) {
    // Scoping by label keeps the ids of the two buttons apart.
    ui.push_id(e.label, [&](gui::Ui& scoped) {
      scoped.set_enabled(enabled);
      form_controls::button::Button b;
      b.label = message(desk.ctx, msg::Plain{e.label});
      b.icon = e.icon;
      gui::Response r = b.ui(scoped);
      tooltip::kestrin_tooltip(r, message(desk.ctx, msg::Plain{e.tip}));
      if (r.clicked && enabled) desk.dispatch(cmd::NavigateModel{aspect(view), e.step});
    });
  }
}

// Stepping back from an inspected element only clears the inspection and leaves the focus alone.
// Otherwise the focus returns to the view if Enter opened the inspection, else to the place the
// layout remembers, if there is one.
void ModelParts::dismiss_model_panel(bool step_back) {
  if (step_back && desk.app.state().view_panel == app::application::kInspectElementPanel) {
    desk.dispatch(view_detail::cmd::ClearInspection{});
    return;
  }
  desk.dispatch(view_detail::cmd::SetViewPanel{255});
  if (view.return_focus) desk.ctx.request_focus(*view.return_focus);
  else if (desk.layout.panel_return_focus) desk.ctx.request_focus(*desk.layout.panel_return_focus);
}

}  // namespace vornet::ui::model
