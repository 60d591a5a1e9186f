// The viewing compass over the 3D view: placed in its dock, dragged to
// another, and its context menu of styles and the position reset.
#include <vornet-desk/kit/menu.hpp>
#include <vornet-desk/model/compass.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <array>
#include <cmath>

namespace vornet::ui::model {

namespace compass_detail {

namespace cmd = app::application::command;
using compass::CompassDock;
using compass::CompassStyle;

gui::Color32 accent(bool dark) { return dark ? gui::Color32{130, 211, 222, 255} : gui::Color32{3, 110, 120, 255}; }

// A dashed polyline: 4 points of line, 4 of gap, from the first point.
void dashed(const gui::Painter& p, const std::vector<gui::Vec2>& path, gui::Stroke stroke) {
  // The phase carries over from one segment to the next, so the dashes run evenly round the corner
  // arcs, whose segments can be shorter than one dash.
  float phase = 0;  // distance into the current 8-point period
  for (std::size_t i = 1; i < path.size(); ++i) {
    gui::Vec2 a = path[i - 1], b = path[i];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    float at = 0;
    while (at < len) {
      const bool on = phase < 4;
      // Each step ends at the segment's end or at the end of the current dash or gap, whichever
      // comes first. A 10-point segment entered at phase 3 gives 1 point of line, 4 of gap, 4 of
      // line and 1 of gap, and leaves phase 5 for the next segment.
      const float step = std::min(len - at, (on ? 4 : 8) - phase);
      if (on && len > 0)
        p.line_segment(a + (b - a) * (at / len), a + (b - a) * ((at + step) / len), stroke);
      at += step;
      phase = std::fmod(phase + step, 8.0f);
    }
  }
}

// Drawn only while the compass is dragged: all four places it can go, with the one a release would
// choose filled and outlined more strongly. `centre` is the middle of the dragged card.
void docks(gui::Ui& ui, gui::Rect v, std::optional<gui::Rect> prompt, gui::Vec2 size, gui::Vec2 centre) {
  const bool dark = ui.visuals().dark_mode;
  const gui::Color32 a = accent(dark);
  // The radius may not exceed half the shorter side, or the corner arcs of the outline would
  // overlap. The present shapes all get 16; the strip, 44 points high, would allow 22.
  const float radius = std::round(std::min(16.0f, std::min(size.x, size.y) / 2));
  // The same rule picks the dock on release in viewing_compass, so the highlight and the drop
  // agree.
  const CompassDock near = compass::nearest(v, centre);
  gui::Painter p(&ui.ctx(), gui::LayerId{gui::Order::Middle, gui::Id::from("viewing-compass-docks")}, v);
  for (CompassDock d : {CompassDock::LowerRight, CompassDock::LowerLeft, CompassDock::UpperLeft, CompassDock::UpperRight}) {
    gui::Rect r = compass::docked(d, v, size, prompt);
    if (d == near) {
      p.rect_filled(r, gui::Rounding::same(radius), a.gamma_multiply(0.16f));
      dashed(p, compass::rounded_outline(r, radius), gui::Stroke{1.5f, a});
    } else {
      dashed(p, compass::rounded_outline(r, radius), gui::Stroke{1, a.gamma_multiply(0.6f)});
    }
  }
}

// Draws the rows and returns the command of the one clicked, or nothing. The caller dispatches it,
// once the menu has been closed.
std::optional<app::application::Command> menu_rows(gui::Ui& ui, CompassStyle style, CompassDock dock) {
  std::optional<app::application::Command> chosen;
  ui.spacing().item_spacing.y = 0;
  const std::array<std::pair<CompassStyle, std::string_view>, 4> styles{{{CompassStyle::Needle, "ui-compass-needle"},
                                                                         {CompassStyle::RotatingDial, "ui-compass-rotating-dial"},
                                                                         {CompassStyle::HeadingStrip, "ui-compass-heading-strip"},
                                                                         {CompassStyle::ViewCone, "ui-compass-view-cone"}}};
  for (const auto& [s, id] : styles) {
    menu::RowOptions o;
    o.width = 220;
    o.checked = s == style;
    if (menu::row(ui, msg::Plain{id}, o, false).clicked) chosen = cmd::SetCompassStyle{s};
  }
  // The reset leads to the lower right dock, so its row is left out when the compass is already
  // there.
  if (dock != CompassDock::LowerRight) {
    ui.add_space(4);
    gui::separator(ui);
    ui.add_space(4);
    menu::RowOptions o;
    o.width = 220;
    if (menu::row(ui, msg::Plain{"ui-compass-reset-position"}, o, false).clicked)
      chosen = cmd::SetCompassDock{CompassDock::LowerRight};
  }
  return chosen;
}

// The menu's pivot against the compass, so that it opens into the view.
std::pair<gui::Vec2, gui::Align2> menu_anchor(CompassDock dock, gui::Rect c) {
  // The first value is a corner of the compass, the second the corner of the menu laid on it. At
  // the lower right the menu's bottom right corner meets the card's bottom left one, so the menu
  // stands to the left and grows upward.
  switch (dock) {
    case CompassDock::LowerRight: return {{c.min.x, c.max.y}, gui::Align2::RightBottom};
    case CompassDock::LowerLeft: return {{c.max.x, c.max.y}, gui::Align2::LeftBottom};
    case CompassDock::UpperLeft: return {{c.max.x, c.min.y}, gui::Align2::LeftTop};
    default: return {{c.min.x, c.min.y}, gui::Align2::RightTop};
  }
}

}  // namespace compass_detail

// Lays out, paints and handles the compass for one frame. The position comes from the stored dock,
// or from the pointer while `view.compass_grab` is set; releasing the drag stores a dock, never a
// free position. `prompt` is an area that the upper left dock has to stay below.
void ModelParts::viewing_compass(std::optional<gui::Rect> prompt) {
  using namespace compass_detail;
  gui::Context& ctx = desk.ctx;
  // Both rects are cleared before the early return below, so a frame without a compass leaves no
  // old position behind.
  view.compass_rect.reset();
  desk.layout.compass_card.reset();
  const auto& state = desk.app.state();
  // With no valid north or no viewport there is nothing to show. A drag in progress is dropped, so
  // it cannot resume when the compass comes back.
  if (!state.model.sunlight.north_valid || !view.viewport_rect) {
    view.compass_grab.reset();
    return;
  }
  const gui::Rect v = *view.viewport_rect;
  const CompassStyle style = state.settings.compass_style;
  const CompassDock dock = state.settings.compass_dock;
  const std::optional<double> bearing = desk.app.compass_bearing();
  const bool interactive = desk.services.flight.state == Flight::Idle;
  // A flight that starts during a drag cancels it without a command, and the card returns to its
  // stored dock.
  if (!interactive) view.compass_grab.reset();
  const compass::Shape shape = compass::shape_of(style);
  gui::Rect rect = compass::docked(dock, v, shape.size, prompt);
  const auto pointer = ctx.pointer_pos();
  // The grab holds the pointer's offset inside the card. Taken at {10, 20}, with the pointer now
  // at {300, 400}, it puts the card's corner at {290, 380}.
  if (view.compass_grab && pointer) rect = gui::Rect::from_min_size(*pointer - *view.compass_grab, shape.size);

  const gui::Id id = gui::Id::from("viewing-compass");
  gui::Response surface;
  gui::Area area{id, rect.min, gui::Align2::LeftTop, gui::Order::Middle, v};
  gui::Response whole = area.show(ctx, [&](gui::Ui& ui) {
    if (view.compass_grab) docks(ui, v, prompt, shape.size, rect.center());
    const gui::Style& st = ui.style();
    gui::Frame frame{gui::Margin{}, gui::Rounding::same(shape.radius), st.visuals.popup_shadow, st.visuals.window_fill,
                     st.visuals.window_stroke};
    frame.show(ui, [&](gui::Ui& inner) {
      surface = inner.allocate_with_id(id.with("surface"), shape.size,
                                       interactive ? gui::Sense::click_and_drag() : gui::Sense::hover());
      compass::paint(inner.painter(), ctx, surface.rect, style, bearing, Palette::of(inner));
      inner.describe(surface, gui::AccessInfo{gui::Role::Group, message(ctx, msg::Plain{"ui-viewing-compass"}) + " " +
                                                                     compass::caption(ctx, bearing)});
    });
  });
  view.compass_rect = whole.rect;
  desk.layout.compass_card = whole.rect;
  desk.layout.occluders.push_back(whole.rect);
  if (interactive) {
    // The offset is taken after this frame's layout, so the card starts to follow the pointer, and
    // the docks appear, on the next frame.
    if (surface.drag_started && pointer) view.compass_grab = *pointer - whole.rect.min;
    if (view.compass_grab) {
      ctx.set_cursor(gui::CursorIcon::Grabbing);
      // The second test also ends the drag when the button is up but the surface reported no stop;
      // otherwise the card would stay stuck to the pointer.
      if (surface.drag_stopped || !ctx.pointer_down()) {
        view.compass_grab.reset();
        desk.dispatch(cmd::SetCompassDock{compass::nearest(v, whole.rect.center())});
      }
    } else {
      if (surface.hovered) ctx.set_cursor(gui::CursorIcon::OpenHand);
      tooltip::kestrin_tooltip(surface, message(ctx, msg::Plain{"ui-compass-help"}));
      const gui::Id menu_id = gui::Id::from("viewing-compass-menu");
      // The press is looked for among the frame's events and tested against the whole card.
      for (const auto& e : ctx.events())
        if (const auto* b = std::get_if<gui::ev::PointerButton>(&e))
          if (b->pressed && b->button == gui::PointerButton::Secondary && whole.rect.contains(b->pos))
            ctx.open_popup(menu_id);
      if (ctx.is_popup_open(menu_id)) {
        auto [pos, pivot] = menu_anchor(dock, whole.rect);
        std::optional<app::application::Command> chosen;
        gui::Area popup{menu_id, pos, pivot, gui::Order::Foreground, std::nullopt};
        gui::Response pr = popup.show(ctx, [&](gui::Ui& pu) {
          menu::frame(pu.style()).show(pu, [&](gui::Ui& body) { chosen = menu_rows(body, style, dock); });
        });
        // A press outside both menu and compass closes the menu. The compass has to be excepted:
        // the press that opened the menu lies on it and is still current in this frame, so it
        // would close the menu at once.
        if (ctx.pointer_pressed()) {
          auto at = ctx.press_pos();
          if (at && !pr.rect.contains(*at) && !whole.rect.contains(*at)) ctx.close_popup();
        }
        if (chosen) {
          ctx.close_popup();
          desk.dispatch(std::move(*chosen));
        }
      }
    }
  }
  // Runs during a flight too, with the rect the card really took in this frame, dragged or docked.
  sunlight_live(whole.rect);
}

}  // namespace vornet::ui::model
