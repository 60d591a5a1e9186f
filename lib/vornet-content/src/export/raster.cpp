#include "vornet-content/export/raster.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vornet::content::marks::raster {

namespace {
constexpr float kTiny = 1.0F / 8388608.0F;  // 2^-23
constexpr std::size_t kBandRows = 64;

struct Vec {
  float x, y;
};
using Polygon = std::vector<Vec>;

double shoelace(const Polygon& p) {
  double s = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    s += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  return s;
}

// Adds the signed exact-area coverage of one edge to a band's accumulation
// buffer. Coordinates are relative to the window's left column and the band's
// first row.
class Accumulator {
 public:
  Accumulator(std::vector<float>& cells, std::size_t w, std::size_t rows)
      : cells_(cells), w_(static_cast<float>(w)), stride_(w + 2), rows_(rows) {}

  void edge(Vec a, Vec b) {
    // Split where the edge crosses x = 0 and x = W.
    float ts[4] = {0, 0, 0, 1};
    int n = 1;
    const float dx = b.x - a.x;
    if (dx != 0) {
      for (float xb : {0.0F, w_}) {
        const float t = (xb - a.x) / dx;
        if (t > 0 && t < 1) ts[n++] = t;
      }
    }
    ts[n++] = 1;
    if (n == 4 && ts[2] < ts[1]) std::swap(ts[1], ts[2]);
    for (int i = 0; i + 1 < n; ++i) {
      Vec p{a.x + dx * ts[i], a.y + (b.y - a.y) * ts[i]};
      Vec q{a.x + dx * ts[i + 1], a.y + (b.y - a.y) * ts[i + 1]};
      if (ts[i] == 0) p = a;
      if (ts[i + 1] == 1) q = b;
      if (std::abs(q.y - p.y) <= kTiny) continue;
      p.x = std::clamp(p.x, 0.0F, w_);
      q.x = std::clamp(q.x, 0.0F, w_);
      piece(p, q);
    }
  }

 private:
  void add(std::size_t row, std::int64_t cell, float v) {
    if (cell < 0 || static_cast<std::size_t>(cell) >= stride_) return;
    cells_[row * stride_ + static_cast<std::size_t>(cell)] += v;
  }

  void piece(Vec p, Vec q) {
    const float dir = q.y > p.y ? 1.0F : -1.0F;
    const Vec top = q.y > p.y ? p : q;
    const Vec bottom = q.y > p.y ? q : p;
    const float y_lo = std::max(top.y, 0.0F);
    const float y_hi = std::min(bottom.y, static_cast<float>(rows_));
    if (!(y_lo < y_hi)) return;
    const float slope = (bottom.x - top.x) / (bottom.y - top.y);
    const auto r0 = static_cast<std::size_t>(std::floor(y_lo));
    for (std::size_t row = r0; static_cast<float>(row) < y_hi && row < rows_; ++row) {
      const float ya = std::max(y_lo, static_cast<float>(row));
      const float yb = std::min(y_hi, static_cast<float>(row + 1));
      const float dy = yb - ya;
      if (!(dy > 0)) continue;
      const float d = dir * dy;
      const float xa = top.x + (ya - top.y) * slope;
      const float xb = top.x + (yb - top.y) * slope;
      const float lo = std::min(xa, xb), hi = std::max(xa, xb);
      const auto i0 = static_cast<std::int64_t>(std::floor(lo));
      const auto i1 = static_cast<std::int64_t>(std::ceil(hi));
      if (i1 <= i0 + 1) {
        const float m = (xa + xb) / 2 - static_cast<float>(i0);
        add(row, i0, d - d * m);
        add(row, i0 + 1, d * m);
        continue;
      }
      const float s = 1.0F / (hi - lo);
      const float f0 = lo - static_cast<float>(i0);
      const float a0 = 0.5F * s * (1 - f0) * (1 - f0);
      const float f1 = hi - static_cast<float>(i1) + 1;
      const float am = 0.5F * s * f1 * f1;
      add(row, i0, d * a0);
      if (i1 == i0 + 2) {
        add(row, i0 + 1, d * (1 - a0 - am));
      } else {
        const float a1 = s * (1.5F - f0);
        add(row, i0 + 1, d * (a1 - a0));
        for (std::int64_t i = i0 + 2; i <= i1 - 2; ++i) add(row, i, d * s);
        const float a2 = a1 + static_cast<float>(i1 - i0 - 3) * s;
        add(row, i1 - 1, d * (1 - a2 - am));
      }
      add(row, i1, d * am);
    }
  }

