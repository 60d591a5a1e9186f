// Panels, frames, areas, collapsing headers and scroll areas.
#include <gui/widgets.hpp>

namespace gui {

// The fill covers the whole screen and is painted before the body, so it lies beneath. The margin
// narrows only the layout; the clip stays the full screen, so the body may still paint into the
// margin.
void central_panel(Context& ctx, Color32 fill, Margin margin, const Body& body) {
  LayerId layer{Order::Background, Id::from("background")};
  Rect screen = ctx.screen_rect();
  ctx.register_area(layer, screen);
  Painter(&ctx, layer, screen).rect_filled(screen, {}, fill);
  Rect inner{{screen.min.x + margin.left, screen.min.y + margin.top}, {screen.max.x - margin.right, screen.max.y - margin.bottom}};
  Ui ui(ctx, layer, Id::from("central-panel"), inner, screen, ctx.style());
  body(ui);
}

Frame Frame::window(const Style& s) {
  return {s.spacing.window_margin, s.visuals.window_rounding, s.visuals.window_shadow, s.visuals.window_fill,
          s.visuals.window_stroke};
}

Frame Frame::menu(const Style& s) {
  return {s.spacing.menu_margin, s.visuals.menu_rounding, s.visuals.popup_shadow, s.visuals.window_fill,
          s.visuals.window_stroke};
}

// The frame's size is known only after the body has run, yet its shapes must lie under the
// content. Two slots are therefore reserved first, shadow then fill, and filled in afterwards.
// Content of 100 x 20 with margins of 6 gives an outer rectangle of 112 x 32.
Response Frame::show(Ui& ui, const Body& body) const {
  Context& ctx = ui.ctx();
  std::size_t shadow_slot = ctx.reserve_shape(ui.layer(), ui.clip_rect());
  std::size_t fill_slot = ctx.reserve_shape(ui.layer(), ui.clip_rect());
  Rect avail = ui.available_rect();
  Rect inner_max{{avail.min.x + inner.left, avail.min.y + inner.top}, {avail.max.x - inner.right, avail.max.y - inner.bottom}};
  // A frame inside a row still stacks its content downwards; a top-down parent passes on its own
  // layout.
  Ui child = ui.child(inner_max, ui.layout().dir == Direction::TopDown ? ui.layout() : Layout::top_down());
  body(child);
  Rect content = child.min_rect();
  // An empty body leaves a negative width; the frame then shrinks to its margins.
  if (!(content.width() >= 0)) content = Rect::from_min_size(inner_max.min, {0, 0});
  Rect outer{{content.min.x - inner.left, content.min.y - inner.top}, {content.max.x + inner.right, content.max.y + inner.bottom}};
  if (!shadow.color.is_transparent()) {
    ctx.set_shape(ui.layer(), shadow_slot, shadow_shape(outer, rounding, shadow));
  }
  ctx.set_shape(ui.layer(), fill_slot, RectShape{outer, rounding, fill, stroke, StrokeKind::Inside});
  ui.advance_cursor_after_rect(outer);
  // The slot number tells apart several frames in one region, which would otherwise share an id.
  return ui.interact(outer, ui.id().with("frame").with(std::uint64_t(shadow_slot)), Sense::hover());
}

// Placement needs a size before the body has run, so it uses the one stored under `id` by the last
// pass, or the fixed width and zero height at first. Centred on x = 400, an area starts at 400
// while its width is unknown, and at 300 once 200 is stored.
Response Area::show(Context& ctx, const Body& body) const {
  Vec2* remembered = ctx.memory().get<Vec2>(id);
  Vec2 size = remembered ? *remembered : Vec2{width.value_or(0), 0};
  Rect bound = constrain.value_or(ctx.screen_rect());
  Rect r = align_rect(pivot, pos, size);
  // Keep inside the constraint: right/bottom first, then left/top win.
  if (r.max.x > bound.max.x) r = r.translate({bound.max.x - r.max.x, 0});
  if (r.max.y > bound.max.y) r = r.translate({0, bound.max.y - r.max.y});
  // An area larger than the bound ends up aligned to its left and top. With a bound of 0 to 100
  // and a width of 150, the right edge rule moves the start to -50 and this one back to 0.
  if (r.min.x < bound.min.x) r = r.translate({bound.min.x - r.min.x, 0});
  if (r.min.y < bound.min.y) r = r.translate({0, bound.min.y - r.min.y});
  // A popup opened from inside a modal dialog (a combo box's list) rises
  // above that dialog, or the backdrop would hide it and take its clicks.
  LayerId layer{order, id};
  if (int(order) < int(Order::Modal) && ctx.is_popup_open(id) && ctx.modal_open()) layer.order = Order::Modal;
  float w = width ? *width : std::max(0.0f, bound.max.x - r.min.x);
  if (max_width) w = std::min(w, *max_width);
  Rect max_rect = Rect::from_min_size(r.min, {w, std::max(0.0f, bound.max.y - r.min.y)});
  // The card itself senses clicks under its children (registered first, so
  // every widget inside stays on top of it), using last pass's size.
  Response resp = ctx.interact(layer, ctx.screen_rect(), Rect::from_min_size(r.min, size), id, Sense{true, false, false}, true);
  Ui ui(ctx, layer, id, max_rect, ctx.screen_rect(), ctx.style());
  if (width) ui.set_width(*width);
  body(ui);
  Rect used = ui.min_rect();
  if (!(used.width() >= 0)) used = Rect::from_min_size(r.min, {0, 0});
  // Measured from the area's corner, not from the first widget, so a gap before the content
  // counts.
  Vec2 new_size{used.max.x - r.min.x, used.max.y - r.min.y};
  if (!remembered || std::abs(remembered->x - new_size.x) > 0.01f || std::abs(remembered->y - new_size.y) > 0.01f) {
    ctx.memory().insert(id, new_size);
    // This pass was placed by the old size, so another is needed. A first measurement asks for one
    // only with other pivots, as LeftTop puts the corner at `pos` whatever the size.
    if (remembered || pivot != Align2::LeftTop) ctx.request_repaint("area resized");
  }
  Rect area = Rect::from_min_size(r.min, new_size);
  ctx.register_area(layer, area);
  resp.rect = area;
  return resp;
}

// Backdrop and body are two layers of the same order, told apart by the derived id. The plain `id`
// goes to the body's area, which stores its size there for centring.
Response Modal::show(Context& ctx, const Body& body) const {
  Rect screen = ctx.screen_rect();
  LayerId back{Order::Modal, id.with("backdrop")};
  ctx.register_area(back, screen);
  Painter(&ctx, back, screen).rect_filled(screen, {}, backdrop);
  // Clicks only: the backdrop is no stop on the keyboard's way through the dialog.
  Response r = ctx.interact(back, screen, screen, back.id, Sense{true, false, false}, true);
  Area{id, screen.center(), Align2::CenterCenter, Order::Modal}.show(ctx, body);
  return r;
}

CollapsingResult CollapsingHeader::show(Ui& ui, const Body& body) const {
  CollapsingResult out;
  Context& ctx = ui.ctx();
  // `default_open` counts only until a state is stored under this id.
  bool& open = ctx.memory().get_or<bool>(id, default_open);
  const Spacing& sp = ui.style().spacing;
  FontId font = ui.style().font(TextStyle::Button);
  auto g = ctx.fonts().layout_line(title, font, ui.visuals().text_color());
  // The indent makes room for the icon left of the title. With default spacing, a title of 60 x 14
  // gives 60 + 18 + 4 = 82 by max(16, 18) = 18.
  Vec2 size{g->size.x + sp.indent + sp.button_padding.x, std::max(g->size.y + 2 * sp.button_padding.y, sp.interact_size.y)};
  Response r = ui.allocate_with_id(id, size, Sense::click_());
  // Toggled before the animation and the description below, so both use the new state in the same
  // pass.
  if (r.clicked) {
    open = !open;
    ctx.request_repaint("disclosure toggled");
  }
  out.openness = ctx.animate_bool(id.with("openness"), open);
  ui.describe(r, {Role::Disclosure, title, "", true, std::nullopt, open});
  const WidgetVisuals& v = visuals_for(ui, r);
  Rect icon_rect = Rect::from_center_size({r.rect.min.x + sp.indent / 2, r.rect.center().y}, {sp.icon_width, sp.icon_width});
  // The icon painter gets the header's own state with the rectangle narrowed to the icon, so it
  // lights up wherever the header is hovered.
  Response icon_r = r;
  icon_r.rect = icon_rect;
  if (icon) this->icon(ui, out.openness, icon_r);
  ui.painter().galley({r.rect.min.x + sp.indent, r.rect.center().y - g->size.y / 2}, g, v.fg_stroke.color);
  out.header = r;
  // Tests the animation, not `open`, so the body stays while the header closes. It is laid out at
  // full height until the value reaches 0.
  if (out.openness > 0) {
    float indent = indent_body ? sp.indent : 0;
    Rect avail = ui.available_rect();
    Rect body_rect{{avail.min.x + indent, avail.min.y}, avail.max};
    ui.child_at(body_rect, Layout::top_down(), [&](Ui& child) {
      child.set_access_parent(id);
      body(child);
      // Drawn after the body, when its height is known.
      if (indent_body && ui.visuals().indent_has_left_vline && child.min_rect().height() > 0)
        ui.painter().line_segment({avail.min.x + sp.indent / 2, child.min_rect().min.y},
                                  {avail.min.x + sp.indent / 2, child.min_rect().max.y}, ui.visuals().widgets.noninteractive.bg_stroke);
    });
    out.body_shown = true;
  }
  return out;
}

namespace {

// Kept per area between passes; `content` is the height measured by the last pass, since this
// pass's is unknown until the body has run.
struct ScrollState {
  float offset = 0;
  float content = 0;
  float grab = 0;  // where the dragged handle was taken, as a fraction of its length
};

}  // namespace

float ScrollArea::content_height(Context& ctx, Id id) {
  const ScrollState* st = ctx.memory().get<ScrollState>(id);
  return st ? st->content : 0;
}

// Sizes the view from the last pass's content height, lays the body out shifted up by the offset,
// then measures it and draws the bar. Changes of the offset made by the bar come after the body
// and so show in the next pass, which is why they request a repaint.
Response ScrollArea::show(Ui& ui, const Body& body) const {
  Context& ctx = ui.ctx();
  const ScrollLook& look = ui.style().scroll;
  ScrollState& st = ctx.memory().get_or<ScrollState>(id);
  Rect avail = ui.available_rect();
  // Shrinks to short content: with a maximum of 200, content of 120 gives 120 and content of 500
  // gives 200. Before a first measurement the maximum is used, or the available height if that is
  // infinite.
  float h = std::min(max_height, st.content > 0 ? st.content : max_height);
  if (!std::isfinite(h)) h = avail.height();
  Rect outer = Rect::from_min_size(avail.min, {avail.width(), h});
  Response r = ui.interact(outer, id, Sense::hover());
  // The wheel goes to the area under the pointer on the topmost layer: an
  // open popup list over this area takes it, and a modal dialog keeps it
  // from what lies behind.
  if (r.hovered && ctx.scroll_delta().y != 0) {
    st.offset -= ctx.scroll_delta().y;
    ctx.consume_scroll();
    ctx.request_repaint("scrolled");
  }
  // Clamped in every pass, so the view moves back when the content shrinks. The inner max keeps
  // the upper bound from falling below 0, which `std::clamp` does not allow.
  st.offset = std::clamp(st.offset, 0.0f, std::max(0.0f, st.content - h));
  // Whether the last pass overflowed decides the bar; a solid bar narrows
  // the content, which only makes it taller, so the choice is stable.
  const bool bar_shown = st.content > h + 0.5f;
  const float gutter = bar_shown && !look.floating ? look.bar_width + look.bar_inner_margin + look.bar_outer_margin : 0;
  // The height is unlimited so that the body can report its full length; the clip below hides what
  // lies outside the view.
  Rect inner = Rect::from_min_size({outer.min.x, outer.min.y - st.offset},
                                   {std::max(0.0f, outer.width() - gutter), std::numeric_limits<float>::infinity()});
  Ui child = ui.child(inner, Layout::top_down());
  child.set_clip_rect(ui.clip_rect().intersect(outer));
  body(child);
  float content = child.min_rect().height() >= 0 ? child.min_rect().max.y - inner.min.y : 0;
  if (std::abs(content - st.content) > 0.01f) {
    st.content = content;
    ctx.request_repaint("scroll content resized");
  }
  // Both passes must overflow: the last one reserved the bar's column, and this one makes `span`
  // positive for the divisions below.
  if (bar_shown && content > h + 0.5f) {
    const float x1 = outer.max.x - look.bar_outer_margin;
    const Rect track{{x1 - look.bar_width, outer.min.y}, {x1, outer.max.y}};
    // The handle's share of the track equals the view's share of the content: a view of 200 on
    // 1000 gives 40. Content of 5000 would give 8, raised to the minimum of 12, but never beyond
    // the track.
    const float length = std::min(h, std::max(look.handle_min_length, h * h / content));
    const float travel = h - length;
    const float span = content - h;
    // Maps the offset range onto the handle's travel. In the example of 200 on 1000, travel is 160
    // and span 800, so an offset of 400 puts the handle 80 below the top. `offset_for` is the
    // inverse.
    auto handle_at = [&](float offset) {
      float top = outer.min.y + (span > 0 ? offset / span : 0) * travel;
      return Rect{{track.min.x, top}, {track.max.x, top + length}};
    };
    // Registered after the body, so a floating bar takes the pointer before the content under it.
    Response bar = ui.interact(track, id.with("scroll-bar"), Sense{false, true, false});
    auto offset_for = [&](float handle_top) { return travel > 0 ? (handle_top - outer.min.y) / travel * span : 0.0f; };
    if (ctx.pointer_pressed() && ctx.press_pos() && track.contains(*ctx.press_pos()) && (bar.is_pressed || bar.hovered)) {
      // A press on the handle keeps where it was taken; a press on the track
      // brings the handle's middle under the pointer.
      const Rect handle = handle_at(st.offset);
      const float y = ctx.press_pos()->y;
      st.grab = handle.contains(*ctx.press_pos()) ? (y - handle.min.y) / length : 0.5f;
      st.offset = std::clamp(offset_for(y - st.grab * length), 0.0f, span);
      ctx.request_repaint("scroll bar pressed");
    }
    if ((bar.dragged || bar.is_pressed) && ctx.pointer_pos()) {
      // Computed from the pointer's position rather than added up from movements, so the handle
      // returns to the same grip after the pointer has gone past an end.
      st.offset = std::clamp(offset_for(ctx.pointer_pos()->y - st.grab * length), 0.0f, span);
      ctx.request_repaint("scroll bar dragged");
    }
    // Indexes the opacity arrays: 2 interacted, 1 active, 0 dormant.
    const std::size_t state = bar.hovered || bar.is_pressed || bar.dragged ? 2 : r.contains_pointer ? 1 : 0;
    const Color32 fg = ui.visuals().widgets.inactive.fg_stroke.color;
    Painter painter = ui.painter().with_clip_rect(ui.clip_rect().intersect(outer));
    if (look.track_opacity[state] > 0) painter.rect_filled(track, Rounding::same(look.bar_width / 2), fg.gamma_multiply(look.track_opacity[state]));
    if (look.handle_opacity[state] > 0)
      painter.rect_filled(handle_at(st.offset), Rounding::same(look.bar_width / 2), fg.gamma_multiply(look.handle_opacity[state]));
  }
  // The parent advances by the view's height, not the content's; content wider than the view still
  // widens the used space.
  Rect used{outer.min, {std::max(outer.max.x, child.min_rect().max.x), outer.max.y}};
  ui.advance_cursor_after_rect(used);
  return r;
}

}  // namespace gui
