// Push buttons, list rows, check boxes, text fields and menu rows.
#include <vornet-widgets/button.hpp>

#include <gui/widgets.hpp>

namespace vornet::ui {

namespace form_controls {

// Pressed is tested before hovered, so a widget that reports both is drawn as pressed. The
// painters for buttons, named check boxes, tabs, split buttons and calendar days get their pointer
// state from here, so changing this order changes them all.
Pointer pointer_of(const gui::Response& r) {
  if (r.is_pressed) return Pointer::Pressed;
  if (r.hovered) return Pointer::Hovered;
  return Pointer::Idle;
}

namespace button {

// Returns outline width, outline colour, fill and text colour, in that order. Disabled is settled
// first, so neither tone nor pointer can affect a disabled button; a selected one keeps a 1 point
// outline. Button::ui passes its icon_only flag as plain.
ButtonLook paint(const Palette& p, ButtonTone tone, ButtonState s, bool plain) {
  if (!s.enabled) return {s.selected ? 1.0f : 0.0f, s.selected ? p.disabled_text : gui::Color32{}, p.field, p.disabled_text};
  // Tones numbered 2 and above share the last branch, so a new tone added at the end gets that
  // look until it has a branch of its own.
  int t = std::min(int(tone), 2);
  Pointer ptr = s.pointer;
  if (t == 0) {
    gui::Color32 fill = ptr == Pointer::Idle ? p.accent : ptr == Pointer::Hovered ? p.accent_hovered : p.accent_pressed;
    return {0, {}, fill, p.on_accent};
  }
  if (t == 1) {
    // A selected toggle keeps the accent outline, tint and text at rest.
    if (s.selected) {
      gui::Color32 fill = ptr == Pointer::Idle ? p.highlight : ptr == Pointer::Hovered ? p.highlight_hovered : p.pressed;
      return {1, p.accent, fill, p.accent};
    }
    if (ptr == Pointer::Idle) return {1, p.muted_text, p.panel, p.text};
    return {1, p.accent, ptr == Pointer::Hovered ? p.highlight : p.pressed, p.text};
  }
  // A plain button in this tone gets width 0 and a transparent outline colour, so hover, press and
  // selection show through the fill alone.
  float w = plain ? 0.0f : 1.0f;
  if (!s.selected) {
    if (ptr == Pointer::Idle) return {0, {}, {}, p.text};
    return {w, plain ? gui::Color32{} : p.accent, ptr == Pointer::Hovered ? p.highlight : p.pressed, p.text};
  }
  gui::Color32 fill = ptr == Pointer::Idle ? p.highlight : ptr == Pointer::Hovered ? p.highlight_hovered : p.pressed;
  return {w, plain ? gui::Color32{} : p.accent, fill, plain ? p.text : p.accent};
}

// The text is laid out before space is allocated because the width depends on it. An icon-only
// button skips layout, keeps the 32 by 32 size and leaves the galley null, which the painting code
// below tests for. Its label still reaches accessibility and the tooltip.
gui::Response Button::ui(gui::Ui& ui) const {
  const Palette& p = Palette::of(ui);
  const bool has_icon = icon != Icon::None;
  gui::Context& ctx = ui.ctx();
  std::shared_ptr<const gui::Galley> g;
  gui::Vec2 size{32, 32};
  if (!icon_only) {
    gui::LayoutJob job;
    job.text = label;
    job.font = ui.style().font(gui::TextStyle::Button);
    if (truncate) {
      // 24 is the 12 point padding on both sides and 28 is the 20 point icon plus an 8 point gap.
      // With 200 available and an icon the text may take 148. The floor of 1 keeps the wrap width
      // positive in a very narrow parent.
      job.wrap_width = std::max(1.0f, ui.available_width() - 24 - (has_icon ? 28.0f : 0.0f));
      job.max_rows = 1;
      job.break_anywhere = true;
    }
    g = ctx.fonts().layout(job);
    // The same 24 and 28 are added back here, so a 60 point label with an icon gives a width of
    // 112 unless min_width is larger. Change these amounts together with the ones in the
    // truncation branch, or truncated text stops fitting.
    size = {std::max(min_width, g->size.x + 24 + (has_icon ? 28.0f : 0.0f)), 32};
  }
  gui::Response r = id ? ui.allocate_with_id(*id, size, gui::Sense::click_()) : ui.allocate(size, gui::Sense::click_());
  // Having a value in selected makes this a toggle, even when that value is false; only an empty
  // optional gives a plain button role.
  gui::AccessInfo info{selected ? gui::Role::ToggleButton : gui::Role::Button, label};
  info.selected = selected;
  ui.describe(r, info);
  ButtonLook look = paint(p, tone, {r.enabled, selected.value_or(false), pointer_of(r)}, icon_only);
  // The danger colour replaces outline colour and text after the tone is resolved, while fill and
  // outline width stay as they were. A look with width 0 therefore shows danger in its text and
  // icon only. Disabled buttons keep the palette's disabled colours.
  if (danger && r.enabled) {
    look.stroke = p.danger;
    look.text = p.danger;
  }
  gui::Painter painter = ui.painter();
  painter.set_opacity(1);  // the disabled look comes from the palette
  if (painter.is_visible()) {
    painter.rect(r.rect, gui::Rounding::same(6), look.fill, {look.stroke_width, look.stroke}, gui::StrokeKind::Inside);
    if (icon_only && r.enabled && selected.value_or(false))
      painter.rect_filled(gui::Rect::from_min_size({r.rect.min.x, r.rect.center().y - 8}, {3, 16}), gui::Rounding::same(1), p.accent);
    // An icon without text advances by 20 with no gap, so it lands centred: in a 32 point button
    // it starts at 16 - 10 = 6. With a 60 point label and an icon in a 112 point button the
    // content starts at 56 - 44 = 12 and the text at 40.
    float icon_adv = icon_only ? 20.0f : has_icon ? 28.0f : 0.0f;
    float text_w = g ? g->size.x : 0;
    float start = r.rect.center().x - (text_w + icon_adv) / 2;
    // Content wider than the button keeps its left padding and overflows to the right, where the
    // clip below cuts it, so the beginning of the label stays readable.
    if (!icon_only) start = std::max(start, r.rect.min.x + 12);
    if (has_icon) icons::paint_sized(painter, icon, look.text, start, r.rect.center().y - 10, 20);
    if (g) {
      gui::Painter clipped = painter.with_clip_rect(r.rect.shrink(2));
      clipped.galley({start + (has_icon ? 28.0f : 0.0f), r.rect.center().y - g->size.y / 2}, g, look.text);
    }
    if (focus::visible(r)) focus::paint_ring(painter, r.rect);
  }
  // Nothing on screen spells out an icon-only button, so its label is offered as the tooltip.
  if (icon_only) tooltip::kestrin_tooltip(r, label);
  return r;
}

}  // namespace button

namespace list_row {

// Draws only; the caller has already allocated the row and worked out its state. An unselected
// idle row paints no background, so whatever lies behind it shows through.
void paint(gui::Ui& ui, gui::Rect rect, RowState state) {
  const Palette& p = Palette::of(ui);
  gui::Painter painter = ui.painter();
  auto rd = gui::Rounding::same(6);
  if (!state.selected) {
    if (state.pointer == Pointer::Hovered) painter.rect_filled(rect, rd, p.highlight);
    if (state.pointer == Pointer::Pressed) painter.rect_filled(rect, rd, p.pressed);
  } else {
    gui::Color32 fill = state.pointer == Pointer::Idle ? p.highlight : state.pointer == Pointer::Hovered ? p.highlight_hovered : p.pressed;
    painter.rect_filled(rect, rd, fill);
    // The bar is inset 8 points at top and bottom, which makes it 16 points tall in a 32 point
    // row.
    painter.rect_filled({{rect.min.x, rect.min.y + 8}, {rect.min.x + 3, rect.max.y - 8}}, rd, p.accent);
  }
  if (state.focused) {
    // The ring reaches 4 points outside the row, so the first row or a full-width row would lose
    // part of it at the clip edge. The clip grows by 5 to the left, right and top; the bottom edge
    // stays where it was. A new painter on the same layer carries the wider clip.
    gui::Rect clip = painter.clip_rect();
    clip = {{clip.min.x - 5, clip.min.y - 5}, {clip.max.x + 5, clip.max.y}};
    gui::Painter ring(&ui.ctx(), painter.layer(), clip);
    ring.rect_stroke(rect.expand(4), rd, {2, p.accent}, gui::StrokeKind::Inside);
  }
}

}  // namespace list_row

namespace checkbox {

// Restyles the toolkit's own check box inside a scope, so the spacing and colours set here do not
// leak to later widgets in the parent.
gui::Response checkbox_text(gui::Ui& ui, bool& checked, std::string_view text) {
  const Palette& p = Palette::of(ui);
  gui::Response r = ui.scope([&](gui::Ui& s) {
    auto& sp = s.spacing();
    sp.icon_width = 18;
    sp.icon_width_inner = 10;
    auto& w = s.style().visuals.widgets;
    // The three interaction states get identical values, so the box keeps its colours while the
    // pointer passes over or presses it.
    for (auto* st : {&w.inactive, &w.hovered, &w.active}) {
      st->rounding = gui::Rounding::same(4);
      st->bg_fill = checked ? p.accent : p.panel;
      st->bg_stroke = {1, checked ? p.accent : p.muted_text};
      st->fg_stroke = {2, checked ? p.on_accent : p.text};
    }
    s.style().visuals.override_text_color = p.text;
    return gui::Checkbox{&checked, std::string(text)}.show(s);
  });
  if (focus::visible(r)) focus::paint_ring(ui.painter(), r.rect);
  return r;
}

// Draws the box without visible text; the name goes only into the accessibility info. The toggle
// comes before describing and painting, so both use the new value in the same pass as the click,
// and mark_changed lets the caller see the edit.
gui::Response checkbox_named(gui::Ui& ui, bool& checked, std::string_view name) {
  const Palette& p = Palette::of(ui);
  const float side = 18, inner = 10;
  gui::Response r = ui.allocate({side, side}, gui::Sense::click_());
  if (r.clicked) {
    checked = !checked;
    r.mark_changed();
  }
  ui.describe(r, {gui::Role::CheckBox, std::string(name), "", true, checked});
  const Pointer pointer = pointer_of(r);
  const gui::Color32 fill = checked ? (pointer == Pointer::Idle ? p.accent : p.accent_hovered) : p.panel;
  gui::Painter painter = ui.painter();
  painter.rect(r.rect, gui::Rounding::same(4), ui.is_enabled() ? fill : p.field,
               {1, checked ? p.accent : (pointer == Pointer::Idle ? p.muted_text : p.text)});
  if (checked) {
    const gui::Rect in = gui::Rect::from_center_size(r.rect.center(), {inner, inner});
    // The tick runs left, bottom, upper right inside the inner square. For a box at the origin the
    // points are (4, 9), (9, 14) and (14, 4).
    painter.line({{in.min.x, in.center().y}, {in.center().x, in.max.y}, {in.max.x, in.min.y}}, {2, p.on_accent});
  }
  if (focus::visible(r)) focus::paint_ring(painter, r.rect);
  return r;
}

}  // namespace checkbox

namespace text {

// Edits go straight into the caller's string, since text is a pointer. The danger outline is set
// on the inactive state only, and the scope ends these overrides when the field is done.
gui::Response TextField::show(gui::Ui& ui, float width) const {
  const Palette& p = Palette::of(ui);
  return ui.scope([&](gui::Ui& s) {
    s.style().visuals.extreme_bg_color = p.panel;
    if (invalid) s.style().visuals.widgets.inactive.bg_stroke = {1, p.danger};
    gui::TextEdit te;
    te.text = text;
    te.hint = hint.value_or("");
    te.id = id;
    te.char_limit = char_limit;
    te.margin = {12, 12, 0, 0};
    te.size = {width, 32};
    te.text_color = p.muted_text;
    return te.show(s);
  });
}

}  // namespace text

}  // namespace form_controls

namespace menu {

// The scope limits set_enabled to this row. The caller supplies the width, and the returned
// response is what it checks for a click.
gui::Response row_text(gui::Ui& ui, std::string_view text, const RowOptions& o, bool highlighted) {
  const Palette& p = Palette::of(ui);
  return ui.scope([&](gui::Ui& s) {
    s.set_enabled(o.enabled);
    gui::Response r = s.allocate({o.width, 36}, gui::Sense::click_());
    gui::AccessInfo info{gui::Role::MenuItem, std::string(text)};
    info.selected = o.checked;
    s.describe(r, info);
    if (highlighted) r.request_focus();
    gui::Painter painter = s.painter();
    if (r.is_pressed) painter.rect_filled(r.rect, gui::Rounding::same(6), p.pressed);
    else if (r.hovered) painter.rect_filled(r.rect, gui::Rounding::same(6), p.highlight);
    if (r.has_focus) painter.rect_stroke(r.rect.shrink(3), gui::Rounding::same(4), s.visuals().selection.stroke, gui::StrokeKind::Middle);
    gui::Color32 c = p.text;
    float cy = r.rect.center().y;
    if (o.icon != Icon::None) icons::paint_sized(painter, o.icon, c, r.rect.min.x + 8, cy - 10, 20);
    // The 16 point check at offset 10 and the 20 point icon at offset 8 are both centred 18 points
    // from the left edge. The label starts at 36 whether or not either is drawn, so labels line up
    // down the menu.
    if (o.checked) icons::paint_sized(painter, Icon::Check, p.accent, r.rect.min.x + 10, cy - 8, 16);
    float trailing_w = 0;
    if (!o.trailing.empty()) {
      auto tg = s.ctx().fonts().layout_line(o.trailing, {12}, c);
      // Kept because the label's wrap width depends on it; the trailing text has to be measured
      // first.
      trailing_w = tg->size.x;
      painter.galley({r.rect.max.x - 12 - tg->size.x, cy - tg->size.y / 2}, tg);
    }
    gui::LayoutJob job;
    job.text = std::string(text);
    job.font = s.style().font(gui::TextStyle::Body);
    job.color = c;
    // Takes off the 36 point icon column, the 12 point right padding, a 16 point gap and the
    // trailing text. A row of 200 with 40 points of trailing text leaves 96 for the label.
    job.wrap_width = std::max(1.0f, o.width - 36 - 12 - 16 - trailing_w);
    job.max_rows = 1;
    job.break_anywhere = true;
    auto g = s.ctx().fonts().layout(job);
    painter.galley({r.rect.min.x + 36, cy - g->size.y / 2}, g);
    // The label above may have been cut to one row, so the uncut text is passed on here.
    tooltip::kestrin_full_value(r, text, 14);
    return r;
  });
}

}  // namespace menu

}  // namespace vornet::ui
