/*
 * Measures outlines given as raster points: side lengths, angles, total and enclosed area in real
 * units, plus the pointer's distance to an outline and the scale found by calibration.
 * `SheetGeometry` supplies the paper size of a pixel and `Scale` the factor from paper to reality;
 * both are applied to pixel centres before anything is measured. Whether an outline crosses itself
 * is decided on the integer pixel coordinates instead, and that test gates the area.
 */
#include "vornet-view/measure/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vornet::view::measure {

namespace {
// Largest accepted paper side, in metres.
constexpr double kMaxPaper = 5.08;
constexpr double kDegrees = 57.29577951308232;

bool paper_ok(double v) { return std::isfinite(v) && v > 0 && v <= kMaxPaper; }

struct Real {
  double x, y;
};

// Column and row scale separately because pixels need not be square on paper.
Real real_of(RasterPoint p, const SheetGeometry& g, double factor) {
  return {(p.column + 0.5) * g.pixel_size[0] * factor, (p.row + 0.5) * g.pixel_size[1] * factor};
}

std::optional<std::uint32_t> floor_index(float v) {
  if (!std::isfinite(v) || v < 0) return std::nullopt;  // -0.0 is not below zero
  const double f = std::floor(static_cast<double>(v));
  // The range check comes before the cast, since converting a double that does not fit the integer
  // type is undefined.
  if (f >= 4294967295.0) return std::nullopt;
  return static_cast<std::uint32_t>(f);
}

// Bounds are inclusive. This proves a point is on a side only once `cross` has shown it to be on
// the side's line.
bool in_box(RasterPoint p, RasterPoint a, RasterPoint b) {
  return p.column >= std::min(a.column, b.column) && p.column <= std::max(a.column, b.column) &&
         p.row >= std::min(a.row, b.row) && p.row <= std::max(a.row, b.row);
}

// Reduces cross products to -1, 0 or 1 so that multiplying two of them cannot overflow.
int sign(std::int64_t v) { return (v > 0) - (v < 0); }
}  // namespace

std::expected<SheetGeometry, std::string> SheetGeometry::make(std::uint32_t width, std::uint32_t height,
                                                              double paper_width, double paper_height) {
  if (width == 0 || height == 0) return std::unexpected(std::string("Drawing has no raster pixels"));
  if (!paper_ok(paper_width) || !paper_ok(paper_height)) {
    return std::unexpected(std::string("Drawing paper size is unavailable for measurement"));
  }
  SheetGeometry g;
  g.pixel_size[0] = paper_width / width;
  g.pixel_size[1] = paper_height / height;
  g.width = width;
  g.height = height;
  return g;
}

// Column 2.7 is pixel 2; a position exactly at the width or height is already outside.
std::optional<RasterPoint> SheetGeometry::pixel_at(Position p) const {
  const auto c = floor_index(p.x);
  const auto r = floor_index(p.y);
  if (!c || !r || *c >= width || *r >= height) return std::nullopt;
  return RasterPoint{*c, *r};
}

// NaN fails the comparison and is refused along with values out of range.
std::optional<FreeScale> FreeScale::make(double value) {
  if (!(value >= 1 && value <= 1'000'000)) return std::nullopt;
  return FreeScale(value);
}

// Real length per paper length: a drawing at 50 turns 0.1 m of paper into 5 m. A zero denominator
// counts as full size.
double Scale::factor() const {
  struct V {
    double operator()(Paper) const { return 1; }
    double operator()(Drawing d) const { return d.n == 0 ? 1 : d.n; }
    double operator()(Placed p) const { return p.scale.value(); }
    double operator()(Custom c) const { return c.scale.value(); }
  };
  return std::visit(V{}, kind);
}

