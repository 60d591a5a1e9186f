// The loupe and the lens of the measuring tool.
#include <vornet-desk/measure/lens.hpp>
#include <vornet-desk/measure/overlay.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vornet::ui::measure {

namespace vm = view::measure;

namespace lens_detail {
constexpr gui::Color32 kShadow{0, 0, 0, 40};
constexpr gui::Color32 kBackdrop{42, 47, 53, 255};
constexpr gui::Color32 kGrid{45, 45, 45, 90};
constexpr gui::Color32 kRim{0, 0, 0, 60};
constexpr gui::Color32 kLensWhite = gui::Color32::white();
// Side of one magnified raster pixel in points. The rim radii (60 for 15 cells, 44 for 11) and the
// 8 by 8 cell rectangles are written out to match it, so they must change together.
constexpr float kCell = 8;

// Maps raster points onto the glass. Offsets are counted in cells from `origin`, which sits at the
// centre, and at() turns them into screen positions.
struct Lens {
  const gui::Painter& painter;
  gui::Vec2 centre;
  vm::RasterPoint origin;

  gui::Vec2 at(double x, double y) const { return centre + gui::Vec2{float(x), float(y)} * kCell; }
  std::pair<double, double> rel(vm::RasterPoint p) const {
    // Converted to double before the subtraction, so a point left of or above the origin gives a
    // negative offset.
    return {double(p.column) - double(origin.column), double(p.row) - double(origin.row)};
  }
  // The part of a segment inside the lens circle, or none.
  std::optional<std::pair<gui::Vec2, gui::Vec2>> clip(std::pair<double, double> a, std::pair<double, double> b) const {
    const double vx = b.first - a.first, vy = b.second - a.second, l = std::hypot(vx, vy);
    // A segment with no usable length has no direction, and dividing by that length below would
    // spoil the result.
    if (!std::isfinite(a.first) || !std::isfinite(a.second) || !std::isfinite(l) || l <= 2.220446049250313e-16)
      return std::nullopt;
    const double gx = vx / l, gy = vy / l;
    // The signed distance from the centre to the line through the segment; at 5.5 cells, half of
    // the 11 shown, the line no longer enters the circle.
    const double h = a.first * gy - a.second * gx;
    if (std::fabs(h) >= 5.5) return std::nullopt;
    // Here w is half the chord, with 30.25 as 5.5 squared, and s is the position of `a` along the
    // line, measured from the point nearest the centre.
    const double w = std::sqrt(30.25 - h * h), s = a.first * gx + a.second * gy;
    // The chord is cut to the segment's own extent, as distances from `a`. From (-10, 0) to (10,
    // 0), s is -10 and w is 5.5, so the part from 4.5 to 15.5 remains, which is -5.5 to 5.5 across
    // the glass.
    const double e0 = std::max(-s - w, 0.0), e1 = std::min(w - s, l);
    if (!(e1 > e0)) return std::nullopt;
    return std::pair{at(a.first + e0 * gx, a.second + e0 * gy), at(a.first + e1 * gx, a.second + e1 * gy)};
  }
  void outline(const std::vector<vm::RasterPoint>& pts, bool closed, float width) const {
    const std::size_t n = pts.size();
    // Three open points give two segments, three closed ones give three, the last back to the
    // first. A single point gives none.
    for (std::size_t i = 0; i + 1 < n + (closed ? 1 : 0) && n > 1; ++i) {
      if (auto seg = clip(rel(pts[i]), rel(pts[(i + 1) % n]))) {
        painter.line_segment(seg->first, seg->second, {width + 3, kLensWhite});
        painter.line_segment(seg->first, seg->second, {width, colours::kAccent});
      }
    }
    for (const auto& p : pts) {
      auto [x, y] = rel(p);
      // The limit is half a cell inside the rim, so a whole handle fits: 40 points out plus its
      // radius and half its stroke stays under 44.
      if (std::hypot(x, y) <= 5.0) painter.circle(at(x, y), 3, colours::kAccent, {1.5f, kLensWhite});
    }
  }
};

gui::Painter lens_painter(gui::Context& ctx, gui::Rect canvas) {
  return gui::Painter(&ctx, magnifier_layer(), canvas);
}

void aim_cell(const gui::Painter& painter, gui::Rect c) {
  painter.rect_stroke(c, {}, {1, kLensWhite}, gui::StrokeKind::Outside);
  painter.rect_stroke(c, {}, {2, colours::kAccent}, gui::StrokeKind::Inside);
}
}  // namespace lens_detail

