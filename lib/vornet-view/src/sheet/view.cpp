/*
 * Keeps the position and zoom of a sheet in a viewport, and supplies the geometry for mapping and
 * testing outlines. While fitted is set the scale follows the viewport; pan, zoom_at and step_zoom
 * replace it with an explicit zoom and end in constrain, which keeps part of the content visible.
 * offset is the distance in content units from the content's centre to the view's centre.
 * Mapping::polygon admits only outlines that enclose something, and inside tests points against
 * them.
 */
#include "vornet-view/sheet/view.hpp"

#include <algorithm>
#include <cmath>

namespace vornet::view::sheet {

namespace {

constexpr float kEpsilon = 1.1920929e-7F;
constexpr float kOffsetLimit = 1e9F;

bool positive(float v) { return std::isfinite(v) && v > 0; }
float clamp_offset(float v) { return std::clamp(v, -kOffsetLimit, kOffsetLimit); }
// min of two values; the first when the comparison meets a NaN.
float min_or_first(float a, float b) { return b < a ? b : a; }
double min_or_first(double a, double b) { return b < a ? b : a; }
double max_first(double a, double b) { return b > a ? b : a; }

// The result is screen pixels per content unit. zoom also contains pixels_per_point, which is
// divided out here and multiplied back in effective_zoom.
float current_scale(const View& v, const ViewMetrics& m) {
  return v.fitted ? m.fit_scale() : v.zoom / m.pixels_per_point;
}

}  // namespace

bool ViewMetrics::usable() const {
  return positive(content.x) && positive(content.y) && positive(viewport.x) && positive(viewport.y) &&
         positive(pixels_per_point);
}

float ViewMetrics::fit_scale() const {
  // Leaves 32 pixels in total free on each axis, and the tighter axis decides. A 1032 x 832
  // viewport with 2000 x 1000 content gives min(0.5, 0.8) = 0.5.
  return min_or_first(std::max(viewport.x - 32, 1.0F) / content.x, std::max(viewport.y - 32, 1.0F) / content.y);
}

float View::effective_zoom(const ViewMetrics& m) const { return current_scale(*this, m) * m.pixels_per_point; }

void View::pan(Vec2 d, const ViewMetrics& m) {
  if (!m.usable() || !std::isfinite(d.x) || !std::isfinite(d.y)) return;
  if (std::fabs(d.x) < kEpsilon && std::fabs(d.y) < kEpsilon) return;
  const float s = current_scale(*this, m);
  // The scale in use must be stored before fitted is cleared, or the view would jump to an old
  // zoom value. A negligible movement returned earlier and leaves the view fitted.
  zoom = s * m.pixels_per_point;
  fitted = false;
  offset = {clamp_offset(offset.x - d.x / s), clamp_offset(offset.y - d.y / s)};
  constrain(m);
}

void View::zoom_at(Vec2 a, const ViewMetrics& m, float f) {
  if (!m.usable() || !positive(f) || !std::isfinite(a.x) || !std::isfinite(a.y)) return;
  if (std::fabs(f - 1) < kEpsilon) return;
  const float s = current_scale(*this, m);
  const float z = s * m.pixels_per_point;
  // Zooming out may go below 0.1 when a large sheet needs that to fit.
  const float lo = std::min(m.fit_scale() * m.pixels_per_point, 0.1F);
  const float hi = std::max(lo, 8.0F);
  // A fitted view of tiny content can already exceed the limit; clamping it would make zooming in
  // shrink the picture.
  if (f > 1 && z > hi) return;
  const float z2 = std::clamp(f * z, lo, hi);
  const float s2 = z2 / m.pixels_per_point;
  // Keeps the content under a in place, with a measured from the viewport centre. That content
  // lies at offset + a / s before and after, so going from scale 1 to 2 at a.x = 100 adds 100 - 50
  // = 50. constrain may still shift the result.
  offset = {clamp_offset(offset.x + (1 / s - 1 / s2) * a.x), clamp_offset(offset.y + (1 / s - 1 / s2) * a.y)};
  zoom = z2;
  fitted = false;
  constrain(m);
}

void View::step_zoom(bool in, const ViewMetrics& m) {
  if (!m.usable()) return;
  const float z = effective_zoom(m);
  std::optional<float> step;
  // The small tolerance stops rounding in z from selecting the step already in use. Both loops
  // rely on kZoomSteps being in ascending order: the first larger step is taken going in, the last
  // smaller one going out.
  if (in) {
    if (z + 0.000001F >= 8) return;
    for (float s : kZoomSteps) {
      if (s > z + 0.000001F) {
        step = s;
        break;
      }
    }
  } else {
    if (z - 0.000001F <= 0.1F) return;
    for (float s : kZoomSteps) {
      if (s < z - 0.000001F) step = s;
    }
  }
  if (!step) return;
  zoom = *step;
  fitted = false;
  constrain(m);
}

void View::constrain(const ViewMetrics& m) {
  if (fitted || !m.usable()) return;
  const float s = zoom / m.pixels_per_point;
  const auto axis = [&](float c, float v, float& o) {
    const float w = c * s;
    // At least this many pixels remain in view: 256, or less if the content or the viewport is
    // smaller. At scale 1 with content 1000 and viewport 800 the limit is 900 - 256 = 644.
    const float k = std::min({v, w, 256.0F});
    const float limit = std::max(0.0F, (w + v) / 2 - k) / s;
    o = std::clamp(o, -limit, limit);
  };
  axis(m.content.x, m.viewport.x, offset.x);
  axis(m.content.y, m.viewport.y, offset.y);
}

View View::framed(Vec2 min, Vec2 max, const ViewMetrics& m) {
  const View fallback{};
  if (!m.usable()) return fallback;
  for (float v : {min.x, min.y, max.x, max.y}) {
    if (!std::isfinite(v)) return fallback;
  }
  const float w = max.x - min.x, h = max.y - min.y;
  if (!(w > 0) || !(h > 0)) return fallback;
  View v;
  v.zoom = std::clamp(m.pixels_per_point * min_or_first(m.viewport.x / w, m.viewport.y / h), 0.000001F, 8.0F);
  // The difference between the two centres: a range of 600 to 800 in content 1000 wide gives (1400
  // - 1000) / 2 = 200.
  v.offset = {(min.x + max.x - m.content.x) / 2, (min.y + max.y - m.content.y) / 2};
  v.fitted = false;
  if (!v.valid()) return fallback;
  v.constrain(m);
  return v;
}

bool View::valid() const {
  return std::isfinite(zoom) && zoom >= 0.000001F && zoom <= 8 && std::isfinite(offset.x) &&
         std::isfinite(offset.y) && std::fabs(offset.x) <= kOffsetLimit && std::fabs(offset.y) <= kOffsetLimit;
}

// Clips the source rectangle to the paper, adds a margin and converts it to content units. A
// rectangle that misses the paper, or covers 90 percent or more of it, gives nothing to frame.
std::optional<DisplayRect> frame_source(std::array<double, 4> r, std::array<double, 2> paper, Vec2 content) {
  for (double v : r) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  const double W = paper[0], H = paper[1];
  if (!(std::isfinite(W) && W > 0 && std::isfinite(H) && H > 0) || !positive(content.x) || !positive(content.y)) {
    return std::nullopt;
  }
  const double lx = max_first(r[0], 0.0), ly = max_first(r[1], 0.0);
  const double hx = min_or_first(r[2], W), hy = min_or_first(r[3], H);
  if (!(hx > lx) || !(hy > ly)) return std::nullopt;
  const double ex = hx - lx, ey = hy - ly;
  if (ex * ey >= 0.9 * W * H) return std::nullopt;
  const double margin = 0.02 * min_or_first(ex, ey);
  const double sx = content.x / W, sy = content.y / H;
  // Paper y grows upwards and content y downwards, so the upper edge hy yields the top. With paper
  // 100 x 100, content 200 x 200 and r = {10, 20, 50, 40} the margin is 0.4 and the result runs
  // from (19.2, 119.2) to (100.8, 160.8).
  const double v[4] = {(lx - margin) * sx, (H - hy - margin) * sy, (hx + margin) * sx, (H - ly + margin) * sy};
  for (double c : v) {
    if (!std::isfinite(c) || std::fabs(c) >= 1e9) return std::nullopt;
  }
  return DisplayRect{{static_cast<float>(v[0]), static_cast<float>(v[1])},
                     {static_cast<float>(v[2]), static_cast<float>(v[3])}};
}

// Tests whether the point lies on the same side of every edge, which suits convex outlines in
// either winding direction. Points almost on an edge's line are not judged by that edge. Callers
// must rule out NaN first, because it would give the same sign for each edge and pass; an empty
// outline passes too.
bool inside(double px, double py, std::span<const std::array<double, 2>> q) {
  int sign = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const auto& a = q[i];
    const auto& b = q[(i + 1) % q.size()];
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double c = (py - a[1]) * ex - (px - a[0]) * ey;
    if (std::fabs(c) <= std::max(std::fabs(ex) + std::fabs(ey), 1.0) * 0.0001) continue;
    const int s = c > 0 ? 1 : -1;
    if (sign == 0) {
      sign = s;
    } else if (s != sign) {
      return false;
    }
  }
  return true;
}

