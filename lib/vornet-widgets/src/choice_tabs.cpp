// Reset button, choice box, segmented tabs and the split button.
#include <vornet-widgets/choice.hpp>
#include <vornet-widgets/reset.hpp>
#include <vornet-widgets/split_button.hpp>
#include <vornet-widgets/tabs.hpp>

namespace vornet::ui {

namespace preference_controls {

// The tip doubles as the button's label, so Button::ui describes the icon-only button with it and
// passes it to kestrin_tooltip. The disabled variant then receives the same text. Disabling
// happens inside the scope and ends with it.
gui::Response reset_button(gui::Ui& ui, bool enabled, const std::string& tip) {
  return ui.scope([&](gui::Ui& s) {
    s.set_enabled(enabled);
    form_controls::button::Button b{tip, std::nullopt, 0, true};
    b.tone = form_controls::ButtonTone::Quiet;
    b.icon = Icon::CircularArrowAlt;
    gui::Response r = b.ui(s);
    tooltip::kestrin_disabled_tooltip(r, tip);
    return r;
  });
}

}  // namespace preference_controls

namespace form_controls {

namespace choice {

// The labels are used only to measure the popup; the rows themselves are drawn by the list
// callback. Both must describe the same choices, or the popup width will not match its contents.
gui::Response closed_box(gui::Ui& ui, gui::Id salt, const std::string& text, float width, const gui::Body& list,
                         const std::vector<std::string_view>& labels) {
  return ui.scope([&](gui::Ui& s) {
    s.spacing().interact_size.y = 32;
    bool dark = s.visuals().dark_mode;
    s.style().visuals.widgets.inactive.bg_stroke = {1, dark ? gui::Color32::rgb(184, 194, 207) : gui::Color32::rgb(86, 95, 106)};
    gui::ComboBox box{s.id().with(salt), text, width, 400};
    box.icon = icons::chevron;
    // A row is its label between the button padding on both sides.
    for (std::string_view label : labels) {
      auto g = s.ctx().fonts().layout_line(label, s.style().font(gui::TextStyle::Button), s.visuals().text_color());
      // The width only grows. With 8 points of button padding a 180 point label needs 196, and a
      // shorter label after it changes nothing.
      box.popup_width = std::max(box.popup_width, g->size.x + 2 * s.style().spacing.button_padding.x);
    }
    return box.show(s, list);
  });
}

// The position, not the label, separates the row ids, so two choices with equal text remain
// distinct. Only the click is reported; changing the selection is up to the caller.
bool row(gui::Ui& ui, std::size_t position, const std::string& label, bool selected) {
  return ui.push_id(gui::Id{position + 1}, [&](gui::Ui& s) {
    return gui::selectable_label(s, s.make_id("row"), selected, label, s.available_width()).clicked;
  });
}

void separator_row(gui::Ui& ui) { gui::separator(ui); }

}  // namespace choice

// Returns the index of the enabled tab clicked in this pass, or nothing. The selected flags are
// read and never changed here, and a click on the tab that is already selected is reported like
// any other.
std::optional<std::size_t> tab_row(gui::Ui& ui, const std::vector<TabLook>& tabs) {
  const Palette& p = Palette::of(ui);
  std::optional<std::size_t> activated;
  gui::Rect avail = ui.available_rect();
  const float row_w = avail.width();
  // A right-to-left parent is followed; any other direction, vertical ones included, becomes left
  // to right.
  gui::Layout layout{ui.layout().dir == gui::Direction::RightToLeft ? gui::Direction::RightToLeft : gui::Direction::LeftToRight,
                     gui::CrossAlign::Center, true};
  // Tabs are identified by their position under the row's own scope.
  const gui::Id scope = ui.next_auto_id();
  ui.child_at(gui::Rect{avail.min, {avail.max.x, avail.min.y + 32}}, layout, [&](gui::Ui& outer) {
    outer.push_id(scope, [&](gui::Ui& row) {
    row.style().spacing.interact_size.y = 32;
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      const TabLook& t = tabs[i];
      gui::LayoutJob job;
      job.text = t.label;
      job.font = {14, gui::FontFamily::Proportional};
      job.color = t.enabled ? p.text : p.disabled_text;
      job.wrap_width = std::max(0.0f, row_w - 24);
      job.max_rows = 1;
      job.break_anywhere = true;
      auto g = row.ctx().fonts().layout(job);
      // A tab is its label plus 12 points on each side and is never wider than the row: in a row
      // of 100 the label gets at most 76. An empty label counts as 0 and leaves a 24 point tab.
      float label_w = t.label.empty() ? 0 : std::min(g->size.x, std::max(0.0f, row_w - 24));
      gui::Rect rect = row.allocate_space({label_w + 24, 32});
      // Going through the context lets each tab have its own enabled flag, combined with that of
      // the row, without a scope per tab. The id comes from the index, so reordering tabs moves
      // interaction state such as focus to a different tab.
      gui::Response r = row.ctx().interact(row.layer(), row.clip_rect(), rect, row.make_id(std::uint64_t(i)), gui::Sense::click_(),
                                           t.enabled && row.is_enabled());
      gui::AccessInfo info{gui::Role::Tab, t.label};
      info.enabled = t.enabled;
      info.selected = t.selected;
      row.describe(r, info);
      gui::Painter painter = row.painter();
      // Disabled tabs get no background, but the underline further down is still drawn for a
      // disabled tab that is selected.
      if (t.enabled) {
        Pointer ptr = pointer_of(r);
        gui::Color32 fill;
        if (ptr == Pointer::Pressed) fill = p.pressed;
        else if (ptr == Pointer::Hovered) fill = t.selected ? p.highlight_hovered : p.highlight;
        else if (t.selected) fill = p.highlight;
        if (!fill.is_transparent()) painter.rect_filled(r.rect, gui::Rounding::same(6), fill);
      }
      if (!t.label.empty() && label_w > 0)
        painter.with_clip_rect(r.rect).galley({r.rect.min.x + 12, r.rect.center().y - g->size.y / 2}, g);
      if (focus::visible(r)) focus::paint_ring(painter, r.rect);
      // The line is inset 12 points at both ends to match the label, so a tab of 84 points gets a
      // 60 point line. At 24 points or less the two ends would meet or cross.
      if (t.selected && r.rect.width() > 24)
        painter.line_segment({r.rect.min.x + 12, r.rect.max.y - 2}, {r.rect.max.x - 12, r.rect.max.y - 2}, {3, p.accent});
      if (t.enabled && r.clicked) activated = i;
    }
    });
  });
  return activated;
}

namespace split_button {

namespace {

// Colours for one half of the split button. A stroke width of 0 means no outline, which the
// divider and outline code test for.
struct Fill {
  gui::Color32 fill;
  float stroke_w = 0;
  gui::Color32 stroke;
  gui::Color32 text;
};

// Called once for each half with that half's own pointer state, so hovering one leaves the fill of
// the other alone. Disabled wins over tone, and tones numbered 2 and above share the default case.
Fill look(const Palette& p, ButtonTone tone, bool enabled, Pointer ptr) {
  if (!enabled) return {p.field, 0, {}, p.disabled_text};
  switch (std::min(int(tone), 2)) {
    case 0: return {ptr == Pointer::Idle ? p.accent : ptr == Pointer::Hovered ? p.accent_hovered : p.accent_pressed, 0, {}, p.on_accent};
    case 1:
      if (ptr == Pointer::Idle) return {p.panel, 1, p.muted_text, p.text};
      return {ptr == Pointer::Hovered ? p.highlight : p.pressed, 1, p.accent, p.text};
    default:
      if (ptr == Pointer::Idle) return {{}, 0, {}, p.text};
      return {ptr == Pointer::Hovered ? p.highlight : p.pressed, 1, p.accent, p.text};
  }
}

}  // namespace

// Both halves are interacted and described first, then painted, and the menu runs last. The result
// is collected in out, where a clicked menu item replaces a primary click.
SplitOutcome SplitButton::show(gui::Ui& ui) const {
  const Palette& p = Palette::of(ui);
  gui::Context& ctx = ui.ctx();
  std::string text = message(ctx, label);
  // The width comes from min_width, not from the label, and longer text is clipped. The floor of
  // 64 leaves 32 points for the main part beside the 32 point chevron.
  gui::Rect R = ui.allocate_space({std::max(min_width, 64.0f), 32});
  ui.interact(R, id.with("split"), gui::Sense::hover());
  // With one item or none there is nothing to choose between, so the main part takes the whole
  // rectangle and cr is never filled in. Code that uses cr or C has to stay behind this flag.
  const bool has_menu = items.size() >= 2;
  gui::Rect P = R, C;
  if (has_menu) {
    P.max.x = R.max.x - 32;
    C = {{P.max.x, R.min.y}, R.max};
  }
  gui::Id menu_id = id.with("menu");
  gui::Response pr, cr;
  ui.scope([&](gui::Ui& s) {
    s.set_enabled(enabled);
    pr = s.interact(P, id, gui::Sense::click_());
    s.describe(pr, {gui::Role::Button, text});
    if (has_menu) {
      cr = s.interact(C, menu_id, gui::Sense::click_());
      gui::AccessInfo info{gui::Role::ComboBox, message(ctx, menu_label)};
      // The popup id must be derived exactly as it is further down, or the expanded state would
      // describe a different popup.
      info.expanded = ctx.is_popup_open(menu_id.with("popup"));
      s.describe(cr, info);
    }
  });
  Fill pf = look(p, tone, enabled, pointer_of(pr));
  gui::Painter painter = ui.painter();
  painter.set_opacity(1);
  auto six = 6.0f;
  painter.rect_filled(P, has_menu ? gui::Rounding{six, 0, six, 0} : gui::Rounding::same(six), pf.fill);
  if (has_menu) {
    Fill cf = look(p, tone, enabled, pointer_of(cr));
    painter.rect_filled(C, gui::Rounding{0, six, 0, six}, cf.fill);
    // An enabled primary button has no outline to borrow a colour from, so its divider is the
    // accent moved 35 percent towards the text colour. Otherwise the outline colour is used, and
    // without an outline no divider is drawn.
    gui::Color32 divider = enabled && tone == ButtonTone::Primary ? p.accent.lerp_to(p.text, 0.35f) : (pf.stroke_w > 0 ? pf.stroke : gui::Color32{});
    if (!divider.is_transparent()) painter.line_segment({C.min.x, C.min.y}, {C.min.x, C.max.y}, {1, divider});
    gui::Color32 chev = !enabled ? p.disabled_text : tone == ButtonTone::Primary ? p.on_accent : p.text;
    icons::paint_sized(painter, Icon::ChevronDown, chev, C.center().x - 8, C.center().y - 8, 16);
  }
  // One outline surrounds both halves and is painted after their fills so that neither covers it.
  // It follows the state of the main part, not the chevron's.
  if (pf.stroke_w > 0) painter.rect_stroke(R, gui::Rounding::same(6), {pf.stroke_w, pf.stroke}, gui::StrokeKind::Inside);
  auto g = ctx.fonts().layout_line(text, {14}, pf.text);
  // Centres the 28 point icon column and the text together, but never starts closer than 12 points
  // to the left edge. A 60 point label in a 168 point main part starts at 84 - 44 = 40.
  float x = std::max(P.center().x - (g->size.x + 28) / 2, R.min.x + 12);
  if (icon != Icon::None) icons::paint_sized(painter, icon, pf.text, x, R.center().y - 10, 20);
  painter.with_clip_rect(P.shrink(2)).galley({x + 28, R.center().y - g->size.y / 2}, g);
  if (focus::visible(pr)) focus::paint_ring(painter, {R.min, {P.max.x, R.max.y}});
  if (has_menu && focus::visible(cr)) focus::paint_ring(painter, C);

  SplitOutcome out;
  if (pr.clicked) out.kind = SplitOutcome::Kind::Primary;
  if (has_menu) {
    tooltip::kestrin_tooltip(cr, message(ctx, menu_label));
    gui::Id popup = menu_id.with("popup");
    bool opened_now = false;
    if (cr.clicked) {
      ctx.toggle_popup(popup);
      // Remembers that this very click opened the menu. The click ends with a pointer release,
      // which the closing test below would otherwise take as a reason to close it in the same
      // pass.
      opened_now = ctx.is_popup_open(popup);
      ctx.request_repaint("menu toggled");
    }
    if (ctx.is_popup_open(popup)) {
      ctx.open_popup(popup);
      float width = std::max(R.width(), 200.0f);
      // Anchored by its top right corner 4 points below the chevron, so a menu wider than the
      // button extends to the left.
      gui::Area area{popup, {C.max.x, C.max.y + 4}, gui::Align2::RightTop, gui::Order::Foreground};
      gui::Frame frame{gui::Margin::same(4), gui::Rounding::same(10), ui.visuals().popup_shadow, ui.visuals().window_fill,
                       ui.visuals().window_stroke};
      // The area is created from the context and not from this Ui, so the local style is copied
      // and handed over for the menu to match.
      gui::Style style = ui.style();
      area.show(ctx, [&](gui::Ui& au) {
        au.style() = style;
        au.set_access_parent(popup);
        frame.show(au, [&](gui::Ui& in) {
          in.spacing().item_spacing.y = 0;
          for (std::size_t i = 0; i < items.size(); ++i) {
            gui::Response rr = in.push_id(gui::Id{i + 1}, [&](gui::Ui& s) {
              return menu::row_text(s, items[i].label, {"", width, Icon::None, true, items[i].checked}, false);
            });
            if (rr.clicked) out = {SplitOutcome::Kind::Item, i};
          }
        });
      });
      // A release anywhere closes the menu, inside it as well. The rows have already run by now,
      // so a clicked item is in out before the popup goes.
      bool any_click = ctx.pointer_released() && !opened_now;
      if (any_click || ctx.key_pressed(gui::Key::Escape) || out.kind == SplitOutcome::Kind::Item) {
        ctx.close_popup();
        ctx.request_repaint("menu closed");
      }
    }
  }
  // A disabled button reports the default outcome whatever was gathered above.
  if (!enabled) return {};
  return out;
}

}  // namespace split_button

}  // namespace form_controls

}  // namespace vornet::ui