namespace ld = lens_detail;

namespace magnifier {
// Returns the square around the round glass, from whose corner the callers place the aimed cell.
// Without a texture just the shadow and the grid are drawn.
gui::Rect specimen(const gui::Painter& painter, int cells, std::optional<gui::TextureId> texture, gui::Vec2 centre) {
  const float half = float(cells) * ld::kCell / 2;
  const gui::Rect s{centre - gui::Vec2{half, half}, centre + gui::Vec2{half, half}};
  painter.circle(centre + gui::Vec2{0, 3}, half + 2, ld::kShadow, {});
  if (texture) {
    painter.circle(centre, half, ld::kBackdrop, {});
    // The glass is round: white under the patch (where it has no pixels), and
    // the patch in strips one point high, each cut at the circle.
    painter.circle(centre, half, gui::Color32::white(), {});
    for (float y = -half; y < half; y += 1) {
      // Half the chord at the middle of the strip. With half = 44 the top strip has mid = -43.5,
      // so m is about 6.6.
      const float mid = y + 0.5f, m = std::sqrt(std::max(half * half - mid * mid, 0.0f));
      if (m <= 0) continue;
      // The texture is cut by the same share as the strip, so the patch keeps its proportions;
      // that top strip takes u from about 0.425 to 0.575.
      const float u0 = 0.5f - m / (2 * half), u1 = 0.5f + m / (2 * half);
      const float v0 = (y + half) / (2 * half), v1 = (y + 1 + half) / (2 * half);
      painter.add(gui::ImageShape{{{centre.x - m, centre.y + y}, {centre.x + m, centre.y + y + 1}}, *texture, {{u0, v0}, {u1, v1}}});
    }
  }
  for (int i = 1; i < cells; ++i) {
    // Grid lines end at the circle too, by the same chord rule.
    const float l = ld::kCell * float(i) - half, m = std::sqrt(std::max(half * half - l * l, 0.0f));
    painter.line_segment({centre.x + l, centre.y - m}, {centre.x + l, centre.y + m}, {1, ld::kGrid});
    painter.line_segment({centre.x - m, centre.y + l}, {centre.x + m, centre.y + l}, {1, ld::kGrid});
  }
  return s;
}

void paint(gui::Context& ctx, gui::Rect canvas, gui::TextureId texture, std::pair<int, int> offset, gui::Vec2 pointer) {
  const gui::Painter painter = ld::lens_painter(ctx, canvas);
  // The loupe sits up and left of the pointer, and each axis flips by itself when the circle would
  // cross the canvas edge. With the edge at 0 and the pointer at x = 100, the centre of 16 is less
  // than 60, so it moves to 184.
  gui::Vec2 c = pointer - gui::Vec2{84, 84};
  if (c.x - 60 < canvas.min.x) c.x = pointer.x + 84;
  if (c.y - 60 < canvas.min.y) c.y = pointer.y + 84;
  const gui::Rect s = specimen(painter, 15, texture, c);
  // An offset of (0, 0) is the middle cell, index 7 of 0 to 14; beyond 7 cells either way there is
  // no mark.
  const int col = offset.first + 7, row = offset.second + 7;
  if (col >= 0 && col <= 14 && row >= 0 && row <= 14) {
    const gui::Rect cell = gui::Rect::from_min_size(s.min + gui::Vec2{float(col), float(row)} * ld::kCell, {8, 8});
    const gui::Vec2 mid = cell.center();
    const gui::Stroke st{1.5f, colours::kAccent};
    painter.line_segment({cell.min.x, mid.y}, {cell.min.x - 16, mid.y}, st);
    painter.line_segment({cell.max.x, mid.y}, {cell.max.x + 16, mid.y}, st);
    painter.line_segment({mid.x, cell.min.y}, {mid.x, cell.min.y - 16}, st);
    painter.line_segment({mid.x, cell.max.y}, {mid.x, cell.max.y + 16}, st);
    ld::aim_cell(painter, cell);
  }
  // Drawn last, so the rim covers the stepped ends of the strips.
  painter.circle(c, 60, {}, {3, ld::kLensWhite});
  painter.circle(c, 61.5f, {}, {1, ld::kRim});
}
}  // namespace magnifier

