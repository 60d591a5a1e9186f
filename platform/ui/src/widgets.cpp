// Labels, selectable rows, check boxes, combo boxes.
#include <gui/widgets.hpp>

namespace gui {

const WidgetVisuals& visuals_for(const Ui& ui, const Response& r, bool open) {
  const auto& w = ui.visuals().widgets;
  if (!r.enabled || !r.sense.interactive()) return w.noninteractive;
  if (r.is_pressed || r.dragged) return w.active;
  if (r.hovered) return w.hovered;
  if (open) return w.open;
  return w.inactive;
}

Response label(Ui& ui, std::string_view text, std::optional<Color32> color, std::optional<FontId> font) {
  LayoutJob job;
  job.text = std::string(text);
  job.font = font.value_or(ui.style().font(TextStyle::Body));
  job.color = color.value_or(ui.visuals().text_color());
  float w = ui.available_width();
  if (ui.layout().dir == Direction::TopDown && std::isfinite(w) && w > 0) job.wrap_width = w;
  auto g = ui.ctx().fonts().layout(job);
  Response r = ui.allocate(g->size, Sense::hover());
  ui.painter().galley(r.rect.min, g);
  ui.describe(r, {Role::Label, std::string(text)});
  return r;
}

void separator(Ui& ui) {
  Rect avail = ui.available_rect();
  bool vertical = ui.layout().dir != Direction::TopDown;
  Rect r = ui.allocate_space(vertical ? Vec2{1, ui.style().spacing.interact_size.y} : Vec2{avail.width(), 1});
  Stroke s = ui.visuals().widgets.noninteractive.bg_stroke;
  if (vertical) ui.painter().line_segment({r.center().x, r.min.y}, {r.center().x, r.max.y}, s);
  else ui.painter().line_segment({r.min.x, r.center().y}, {r.max.x, r.center().y}, s);
}

Response selectable_label(Ui& ui, Id id, bool selected, std::string_view text, float min_width) {
  const Spacing& sp = ui.style().spacing;
  auto g = ui.ctx().fonts().layout_line(text, ui.style().font(TextStyle::Button), ui.visuals().text_color());
  Vec2 size{std::max(min_width, g->size.x + 2 * sp.button_padding.x), std::max(g->size.y + 2 * sp.button_padding.y, sp.interact_size.y)};
  Response r = ui.allocate_with_id(id, size, Sense::click_());
  ui.describe(r, {Role::ListItem, std::string(text), "", true, selected});
  const WidgetVisuals& v = visuals_for(ui, r);
  Painter p = ui.painter();
  // The row with keyboard focus shows as hovered, so that a list walked
  // with Tab shows where the keyboard is.
  if (selected || r.hovered || r.is_pressed || r.has_focus) {
    Color32 fill = selected ? ui.visuals().selection.bg_fill : v.weak_bg_fill;
    Stroke stroke = selected ? ui.visuals().selection.stroke : v.bg_stroke;
    p.rect(r.rect, v.rounding, fill, stroke);
  }
  p.galley({r.rect.min.x + sp.button_padding.x, r.rect.center().y - g->size.y / 2}, g, v.fg_stroke.color);
  return r;
}

Response Checkbox::show(Ui& ui) const {
  const Spacing& sp = ui.style().spacing;
  std::shared_ptr<const Galley> g;
  Vec2 size{sp.icon_width, sp.icon_width};
  if (!text.empty()) {
    g = ui.ctx().fonts().layout_line(text, ui.style().font(TextStyle::Button), ui.visuals().text_color());
    size = {sp.icon_width + sp.icon_spacing + g->size.x, std::max({sp.icon_width, g->size.y, sp.interact_size.y})};
  }
  Response r = ui.allocate(size, Sense::click_());
  if (r.clicked && checked) {
    *checked = !*checked;
    r.mark_changed();
  }
  ui.describe(r, {Role::CheckBox, text, "", true, checked && *checked});
  const WidgetVisuals& v = visuals_for(ui, r);
  Painter p = ui.painter();
  Rect box = Rect::from_min_size({r.rect.min.x, r.rect.center().y - sp.icon_width / 2}, {sp.icon_width, sp.icon_width});
  p.rect(box.expand(v.expansion * 0), v.rounding, v.bg_fill, v.bg_stroke);
  if (checked && *checked) {
    Rect in = Rect::from_center_size(box.center(), {sp.icon_width_inner, sp.icon_width_inner});
    p.line({{in.min.x, in.center().y}, {in.center().x, in.max.y}, {in.max.x, in.min.y}}, v.fg_stroke);
  }
  if (g) p.galley({box.max.x + sp.icon_spacing, r.rect.center().y - g->size.y / 2}, g, ui.visuals().text_color());
  return r;
}

Response ComboBox::show(Ui& ui, const Body& body) const {
  Context& ctx = ui.ctx();
  const Spacing& sp = ui.style().spacing;
  Id pid = popup_id(id);
  bool open = ctx.is_popup_open(pid);
  auto g = ctx.fonts().layout_line(selected_text, ui.style().font(TextStyle::Button), ui.visuals().text_color());
  float icon_w = sp.icon_width;
  // The box grows with its text up to the room its column has; a longer
  // text is cut with an ellipsis rather than pushing past the column.
  const float chrome = 2 * sp.button_padding.x + sp.icon_spacing + icon_w;
  const float room = ui.available_width();
  float fit = g->size.x + chrome;
  if (std::isfinite(room) && room > 0) fit = std::min(fit, room);
  Vec2 size{std::max(width, fit), std::max(g->size.y + 2 * sp.button_padding.y, sp.interact_size.y)};
  if (g->size.x + chrome > size.x) {
    LayoutJob job;
    job.text = selected_text;
    job.font = ui.style().font(TextStyle::Button);
    job.color = ui.visuals().text_color();
    job.wrap_width = std::max(1.0f, size.x - chrome);
    job.max_rows = 1;
    job.break_anywhere = true;
    g = ctx.fonts().layout(job);
  }
  Response r = ui.allocate_with_id(id, size, Sense::click_());
  if (r.clicked) {
    ctx.toggle_popup(pid);
    open = ctx.is_popup_open(pid);
    ctx.request_repaint("combo toggled");
  }
  ui.describe(r, {Role::ComboBox, "", selected_text, true, std::nullopt, open});
  const WidgetVisuals& v = visuals_for(ui, r, open);
  Painter p = ui.painter();
  p.rect(r.rect, v.rounding, v.weak_bg_fill, v.bg_stroke);
  Rect text_clip{r.rect.min, {r.rect.max.x - icon_w - sp.icon_spacing, r.rect.max.y}};
  p.with_clip_rect(text_clip).galley({r.rect.min.x + sp.button_padding.x, r.rect.center().y - g->size.y / 2}, g, v.fg_stroke.color);
  Rect icon_rect = Rect::from_center_size({r.rect.max.x - sp.button_padding.x - icon_w / 2, r.rect.center().y}, {icon_w, icon_w});
  if (icon) icon(ui, icon_rect, v, open);

  if (open) {
    ctx.open_popup(pid);
    Style style = ui.style();
    // The list opens below the box, or above it when it fits only there or
    // there is more room above; either way it is cut to the room on its side
    // and scrolls, so it neither leaves the window nor covers the box (a
    // list over the box would take the very release that opened it).
    constexpr float kGap = 4;
    const Rect screen = ctx.screen_rect();
    const float chrome = style.spacing.menu_margin.sum().y + 2 * style.visuals.window_stroke.width;
    const float below = std::max(0.0f, screen.max.y - (r.rect.max.y + kGap) - chrome);
    const float above = std::max(0.0f, (r.rect.min.y - kGap) - screen.min.y - chrome);
    const float known = ScrollArea::content_height(ctx, pid.with("scroll"));
    const float wanted = std::min(max_height, known > 0 ? known : max_height);
    const bool upward = wanted > below && above > below;
    Area area{pid, {r.rect.min.x, r.rect.max.y + kGap}, Align2::LeftTop, Order::Foreground, std::nullopt, std::nullopt, std::nullopt};
    if (upward) {
      area.pos = {r.rect.min.x, r.rect.min.y - kGap};
      area.pivot = Align2::LeftBottom;
    }
    const float list_height = std::max(1.0f, std::min(max_height, upward ? above : below));
    Response ar = area.show(ctx, [&](Ui& pu) {
      pu.style() = style;
      pu.set_access_parent(pid);
      Frame::menu(style).show(pu, [&](Ui& inner) {
        inner.set_min_height(0);
        // Room for the widest row and, should the list scroll, its bar.
        const ScrollLook& bar = style.scroll;
        const float rows = popup_width > 0 ? popup_width + bar.bar_width + bar.bar_inner_margin + bar.bar_outer_margin : 0;
        inner.set_width(std::max({0.0f, r.rect.width() - style.spacing.menu_margin.sum().x, rows}));
        ScrollArea{pid.with("scroll"), list_height}.show(inner, body);
      });
    });
    // The release that opened the list belongs to the box, even where the
    // list's first pass (placed before its size is known) lies over it.
    bool released_inside = !r.clicked && ctx.pointer_released() && ctx.pointer_pos() && ar.rect.contains(*ctx.pointer_pos());
    bool pressed_outside = ctx.pointer_pressed() && ctx.press_pos() && !ar.rect.contains(*ctx.press_pos()) &&
                           !r.rect.contains(*ctx.press_pos());
    if (released_inside || pressed_outside || ctx.key_pressed(Key::Escape)) {
      ctx.close_popup();
      ctx.request_repaint("popup closed");
    }
  }
  return r;
}

}  // namespace gui
