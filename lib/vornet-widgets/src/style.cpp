// Palette values, the themed styles and the per-frame theme.
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <cmath>
#include <limits>

namespace vornet::ui {

using gui::Color32;

// Holds the light and dark colours and turns them into toolkit styles. style::install() picks a
// palette and has configure() write it into the context's style for one theme, while
// theme::apply() chooses which theme is active and sets the zoom. The two are separate: installing
// does not switch themes, and switching does not rewrite styles, so a theme needs its style
// installed before it can show these colours. The heading helpers pair text with a font and hand
// it to the toolkit's label.
const Palette Palette::LIGHT = {
    Color32::hex(0xeef1f6), Color32::hex(0xf3f3f6), Color32::hex(0xc3e6ea), Color32::hex(0xffffff), Color32::hex(0xf6f8fb),
    Color32::hex(0x212b35), Color32::hex(0x565f6a), Color32::hex(0xced5df), Color32::hex(0x036e78), Color32::hex(0x056973),
    Color32::hex(0x08636d), Color32::hex(0xffffff), Color32::hex(0xd8f3f7), Color32::hex(0xc7e8ed), Color32::hex(0x9ba0a4),
    Color32::hex(0x8c4b05), Color32::hex(0xb52618), Color32{5, 7, 9, 82},      Color32{2, 3, 3, 36},   Color32{2, 4, 5, 51},
    Color32::hex(0xf2b705), Color32::hex(0xb58300)};

// Colours are matched to fields by position, as in LIGHT. A field added to or moved within Palette
// needs the same change at the same place in both lists, or later colours shift to the wrong role.
const Palette Palette::DARK = {
    Color32::hex(0x181c20), Color32::hex(0x2d3135), Color32::hex(0x15585e), Color32::hex(0x282a2d), Color32::hex(0x31353a),
    Color32::hex(0xedf4ff), Color32::hex(0xb8c2cf), Color32::hex(0x495159), Color32::hex(0x82d3de), Color32::hex(0x8bd6e1),
    Color32::hex(0x93d8e3), Color32::hex(0x17202a), Color32::hex(0x004046), Color32::hex(0x0a4c52), Color32::hex(0x81858c),
    Color32::hex(0xffcaa2), Color32::hex(0xffb4a8), Color32{0, 0, 0, 128},     Color32{0, 0, 0, 82},   Color32{0, 0, 0, 102},
    Color32::hex(0xf5c84c), Color32::hex(0xe3b23c)};

namespace style {

// Writes into an existing style, and whatever is not assigned here keeps its earlier value. Every
// colour comes from p, so running it again with another palette replaces all the colours it set
// before.
void configure(gui::Style& s, const Palette& p) {
  using gui::FontFamily;
  using gui::TextStyle;
  s.text_styles[std::size_t(TextStyle::Small)] = {12, FontFamily::Proportional};
  s.text_styles[std::size_t(TextStyle::Body)] = {14, FontFamily::Proportional};
  s.text_styles[std::size_t(TextStyle::Button)] = {14, FontFamily::Proportional};
  s.text_styles[std::size_t(TextStyle::Heading)] = {20, FontFamily::Proportional};
  auto& sp = s.spacing;
  sp.item_spacing = {8, 8};
  sp.button_padding = {12, 6};
  sp.interact_size.y = 32;
  sp.window_margin = gui::Margin::same(24);
  sp.menu_margin = gui::Margin::same(4);
  auto& v = s.visuals;
  auto& w = v.widgets;
  for (auto* st : {&w.noninteractive, &w.inactive, &w.hovered, &w.active, &w.open}) st->rounding = gui::Rounding::same(6);
  v.window_rounding = gui::Rounding::same(12);
  v.menu_rounding = gui::Rounding::same(10);
  v.override_text_color.reset();
  v.weak_text_color = p.muted_text;
  // Where only .color is assigned, the stroke width already in the style is kept; the inactive and
  // open borders set both.
  w.noninteractive.bg_stroke.color = p.divider;
  w.noninteractive.fg_stroke.color = p.text;
  w.inactive.bg_fill = p.field;
  w.inactive.weak_bg_fill = p.panel;
  w.inactive.bg_stroke = {1, p.muted_text};
  w.inactive.fg_stroke.color = p.text;
  w.hovered.bg_fill = p.highlight;
  w.hovered.weak_bg_fill = p.highlight;
  w.hovered.bg_stroke.color = p.accent;
  w.hovered.fg_stroke.color = p.text;
  w.active.bg_fill = p.pressed;
  w.active.weak_bg_fill = p.pressed;
  w.active.fg_stroke.color = p.text;
  w.open.bg_fill = p.highlight;
  w.open.weak_bg_fill = p.panel;
  w.open.bg_stroke = {1, p.accent};
  w.open.fg_stroke.color = p.text;
  v.selection.bg_fill = p.highlight;
  v.selection.stroke = {2, p.accent};
  v.hyperlink_color = p.accent;
  v.faint_bg_color = p.highlight;
  v.extreme_bg_color = p.field;
  v.warn_fg_color = p.warning;
  v.error_fg_color = p.danger;
  v.window_fill = p.window;
  v.panel_fill = p.panel;
  v.window_stroke = {1, p.divider};
  v.window_shadow = {{0, 16}, 40, 0, p.window_shadow};
  v.popup_shadow = {{0, 6}, 20, 0, p.popup_shadow};
}

// Touches only the style stored for the given theme, so both themes need their own call.
void install(gui::Context& ctx, gui::Theme theme) {
  configure(ctx.style_of(theme), theme == gui::Theme::Dark ? Palette::DARK : Palette::LIGHT);
}

StyledText group_title(std::string text) { return {std::move(text), {16, gui::FontFamily::Semibold}}; }
StyledText dialog_title(std::string text) { return {std::move(text), {20, gui::FontFamily::Semibold}}; }
StyledText emphasis(std::string text) { return {std::move(text), {14, gui::FontFamily::Semibold}}; }

gui::Response styled_label(gui::Ui& ui, const StyledText& t) { return gui::label(ui, t.text, std::nullopt, t.font); }

gui::Response group_heading(gui::Ui& ui, const MessageId& m) { return styled_label(ui, group_title(message(ui.ctx(), m))); }

gui::Response section_heading(gui::Ui& ui, std::string_view text) {
  gui::Response r = styled_label(ui, group_title(std::string(text)));
  // Tops the normal item gap up to 8. A spacing of 5 adds 3, while 8 or more adds nothing because
  // the negative difference is cut to 0.
  float extra = std::max(0.0f, 8 - ui.style().spacing.item_spacing.y);
  // Snaps to steps of 1/32, so 2.99 becomes 96/32 = 3.
  extra = std::round(extra * 32) / 32;
  if (extra > 0) ui.add_space(extra);
  return r;
}

gui::ScrollLook solid_scroll_bars() {
  gui::ScrollLook look;
  look.floating = false;
  look.bar_width = 6;
  look.handle_min_length = 12;
  look.bar_inner_margin = 4;
  look.bar_outer_margin = 0;
  look.track_opacity = {0, 0.4f, 0.7f};
  look.handle_opacity = {0, 0.6f, 1};
  return look;
}

}  // namespace style

namespace theme {

// Cheap to call every frame: zoom and theme are set only when they differ from the context's
// current values. interface_scale is a percentage, so 125 gives a zoom of 1.25.
void apply(gui::Context& ctx, const AppearanceSettings& settings, bool system_dark) {
  float zoom = float(settings.interface_scale) / 100.0f;
  if (std::abs(ctx.zoom_factor() - zoom) > std::numeric_limits<float>::epsilon()) ctx.set_zoom_factor(zoom);
  // An explicit dark or light preference wins; any other value follows system_dark.
  gui::Theme wanted = settings.theme == ThemePreference::Dark    ? gui::Theme::Dark
                      : settings.theme == ThemePreference::Light ? gui::Theme::Light
                      : system_dark                              ? gui::Theme::Dark
                                                                 : gui::Theme::Light;
  // Returning here keeps the repaint request to real changes. Without it, each call would ask for
  // another frame, and calling this per frame would keep the interface redrawing.
  if (ctx.theme() == wanted) return;
  ctx.set_theme(wanted);
  ctx.request_repaint("theme changed");
}

}  // namespace theme

}  // namespace vornet::ui