namespace cursor {
void paint(gui::Context& ctx, gui::Rect canvas, const std::optional<Patch>& patch, const LensData& data, gui::Vec2 pointer) {
  const gui::Painter painter = ld::lens_painter(ctx, canvas);
  const vm::RasterPoint aimed = aimed_point(data.aim);
  // The patch may be centred on another point than the one aimed at, so the drawing follows the
  // patch's origin and the aimed cell moves off the middle instead.
  const vm::RasterPoint origin = patch ? patch->origin : aimed;
  const gui::Rect s = magnifier::specimen(painter, 11, patch ? patch->texture : std::nullopt, pointer);
  const ld::Lens lens{painter, pointer, origin};
  if (data.sheet) {
    const auto selected = data.sheet->selection ? std::optional(data.sheet->selection->measurement) : std::nullopt;
    for (std::size_t i = 0; i < data.sheet->measurements.size(); ++i) {
      const auto& m = data.sheet->measurements[i];
      lens.outline(m.points, m.closed, selected == i ? 3.0f : 2.0f);
    }
    if (const auto& draft = data.sheet->unfinished) {
      lens.outline(draft->points, false, 2);
      if (!draft->points.empty()) {
        // When the aim snaps to the first point, the dashed line runs to that point itself and
        // shows the shape closing.
        const vm::RasterPoint to = aimed_snap(data.aim) == vm::SnapKind::First ? draft->points.front() : aimed;
        if (auto seg = lens.clip(lens.rel(draft->points.back()), lens.rel(to))) {
          dashed(painter, {seg->first, seg->second}, 6, 4, {5, ld::kLensWhite});
          dashed(painter, {seg->first, seg->second}, 6, 4, {2, colours::kAccent});
        }
      }
    }
  }
  // Signed arithmetic, so an aim left of or above the origin works: two columns to the right gives
  // 7, six to the left gives -1 and no mark.
  const long col = long(aimed.column) - long(origin.column) + 5, row = long(aimed.row) - long(origin.row) + 5;
  if (col >= 0 && col <= 10 && row >= 0 && row <= 10) {
    const gui::Rect cell = gui::Rect::from_min_size(s.min + gui::Vec2{float(col), float(row)} * ld::kCell, {8, 8});
    const auto snap = aimed_snap(data.aim);
    if (snap == vm::SnapKind::Point) {
      painter.rect_stroke(cell.expand(4), {}, {4, ld::kLensWhite}, gui::StrokeKind::Outside);
      painter.rect_stroke(cell.expand(4), {}, {1.5f, colours::kAccent}, gui::StrokeKind::Inside);
    } else if (snap == vm::SnapKind::First) {
      painter.circle(cell.center(), 8, colours::kAccent, {1.5f, ld::kLensWhite});
      painter.circle(cell.center(), 2.5f, ld::kLensWhite, {});
    }
    if (auto angle = aimed_angle(data.aim); angle && data.anchor) {
      const auto [jx, jy] = lens.rel(*data.anchor);
      // The guide reaches 11 cells past the distance from anchor to centre, so clip() finds the
      // full chord however far off the anchor is. An anchor at (-30, 40) gives 50 + 11 = 61.
      const double k = std::hypot(jx, jy) + 11, th = *angle * std::numbers::pi / 180;
      // Rows grow downwards while angles count upwards, hence the minus.
      const double dx = std::cos(th), dy = -std::sin(th);
      if (auto seg = lens.clip({jx - k * dx, jy - k * dy}, {jx + k * dx, jy + k * dy}))
        dashed(painter, {seg->first, seg->second}, 4, 4, {1, colours::kGuide});
    }
    ld::aim_cell(painter, cell);
  }
  painter.circle(pointer, 44, {}, {3, ld::kLensWhite});
  painter.circle(pointer, 45.5f, {}, {1.5f, colours::kAccent});
}
}  // namespace cursor

}  // namespace vornet::ui::measure
