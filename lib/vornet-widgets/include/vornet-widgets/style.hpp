#pragma once
// The viewer's look: one palette in a light and a dark variant, the themed
// toolkit styles made from it, the per-frame theme and scale, and the title,
// heading and emphasis text styles.
#include <gui/ui.hpp>
#include <vornet-widgets/l10n.hpp>

namespace vornet::ui {

struct Palette {
  gui::Color32 field, canvas, pressed, panel, window, text, muted_text, divider, accent, accent_hovered, accent_pressed,
      on_accent, highlight, highlight_hovered, disabled_text, warning, danger, backdrop, popup_shadow, window_shadow, amber,
      amber_strong;
  static const Palette LIGHT;
  static const Palette DARK;
  static const Palette& of(bool dark) { return dark ? DARK : LIGHT; }
  static const Palette& of(const gui::Ui& ui) { return of(ui.visuals().dark_mode); }
  static const Palette& of(const gui::Context& ctx) { return of(ctx.style().visuals.dark_mode); }
};

// Text with its font, the rich text value of the title functions.
struct StyledText {
  std::string text;
  gui::FontId font;
};

namespace style {
void configure(gui::Style& style, const Palette& p);
void install(gui::Context& ctx, gui::Theme theme);
StyledText group_title(std::string text);
StyledText dialog_title(std::string text);
StyledText emphasis(std::string text);
gui::Response styled_label(gui::Ui& ui, const StyledText& t);
gui::Response group_heading(gui::Ui& ui, const MessageId& m);
gui::Response section_heading(gui::Ui& ui, std::string_view text);
// The solid scroll bars of the settings pages and the home lists: a 6-point
// bar in its own column, shown only while the pointer is over its area.
gui::ScrollLook solid_scroll_bars();
}  // namespace style

enum class ThemePreference : std::uint8_t { Light, Dark, System };

// The part of the settings the theme applies.
struct AppearanceSettings {
  std::uint16_t interface_scale = 100;  // percent
  ThemePreference theme = ThemePreference::System;
};

namespace theme {
void apply(gui::Context& ctx, const AppearanceSettings& settings, bool system_dark);
}

}  // namespace vornet::ui