// Twice the signed area of triangle a, b, c: the sign tells which side of line ab holds c, and
// zero means all three are in line. Clamping keeps that sign.
std::int64_t cross(RasterPoint a, RasterPoint b, RasterPoint c) {
  // Products of full 32-bit differences can exceed 64 bits; only the sign and
  // small values matter, so the exact value is clamped into range.
  __extension__ using Wide = __int128;
  const Wide ax = a.column, ay = a.row;
  const Wide v = (Wide{b.column} - ax) * (Wide{c.row} - ay) - (Wide{b.row} - ay) * (Wide{c.column} - ax);
  const Wide lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v < lo ? lo : (v > hi ? hi : v));
}

// Tests the outline as a closed ring by comparing each pair of sides, so the cost grows with the
// square of the point count. Touching counts as failure, not just crossing.
bool simple(std::span<const RasterPoint> pts) {
  const std::size_t n = pts.size();
  auto seg = [&](std::size_t i) { return std::pair{pts[i], pts[(i + 1) % n]}; };
  for (std::size_t i = 0; i < n; ++i) {
    // A repeated neighbouring point makes a side without direction, which the tests below could
    // not judge.
    if (seg(i).first == seg(i).second) return false;
  }
  auto dot = [](RasterPoint v, RasterPoint p, RasterPoint q) {
    const auto px = static_cast<std::int64_t>(p.column) - v.column, py = static_cast<std::int64_t>(p.row) - v.row;
    const auto qx = static_cast<std::int64_t>(q.column) - v.column, qy = static_cast<std::int64_t>(q.row) - v.row;
    return px * qx + py * qy;
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const auto [a, b] = seg(i);
      const auto [c, d] = seg(j);
      // Neighbouring sides always meet at their common corner, so the general test would reject
      // them. Only folding back fails: for (0,0), (4,0), (2,0) the dot product at (4,0) is 8, so
      // the sides overlap.
      if (j == i + 1) {
        // Shares b == c: fails when d folds back along a.
        if (cross(b, a, d) == 0 && dot(b, a, d) > 0) return false;
        continue;
      }
      if (i == 0 && j == n - 1) {
        // Shares a == d.
        if (cross(a, b, c) == 0 && dot(a, b, c) > 0) return false;
        continue;
      }
      const auto d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
      // A proper crossing needs the ends of each side to lie on opposite sides of the other.
      if (sign(d1) * sign(d2) < 0 && sign(d3) * sign(d4) < 0) return false;
      // A zero cross product puts an end on the other side's line; the box test then tells
      // touching from merely being in line.
      if ((d1 == 0 && in_box(a, c, d)) || (d2 == 0 && in_box(b, c, d)) || (d3 == 0 && in_box(c, a, b)) ||
          (d4 == 0 && in_box(d, a, b))) {
        return false;
      }
    }
  }
  return true;
}

Metrics outline_metrics(std::span<const RasterPoint> points, bool closed, const SheetGeometry& geometry,
                        const Scale& scale) {
  Metrics m;
  const double factor = scale.factor();
  const std::size_t n = points.size();
  std::vector<Real> r;
  r.reserve(n);
  for (const auto& p : points) r.push_back(real_of(p, geometry, factor));
  // With fewer than three points, closing would only measure the same side twice, so the outline
  // is treated as open.
  const bool ring = closed && n >= 3;
  auto len = [&](std::size_t i, std::size_t j) { return std::hypot(r[j].x - r[i].x, r[j].y - r[i].y); };
  for (std::size_t i = 0; i + 1 < n; ++i) m.lengths.push_back(len(i, i + 1));
  if (ring) m.lengths.push_back(len(n - 1, 0));
  auto angle_at = [&](std::size_t v, std::size_t prev, std::size_t next) -> std::optional<double> {
    const double ax = r[prev].x - r[v].x, ay = r[prev].y - r[v].y;
    const double bx = r[next].x - r[v].x, by = r[next].y - r[v].y;
    const double prod = std::hypot(ax, ay) * std::hypot(bx, by);
    // A neighbour at the same place leaves the angle undefined; the empty entry keeps the later
    // ones in position.
    if (!(prod > 0)) return std::nullopt;
    // Rounding can push the cosine slightly past 1, where `acos` returns NaN.
    return std::acos(std::clamp((ax * bx + ay * by) / prod, -1.0, 1.0)) * kDegrees;
  };
  if (ring) {
    // Starts at point 1 and ends at point 0, so that entry k means point k + 1 in closed and open
    // outlines alike.
    for (std::size_t k = 1; k <= n; ++k) {
      const std::size_t v = k % n;
      m.angles.push_back(angle_at(v, (v + n - 1) % n, (v + 1) % n));
    }
  } else {
    for (std::size_t v = 1; v + 1 < n; ++v) m.angles.push_back(angle_at(v, v - 1, v + 1));
  }
  for (double l : m.lengths) m.total += l;
  // An open outline also gets an area, as if a straight side joined its ends. Both coordinates
  // already include the scale factor, so the area grows with its square.
  if (n >= 3 && simple(points)) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& a = r[i];
      const auto& b = r[(i + 1) % n];
      sum += a.x * b.y - b.x * a.y;
    }
    const double area = std::abs(sum) / 2;
    if (area > 0) m.area = area;
  }
  return m;
}