  std::vector<float>& cells_;
  float w_;
  std::size_t stride_;
  std::size_t rows_;
};

std::uint8_t blend(std::uint8_t old, std::uint8_t target, float c) {
  const float v = static_cast<float>(old) + (static_cast<float>(target) - static_cast<float>(old)) * c;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0F, 255.0F));
}

std::vector<Polygon> stroke_polygons(const Stroke& s, Vec scale, Vec origin) {
  std::vector<Polygon> out;
  const float h = (scale.x + scale.y) * s.width * 0.25F;
  auto px = [&](const Point& p) { return Vec{p.x * scale.x - origin.x, p.y * scale.y - origin.y}; };
  const int n = std::max(3, static_cast<int>(std::clamp(std::ceil(2 * h), 8.0F, 64.0F)));
  for (const auto& p : s.points) {
    const Vec c = px(p);
    Polygon disc;
    disc.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
      disc.push_back({c.x + h * std::cos(a), c.y - h * std::sin(a)});
    }
    out.push_back(std::move(disc));
  }
  auto segment = [&](const Point& a, const Point& b) {
    const Vec p0 = px(a), p1 = px(b);
    const float dx = p1.x - p0.x, dy = p1.y - p0.y;
    const float len = std::hypot(dx, dy);
    if (len <= kTiny) return;
    const Vec m{-dy * h / len, dx * h / len};
    Polygon quad{{p0.x + m.x, p0.y + m.y}, {p1.x + m.x, p1.y + m.y}, {p1.x - m.x, p1.y - m.y},
                 {p0.x - m.x, p0.y - m.y}};
    if (shoelace(quad) > 0) std::reverse(quad.begin(), quad.end());
    out.push_back(std::move(quad));
  };
  for (std::size_t i = 0; i + 1 < s.points.size(); ++i) segment(s.points[i], s.points[i + 1]);
  if (s.closed && s.points.size() >= 3) segment(s.points.back(), s.points.front());
  return out;
}
}  // namespace

std::expected<Canvas, std::string> Canvas::make(std::span<std::uint8_t> pixels, std::size_t width,
                                                std::size_t height, Format format, float scale_x, float scale_y,
                                                float origin_y) {
  const std::size_t channels = static_cast<std::size_t>(format) + 3;
  std::size_t count = 0;
  if (__builtin_mul_overflow(width, height, &count) || __builtin_mul_overflow(count, channels, &count) ||
      count != pixels.size()) {
    return std::unexpected(std::string("Mark canvas does not match its pixel buffer"));
  }
  if (!std::isfinite(scale_x) || !(scale_x > 0) || !std::isfinite(scale_y) || !(scale_y > 0) ||
      !std::isfinite(origin_y)) {
    return std::unexpected(std::string("Mark canvas scale must be positive"));
  }
  Canvas c;
  c.pixels_ = pixels;
  c.width_ = width;
  c.height_ = height;
  c.scale_[0] = scale_x;
  c.scale_[1] = scale_y;
  c.origin_[1] = origin_y;
  c.format_ = format;
  return c;
}

