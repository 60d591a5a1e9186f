/*
 * Moves an image's colours towards a target in two passes over the same pixels. The first sums the
 * channels weighted by alpha to find the average colour, and the second adds the difference
 * between target and average to each pixel in hue, saturation and lightness. Both passes run in
 * chunks through one walker that polls for cancellation, so a cancel during the first leaves the
 * pixels untouched.
 */
#include "color_shift.hpp"

#include <algorithm>
#include <cmath>

namespace vornet::render::color_shift {

namespace {

// Must stay a multiple of 4 so that no pixel straddles two chunks.
constexpr std::size_t kChunk = 16'384;
constexpr double kEpsilon = 0x1p-52;

struct Hsl {
  double h = 0, s = 0, l = 0;
  bool grey = true;  // no hue: the channels are equal
};

// Hue in sixths of a turn, not reduced modulo 6.
Hsl hsl(double r, double g, double b) {
  double hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo;
  Hsl out;
  out.l = (hi + lo) / 2;
  // Equal channels have no hue, and going on would divide by zero at black and white.
  if (d < kEpsilon) return out;
  out.grey = false;
  out.s = d / (1 - std::abs(2 * out.l - 1));
  if (g <= r && b <= r) out.h = (g - b) / d;
  else if (g >= b) out.h = (b - r) / d + 2;
  else out.h = (r - g) / d + 4;
  return out;
}

std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v * 255), 0.0, 255.0)); }

}  // namespace

Outcome<void> apply(std::span<std::uint8_t> rgba, std::array<std::uint8_t, 3> target,
                    const std::function<bool()>& cancelled) {
  if (rgba.empty()) return {};
  // Trailing bytes that form no whole pixel are left as they are.
  const std::size_t whole = rgba.size() / 4 * 4;
  auto walk = [&](auto&& pixel) -> Outcome<void> {
    for (std::size_t at = 0; at < whole; at += kChunk) {
      if (cancelled && cancelled()) return std::unexpected("content preparation canceled");
      for (std::size_t i = at; i < std::min(at + kChunk, whole); i += 4) pixel(rgba.data() + i);
    }
    return {};
  };
  std::uint64_t alpha = 0, red = 0, green = 0, blue = 0;
  auto summed = walk([&](const std::uint8_t* p) {
    alpha += p[3];
    red += std::uint64_t{p[0]} * p[3];
    green += std::uint64_t{p[1]} * p[3];
    blue += std::uint64_t{p[2]} * p[3];
  });
  if (!summed) return summed;
  // A fully transparent image has no weighted average, so it stays unchanged.
  if (alpha == 0) return {};
  double scale = static_cast<double>(alpha) * 255;
  Hsl average = hsl(static_cast<double>(red) / scale, static_cast<double>(green) / scale, static_cast<double>(blue) / scale);
  Hsl want = hsl(target[0] / 255.0, target[1] / 255.0, target[2] / 255.0);
  return walk([&](std::uint8_t* p) {
    Hsl c = hsl(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
    // A grey pixel has no hue to shift and takes the target's. The sum may leave 0 to 6; the wrap
    // comes below.
    double h = c.grey ? want.h : c.h + want.h - average.h;
    double s = std::clamp((c.grey ? 0.0 : c.s) + want.s - average.s, 0.0, 1.0);
    double l = std::clamp(c.l + want.l - average.l, 0.0, 1.0);
    double a = (1 - std::abs(2 * l - 1)) * s / 2;
    for (int channel = 0; channel < 3; ++channel) {
      static constexpr double kOffset[3] = {0, 8, 4};
      // Hue in sixths is doubled to run over 12 steps. Pure red (h = 0, s = 1, l = 0.5, so a =
      // 0.5) gives k = 0, 8, 4 and channels 1, 0, 0.
      double k = std::fmod(2 * h + kOffset[channel], 12.0);
      // fmod keeps the sign of a negative hue.
      if (k < 0) k += 12;
      p[channel] = byte_of(l - a * std::clamp(std::min(k - 3, 9 - k), -1.0, 1.0));
    }
  });
}

}  // namespace vornet::render::color_shift
