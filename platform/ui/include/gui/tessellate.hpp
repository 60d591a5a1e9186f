#pragma once
// Shapes to anti-aliased triangles in physical pixels. Consecutive shapes that
// share a clip rectangle and a texture go into one mesh.
#include <gui/shape.hpp>
#include <gui/text.hpp>

#include <vector>

namespace gui {

std::vector<ClippedPrimitive> tessellate(const std::vector<ClippedShape>& shapes, float pixels_per_point, Fonts& fonts);

// Points of a rounded rectangle's outline, clockwise from the top-left corner.
void rounded_rect_path(std::vector<Vec2>& out, Rect r, Rounding rounding, float pixels_per_point);

}  // namespace gui