std::vector<std::array<double, 2>> outline_of(std::span<const Vec2> points) {
  std::vector<std::array<double, 2>> out;
  out.reserve(points.size());
  for (const Vec2& p : points) out.push_back({p.x, p.y});
  return out;
}

namespace paper {

std::optional<Polygon> Mapping::polygon(std::span<const Point> points) const {
  if (points.size() < 3 || points.size() > 64) return std::nullopt;
  Polygon out;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto [x, y] = map(points[i]);
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) >= 1e9 || std::fabs(y) >= 1e9) return std::nullopt;
    if (i == 0) {
      x0 = x1 = x;
      y0 = y1 = y;
    }
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
    out.points.push_back({static_cast<float>(x), static_cast<float>(y)});
  }
  out.bounds = {{static_cast<float>(x0), static_cast<float>(y0)}, {static_cast<float>(x1), static_cast<float>(y1)}};
  // Tested on the narrowed floats, so an outline whose width or height vanishes in the conversion
  // is refused as well.
  if (!(out.bounds.min.x < out.bounds.max.x) || !(out.bounds.min.y < out.bounds.max.y)) return std::nullopt;
  // Points on one slanted line pass the bounds test but enclose nothing.
  double twice_area = 0;
  for (std::size_t i = 0; i < out.points.size(); ++i) {
    const Vec2 a = out.points[i], b = out.points[(i + 1) % out.points.size()];
    twice_area += double{a.x} * b.y - double{b.x} * a.y;
  }
  // The threshold scales with the bounding box, so small outlines are not mistaken for flat ones.
  // For (0,0), (1,1), (2,2) the terms add up to 0 and the outline is refused.
  if (std::fabs(twice_area) <= 1e-9 * (x1 - x0) * (y1 - y0)) return std::nullopt;
  return out;
}

}  // namespace paper

}  // namespace vornet::view::sheet