void paint(const Marks& marks, Canvas& canvas) {
  const Vec scale{canvas.scale_[0], canvas.scale_[1]};
  const Vec origin{canvas.origin_[0], canvas.origin_[1]};
  const std::size_t channels = canvas.channels();
  std::vector<float> cells;
  for (const auto& mark : marks.marks()) {
    auto b = bounds(mark);
    std::uint32_t colour = 0;
    std::vector<Polygon> polygons;
    if (const auto* s = std::get_if<Stroke>(&mark)) {
      const float half = s->width / 2;
      b = {b.min_x - half, b.min_y - half, b.max_x + half, b.max_y + half};
      colour = s->colour;
    } else {
      colour = std::get<Fill>(mark).colour;
    }
    const float xmin = b.min_x * scale.x - origin.x, xmax = b.max_x * scale.x - origin.x;
    const float ymin = b.min_y * scale.y - origin.y, ymax = b.max_y * scale.y - origin.y;
    if (!std::isfinite(xmin) || !std::isfinite(xmax) || !std::isfinite(ymin) || !std::isfinite(ymax)) continue;
    const double w = static_cast<double>(canvas.width_), hgt = static_cast<double>(canvas.height_);
    const auto x0 = static_cast<std::size_t>(std::min(std::max(static_cast<double>(xmin) - 1, 0.0), w));
    const auto x1 = static_cast<std::size_t>(std::max(std::min(w, std::ceil(static_cast<double>(xmax) + 1)), 0.0));
    const auto y0 = static_cast<std::size_t>(std::min(std::max(static_cast<double>(ymin) - 1, 0.0), hgt));
    const auto y1 = static_cast<std::size_t>(std::max(std::min(hgt, std::ceil(static_cast<double>(ymax) + 1)), 0.0));
    if (x0 >= x1 || y0 >= y1) continue;
    const std::size_t W = x1 - x0;

    if (const auto* s = std::get_if<Stroke>(&mark)) {
      polygons = stroke_polygons(*s, scale, origin);
    } else {
      for (const auto& ring : std::get<Fill>(mark).rings) {
        Polygon p;
        p.reserve(ring.size());
        for (const auto& q : ring) p.push_back({q.x * scale.x - origin.x, q.y * scale.y - origin.y});
        polygons.push_back(std::move(p));
      }
    }
    const float alpha = static_cast<float>((colour >> 24U) & 0xFFU) / 255.0F;
    const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(colour & 0xFFU),
                                 static_cast<std::uint8_t>((colour >> 8U) & 0xFFU),
                                 static_cast<std::uint8_t>((colour >> 16U) & 0xFFU)};

    for (std::size_t band = y0; band < y1; band += kBandRows) {
      const std::size_t rows = std::min(kBandRows, y1 - band);
      cells.assign((W + 2) * rows, 0.0F);
      Accumulator acc(cells, W, rows);
      const float ox = static_cast<float>(x0), oy = static_cast<float>(band);
      for (const auto& poly : polygons) {
        for (std::size_t i = 0; i < poly.size(); ++i) {
          const Vec a = poly[i];
          const Vec c = poly[(i + 1) % poly.size()];
          acc.edge({a.x - ox, a.y - oy}, {c.x - ox, c.y - oy});
        }
      }
      for (std::size_t r = 0; r < rows; ++r) {
        float sum = 0;
        const std::size_t y = band + r;
        for (std::size_t i = 0; i < W; ++i) {
          sum += cells[r * (W + 2) + i];
          const float c = std::min(std::abs(sum), 1.0F) * alpha;
          if (c < 1.0F / 512) continue;
          const std::size_t at = (y * canvas.width_ + x0 + i) * channels;
          if (at + channels > canvas.pixels_.size()) continue;
          auto* px = canvas.pixels_.data() + at;
          for (int k = 0; k < 3; ++k) px[k] = blend(px[k], rgb[k], c);
          if (channels == 4) px[3] = blend(px[3], 255, c);
        }
      }
    }
  }
}

}  // namespace vornet::content::marks::raster
