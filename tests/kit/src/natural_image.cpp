#include "kit/natural_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kit {

std::vector<std::uint8_t> natural_rgba(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t state = seed * 2654435761U + 12345U;
  auto noise = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int>(state % 9) - 4;  // -4..4: mild sensor-like noise
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double fx = static_cast<double>(x) / std::max(1U, width);
      const double fy = static_cast<double>(y) / std::max(1U, height);
      // Smooth colour gradients with a gentle wave, like paper under light.
      double r = 200 * fx + 40 + 10 * std::sin(fy * 9.0);
      double g = 160 * fy + 60 + 8 * std::cos(fx * 7.0);
      double b = 120 * (1 - fx) * fy + 90;
      // Text-like strokes: dark glyph bars on a grid, thin lines of a plan.
      const bool stroke = ((x / 3) % 5 == 0 && (y % 16) < 11 && (y / 16) % 3 != 2) || (y % 37 == 0) || (x % 53 == 0);
      if (stroke) {
        r = 30;
        g = 28;
        b = 35;
      }
      std::uint8_t* p = out.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      const double c[3] = {r, g, b};
      for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(c[i]) + noise(), 0, 255));
      p[3] = 255;
    }
  }
  return out;
}

std::vector<std::uint8_t> natural_rgb(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  auto rgba = natural_rgba(width, height, seed);
  std::vector<std::uint8_t> out;
  out.reserve(rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < rgba.size(); i += 4) out.insert(out.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return out;
}

double psnr_rgba(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, bool with_alpha) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!with_alpha && i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
    ++n;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

}  // namespace kit
