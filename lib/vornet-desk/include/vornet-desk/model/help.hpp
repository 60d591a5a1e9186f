#pragma once
// What the explore overlays and the model help card share: key caps,
// secondary text, the six gesture glyphs, and the geometry of both cards.
#include <vornet-widgets/l10n.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/ui.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vornet::ui::model {

namespace help_glyphs {
inline constexpr gui::Vec2 kCanvas{52, 44};
inline constexpr int kCount = 6;
// One stroke of a glyph in canvas units: an open path (cubic curves already
// flattened) or a circle outline.
struct Circle {
  gui::Vec2 centre;
  float radius = 0;
};
using Stroke = std::variant<std::vector<gui::Vec2>, Circle>;
// The strokes of glyph `glyph` (0 … 5) placed at `origin` and scaled by
// `scale`, in drawing order; nothing for an unknown glyph.
std::vector<Stroke> strokes(int glyph, gui::Vec2 origin, float scale);
float stroke_width(float scale);
void paint_scaled(const gui::Painter& painter, int glyph, gui::Color32 colour, gui::Vec2 origin, float scale);
}  // namespace help_glyphs

namespace help {
// The theme colours the help drawings use.
struct Colours {
  gui::Color32 glyph, secondary, outline, accent, band;
  static Colours of(const Palette& p) { return {p.text, p.muted_text, p.divider, p.accent, p.highlight}; }
};
inline constexpr gui::FontId kKeyFont{12};
float keycap_width(gui::Context& ctx, std::string_view text);
gui::Response keycap(gui::Ui& ui, std::string_view text, const Colours& colours, float opacity = 1);
gui::Response secondary(gui::Ui& ui, const MessageId& id);

// The model help card's width for view `v`, its bottom line `bottom` and the
// compass rectangle, before the 480-point limit is applied.
float card_width(gui::Rect v, float bottom, std::optional<gui::Rect> compass);
inline constexpr float kMinCardWidth = 480;
inline constexpr float kMaxCardWidth = 640;
inline constexpr double kSettleSeconds = 4;
}  // namespace help

namespace explore_keys {
struct KeyFace {
  enum class Kind : std::uint8_t { Text, Message, Blank } kind = Kind::Blank;
  std::string_view value;
  static KeyFace text(std::string_view t) { return {Kind::Text, t}; }
  static KeyFace message(std::string_view id) { return {Kind::Message, id}; }
};
struct Row {
  KeyFace face;
  std::optional<std::string_view> label;
};
std::string face_text(gui::Context& ctx, const KeyFace& face);
}  // namespace explore_keys

namespace explore_help {
// The hint card's width in a view `view_width` points wide.
inline float hint_width(float view_width) { return std::max(std::min(view_width, 272.0f) - 32, 0.0f); }
// Takes the first plain, non-repeated press of `key` out of this frame's input.
bool pressed(gui::Context& ctx, gui::Key key);
inline constexpr double kChipDimAfter = 1.5;
inline constexpr float kChipDimmed = 0.35f;
}  // namespace explore_help

}  // namespace vornet::ui::model
