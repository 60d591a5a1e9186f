#pragma once
// One line of text cut with an ellipsis to a width, optionally offering the
// whole text as a tooltip when it was cut (titles, the status line).
#include <gui/ui.hpp>

#include <string_view>
#include <utility>

namespace vornet::ui::kit {

struct Line {
  gui::Response response;
  bool elided = false;
};

// Allocates `width` × `height` and draws `text` left-aligned, vertically
// centred; with `full_value` the cut text is offered whole at that size.
Line line_label(gui::Ui& ui, std::string_view text, gui::FontId font, gui::Color32 color, float width, float height,
                float full_value = 0);

// Paints `text` on one line cut with an ellipsis to `width`, its left edge at
// `left` and vertically centred on `centre_y`; returns whether it was cut.
bool paint_line(const gui::Painter& painter, gui::Vec2 left_centre, std::string_view text, gui::FontId font,
                gui::Color32 color, float width);
// Paints `text` wrapped to `width` in at most `rows` rows from `top_left`;
// returns whether it was cut and the height it took.
std::pair<bool, float> paint_wrapped(const gui::Painter& painter, gui::Vec2 top_left, std::string_view text,
                                     gui::FontId font, gui::Color32 color, float width, std::uint32_t rows);

// Vertical space so that `gap` points separate two items under the style's spacing.
void gap(gui::Ui& ui, float gap);

}  // namespace vornet::ui::kit
