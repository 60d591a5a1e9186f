#include "vornet-content/export/marks.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace vornet::content::marks {

namespace {
template <typename F>
void for_each_point(const Mark& mark, F&& f) {
  if (const auto* fill = std::get_if<Fill>(&mark)) {
    for (const auto& ring : fill->rings) {
      for (const auto& p : ring) f(p);
    }
  } else {
    for (const auto& p : std::get<Stroke>(mark).points) f(p);
  }
}

// A minimum that ignores a candidate which is not a number.
float nan_min(float a, float b) { return std::isnan(b) ? a : (std::isnan(a) || b < a ? b : a); }
float nan_max(float a, float b) { return std::isnan(b) ? a : (std::isnan(a) || b > a ? b : a); }
}  // namespace

Bounds bounds(const Mark& mark) {
  const float inf = std::numeric_limits<float>::infinity();
  Bounds b{inf, inf, -inf, -inf};
  for_each_point(mark, [&](const Point& p) {
    b.min_x = nan_min(b.min_x, p.x);
    b.min_y = nan_min(b.min_y, p.y);
    b.max_x = nan_max(b.max_x, p.x);
    b.max_y = nan_max(b.max_y, p.y);
  });
  return b;
}

std::expected<void, std::string> Marks::push(Mark mark) {
  std::uint64_t count = 0;
  bool finite = true;
  for_each_point(mark, [&](const Point& p) {
    ++count;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) finite = false;
  });
  if (!finite) return std::unexpected(std::string("Mark coordinates must be finite"));
  const std::uint64_t sum =
      count > std::numeric_limits<std::uint64_t>::max() - points_ ? std::numeric_limits<std::uint64_t>::max()
                                                                  : points_ + count;
  if (sum > kMaxMarkPoints) return std::unexpected(std::string("Too many measurement marks to export"));
  points_ = sum;
  marks_.push_back(std::move(mark));
  return {};
}

std::expected<void, std::string> Marks::fill(std::vector<Ring> rings, std::uint32_t colour) {
  std::erase_if(rings, [](const Ring& r) { return r.size() < 3; });
  if (rings.empty()) return {};
  return push(Fill{std::move(rings), colour});
}

std::expected<void, std::string> Marks::stroke(std::vector<Point> points, bool closed, std::uint32_t colour,
                                               float width) {
  if (!std::isfinite(width) || !(width > 0)) return std::unexpected(std::string("Mark stroke width must be positive"));
  if (points.empty()) return {};
  return push(Stroke{std::move(points), width, colour, closed});
}

Ring rounded_rect(Point min, Point max, float radius) {
  float r = radius;
  r = nan_min(r, (max.x - min.x) / 2);
  r = nan_min(r, (max.y - min.y) / 2);
  if (!(r > 0)) r = 0;
  const Point centres[4] = {{max.x - r, min.y + r}, {min.x + r, min.y + r}, {min.x + r, max.y - r},
                            {max.x - r, max.y - r}};
  constexpr float offsets[4] = {0, 0.25F, 0.5F, 0.75F};
  Ring ring;
  ring.reserve(28);
  for (int k = 0; k < 4; ++k) {
    for (int l = 0; l <= 6; ++l) {
      const float a = (static_cast<float>(l) * 0.25F / 6 + offsets[k]) * 2 * std::numbers::pi_v<float>;
      ring.push_back({centres[k].x + r * std::cos(a), centres[k].y - r * std::sin(a)});
    }
  }
  return ring;
}

}  // namespace vornet::content::marks
