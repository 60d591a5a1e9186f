// The toolkit's default styles for the light and the dark theme.
#include <gui/style.hpp>

namespace gui {

namespace {

// What both themes have in common. The sizes are matched to text styles by position, so their
// order must follow the declaration of text_styles.
Style base() {
  Style s;
  s.text_styles = {FontId{9}, FontId{12.5f}, FontId{12.5f}, FontId{18}, FontId{12}};
  return s;
}

// Gives every widget state the same corner radius of 2. The initialiser is positional and depends
// on the field order of WidgetVisuals.
WidgetVisuals wv(Color32 bg, Color32 weak, Stroke bg_stroke, Stroke fg, float expansion) {
  return {bg, weak, bg_stroke, Rounding::same(2), fg, expansion};
}

}  // namespace

// Sets the same fields as light(), so a field added to one theme needs a value in the other too;
// otherwise it keeps the default that base() leaves.
Style Style::dark() {
  Style s = base();
  Visuals& v = s.visuals;
  v.dark_mode = true;
  v.widgets.noninteractive = wv(Color32::hex(0x1b1b1b), Color32::hex(0x1b1b1b), {1, Color32::hex(0x3c3c3c)}, {1, Color32::hex(0x8c8c8c)}, 0);
  // The empty stroke means no border at rest; hovering and pressing bring one in and also grow the
  // widget by 1.
  v.widgets.inactive = wv(Color32::hex(0x3c3c3c), Color32::hex(0x3c3c3c), {}, {1, Color32::hex(0xb4b4b4)}, 0);
  v.widgets.hovered = wv(Color32::hex(0x464646), Color32::hex(0x464646), {1, Color32::hex(0x969696)}, {1.5f, Color32::hex(0xf0f0f0)}, 1);
  v.widgets.active = wv(Color32::hex(0x373737), Color32::hex(0x373737), {1, Color32::white()}, {2, Color32::white()}, 1);
  // The only state here whose two background colours differ.
  v.widgets.open = wv(Color32::hex(0x1b1b1b), Color32::hex(0x2d2d2d), {1, Color32::hex(0x3c3c3c)}, {1, Color32::hex(0xd2d2d2)}, 0);
  v.weak_text_color = Color32::hex(0x7a7a7a);
  v.selection = {Color32::hex(0x005c80), {1, Color32::hex(0xc0deff)}};
  v.hyperlink_color = Color32::hex(0x5aaaff);
  v.faint_bg_color = Color32::hex(0x0a0a0a);
  v.extreme_bg_color = Color32::hex(0x0a0a0a);
  v.code_bg_color = Color32::hex(0x404040);
  v.warn_fg_color = Color32::hex(0xffa500);
  v.error_fg_color = Color32::hex(0xff0000);
  // Window, panel and non-interactive widgets share one fill, and the window border repeats the
  // non-interactive one. Change them together, or labels and frames will stand out from the
  // surface behind them.
  v.window_fill = Color32::hex(0x1b1b1b);
  v.panel_fill = Color32::hex(0x1b1b1b);
  v.window_rounding = Rounding::same(6);
  v.menu_rounding = Rounding::same(6);
  v.window_stroke = {1, Color32::hex(0x3c3c3c)};
  // Black at alpha 96 of 255, about 38 percent. The offset pushes the shadow right and down,
  // further for windows than for popups.
  v.window_shadow = {{10, 20}, 15, 0, Color32{0, 0, 0, 96}};
  v.popup_shadow = {{6, 10}, 8, 0, Color32{0, 0, 0, 96}};
  return s;
}

// Starts from base() again rather than from dark(), so nothing of the dark palette carries over.
Style Style::light() {
  Style s = base();
  Visuals& v = s.visuals;
  v.dark_mode = false;
  v.widgets.noninteractive = wv(Color32::hex(0xf8f8f8), Color32::hex(0xf8f8f8), {1, Color32::hex(0xbebebe)}, {1, Color32::hex(0x505050)}, 0);
  v.widgets.inactive = wv(Color32::hex(0xe6e6e6), Color32::hex(0xe6e6e6), {}, {1, Color32::hex(0x3c3c3c)}, 0);
  // Backgrounds darken step by step from inactive through hovered to active, while in the dark
  // theme hovering brightens and pressing darkens.
  v.widgets.hovered = wv(Color32::hex(0xdcdcdc), Color32::hex(0xdcdcdc), {1, Color32::hex(0x696969)}, {1.5f, Color32::black()}, 1);
  v.widgets.active = wv(Color32::hex(0xa5a5a5), Color32::hex(0xa5a5a5), {1, Color32::black()}, {2, Color32::black()}, 1);
  v.widgets.open = wv(Color32::hex(0xdcdcdc), Color32::hex(0xdcdcdc), {1, Color32::hex(0xa0a0a0)}, {1, Color32::black()}, 0);
  v.weak_text_color = Color32::hex(0x8c8c8c);
  v.selection = {Color32::hex(0x90d1ff), {1, Color32::hex(0x00538b)}};
  v.hyperlink_color = Color32::hex(0x009bff);
  // Faint and extreme backgrounds differ here; in the dark theme they are the same colour.
  v.faint_bg_color = Color32::hex(0xf5f5f5);
  v.extreme_bg_color = Color32::white();
  v.code_bg_color = Color32::hex(0xe6e6e6);
  v.warn_fg_color = Color32::hex(0xff6400);
  v.error_fg_color = Color32::hex(0xff0000);
  v.window_fill = Color32::hex(0xf8f8f8);
  v.panel_fill = Color32::hex(0xf8f8f8);
  v.window_rounding = Rounding::same(6);
  v.menu_rounding = Rounding::same(6);
  v.window_stroke = {1, Color32::hex(0xbebebe)};
  // Same geometry as in the dark theme, but alpha 25, about 10 percent, as black shows much more
  // strongly on a light surface.
  v.window_shadow = {{10, 20}, 15, 0, Color32{0, 0, 0, 25}};
  v.popup_shadow = {{6, 10}, 8, 0, Color32{0, 0, 0, 25}};
  return s;
}

}  // namespace gui
