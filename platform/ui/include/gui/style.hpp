#pragma once
// The toolkit's style: text styles, spacing and visuals per theme. The
// widget kit overwrites the values it cares about; the rest are these defaults.
#include <gui/text.hpp>

#include <array>
#include <optional>

namespace gui {

enum class Theme : std::uint8_t { Light, Dark };
enum class TextStyle : std::uint8_t { Small, Body, Button, Heading, Monospace };

struct WidgetVisuals {
  Color32 bg_fill;       // check boxes, sliders, inputs
  Color32 weak_bg_fill;  // buttons
  Stroke bg_stroke;      // outline
  Rounding rounding;
  Stroke fg_stroke;      // text and icons
  float expansion = 0;
};

struct WidgetStates {
  WidgetVisuals noninteractive, inactive, hovered, active, open;
};

struct Visuals {
  bool dark_mode = false;
  std::optional<Color32> override_text_color;
  Color32 weak_text_color;
  WidgetStates widgets;
  struct { Color32 bg_fill; Stroke stroke; } selection;
  Color32 hyperlink_color, faint_bg_color, extreme_bg_color, code_bg_color, warn_fg_color, error_fg_color;
  Color32 window_fill, panel_fill;
  Rounding window_rounding, menu_rounding;
  Stroke window_stroke;
  Shadow window_shadow, popup_shadow;
  bool indent_has_left_vline = true;
  float disabled_alpha = 0.5f;
  Color32 text_color() const { return override_text_color.value_or(widgets.noninteractive.fg_stroke.color); }
};

struct Spacing {
  Vec2 item_spacing{8, 3};
  Vec2 button_padding{4, 1};
  Vec2 interact_size{40, 18};  // minimum size of interactive widgets
  Margin window_margin = Margin::same(6);
  Margin menu_margin = Margin::same(6);
  float indent = 18;
  float icon_width = 14, icon_width_inner = 8, icon_spacing = 4;
  float slider_width = 100, slider_rail_height = 8;
  float combo_height = 200;
  float text_edit_width = 280;
  float scroll_bar_width = 8;
};

struct Interaction {
  double tooltip_delay = 0.5;
  double tooltip_grace_time = 0.2;
  bool show_tooltips_only_when_still = true;
};

// Vertical scroll bars. A floating bar is drawn over the content's right
// edge; a solid bar takes its own column beside the content, so controls at
// the right edge stay clear of it. Opacities apply to the foreground colour:
// dormant (the pointer is elsewhere), active (over the scroll area) and
// interacted (over the bar or dragging it).
struct ScrollLook {
  bool floating = false;
  float bar_width = 6;
  float handle_min_length = 12;
  float bar_inner_margin = 4;  // between the content and the bar
  float bar_outer_margin = 0;  // between the bar and the area's edge
  std::array<float, 3> track_opacity{0, 0, 0};
  std::array<float, 3> handle_opacity{0.5f, 0.6f, 1};
};

enum class HandleShape : std::uint8_t { Circle, Rect };

struct SliderLook {
  float rail_height = 8;
  HandleShape handle = HandleShape::Circle;
  bool trailing_fill = false;
  std::optional<Color32> rail_color, fill_color;
};

struct Style {
  std::array<FontId, 5> text_styles{};
  Spacing spacing;
  Visuals visuals;
  Interaction interaction;
  SliderLook slider;
  ScrollLook scroll;
  FontId font(TextStyle s) const { return text_styles[std::size_t(s)]; }
  static Style light();
  static Style dark();
};

}  // namespace gui
