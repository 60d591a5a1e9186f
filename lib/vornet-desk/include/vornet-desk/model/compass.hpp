#pragma once
// The viewing compass's geometry and drawing: its size per style, where each
// dock puts it, the dock nearest to a dropped compass, the heading text and
// the painter of the four styles.
#include <vornet-widgets/style.hpp>

#include <gui/ui.hpp>

#include <optional>
#include <string>

#include "vornet-app/settings.hpp"

namespace vornet::ui::compass {

using app::settings::CompassDock;
using app::settings::CompassStyle;

struct Shape {
  gui::Vec2 size;
  float radius = 0;
};
Shape shape_of(CompassStyle style);

// The compass rectangle in `dock` of view `v`; the upper left dock keeps 8
// points below the inspection prompt when one is shown.
gui::Rect docked(CompassDock dock, gui::Rect v, gui::Vec2 size, std::optional<gui::Rect> prompt);
// The dock whose quarter of the view holds `centre` (the middle counts as right and lower).
CompassDock nearest(gui::Rect v, gui::Vec2 centre);

// The eighth of the circle a bearing lies in, 0 = north .. 7 = north-west.
int sector(double bearing);
// "045° NE", "000° N" for 359.6; "—" without a bearing.
std::string caption(gui::Context& ctx, std::optional<double> bearing);
// Three digits and the degree sign: "045°".
std::string degrees(double bearing);

void paint(const gui::Painter& painter, gui::Context& ctx, gui::Rect rect, CompassStyle style,
           std::optional<double> bearing, const Palette& palette);

// The 29-point outline of a rounded rectangle (dock targets).
std::vector<gui::Vec2> rounded_outline(gui::Rect r, float radius);

}  // namespace vornet::ui::compass