// Distance in pixels, not real units, measured to pixel centres. An empty outline is infinitely
// far away, so it can never be the nearest.
double distance_to(std::span<const RasterPoint> points, bool closed, Position position) {
  const std::size_t n = points.size();
  if (n == 0) return std::numeric_limits<double>::infinity();
  const double px = position.x, py = position.y;
  auto centre = [&](std::size_t i) { return Real{points[i].column + 0.5, points[i].row + 0.5}; };
  const Real first = centre(0);
  double best = std::numeric_limits<double>::infinity();
  auto consider = [&](double d) {
    // NaN distances are ignored, so a NaN position yields infinity.
    if (!std::isnan(d) && d < best) best = d;
  };
  // Covers an outline of a single point, which has no sides.
  consider(std::hypot(px - first.x, py - first.y));
  auto side = [&](std::size_t i, std::size_t j) {
    const Real a = centre(i), b = centre(j);
    const double vx = b.x - a.x, vy = b.y - a.y;
    const double vv = vx * vx + vy * vy;
    // `t` is the nearest spot along the side, held between its ends; a side of no length stays at
    // 0 and measures to its start.
    double t = 0;
    if (vv > 0) t = std::clamp(((px - a.x) * vx + (py - a.y) * vy) / vv, 0.0, 1.0);
    consider(std::hypot(px - (a.x + t * vx), py - (a.y + t * vy)));
  };
  for (std::size_t i = 0; i + 1 < n; ++i) side(i, i + 1);
  if (closed && n >= 3) side(n - 1, 0);
  return best;
}

namespace calibrate {
// Rounds the measured ratio to four significant digits. 0.1 m of paper for 5.0037 m gives 50.037;
// c reaches 100, 5003.7 rounds to 5004 and the result is 50.04. For 123456, c falls to 0.01 and
// the result is 123500.
std::optional<double> calibrated_scale(double paper_length, double real_length) {
  if (!std::isfinite(paper_length) || !(paper_length > 0)) return std::nullopt;
  const double ratio = real_length / paper_length;
  // Besides limiting the scale, this rejects NaN and infinity, so the loops below end after a few
  // steps.
  if (!(ratio >= 1 && ratio <= 1'000'000)) return std::nullopt;
  double c = 1;
  if (ratio < 1000) {
    while (ratio * c < 1000) c *= 10;
  }
  while (ratio * c >= 10'000) c /= 10;
  const double rounded = std::round(ratio * c) / c;
  // Checked again because rounding may step past a limit; the unrounded ratio is then returned.
  if (rounded >= 1 && rounded <= 1'000'000) return rounded;
  return ratio;
}
}  // namespace calibrate

}  // namespace vornet::view::measure
