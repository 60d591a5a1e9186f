// Makes the sky's detail images: a cloud cover that tiles in both directions
// (512 x 512, one channel stored as grey RGB) and a star field cube (six
// 256 x 256 faces stacked from the top, +X, -X, +Y, -Y, +Z, -Z).
// Usage: kestrin-make-sky-detail <clouds.png> <stars.png>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "vornet-image/png.hpp"

namespace {

// A lattice of random values that wraps every `period` cells.
struct Lattice {
  int period;
  std::vector<float> values;
  // Takes the generator by reference, so each lattice continues the sequence where the previous
  // one stopped. p must be positive, as at divides by it.
  Lattice(int p, std::mt19937& rng) : period(p), values(static_cast<std::size_t>(p * p)) {
    std::uniform_real_distribution<float> u(0, 1);
    for (auto& v : values) v = u(rng);
  }
  float at(int x, int y) const {
    // The remainder of a negative number is negative in C++, hence the second step: with period 4,
    // -1 becomes 3.
    x = ((x % period) + period) % period;
    y = ((y % period) + period) % period;
    return values[static_cast<std::size_t>(y * period + x)];
  }
  // Smooth value noise at (u, v) in 0..1.
  float sample(float u, float v) const {
    const float x = u * static_cast<float>(period), y = v * static_cast<float>(period);
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    // Easing makes the slope zero at lattice points, which hides creases between cells.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    // In the last cell x0 + 1 wraps to column 0, and this makes opposite edges of the image meet.
    const float a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
  }
};

bool write(const char* path, const std::vector<std::uint8_t>& grey, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(grey.size() * 3);
  for (std::size_t i = 0; i < grey.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = grey[i];
  auto png = vornet::image::encode_png(rgb, w, h, 3, {.srgb_chunk = false, .compression = 9});
  if (!png) {
    std::fprintf(stderr, "%s\n", png.error().c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

std::vector<std::uint8_t> clouds() {
  constexpr int side = 512;
  // A fixed seed repeats the same sequence on every run.
  std::mt19937 rng(20261216);
  std::vector<Lattice> octaves;
  // Whole numbers of cells across the image let every octave tile. Changing the order or the list
  // changes which random values each lattice gets.
  for (int period : {4, 8, 16, 32, 64, 128}) octaves.emplace_back(period, rng);
  std::vector<std::uint8_t> out(side * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / side, v = (static_cast<float>(y) + 0.5f) / side;
      float n = 0, amplitude = 0.5f, total = 0;
      for (const auto& o : octaves) {
        n += amplitude * o.sample(u, v);
        total += amplitude;
        amplitude *= 0.55f;
      }
      // Dividing by the summed weights brings n back to 0..1, whatever the number of octaves.
      n /= total;
      // Broken cumulus: open sky below the threshold, soft dense cores above.
      float c = std::clamp((n - 0.47f) / 0.22f, 0.0f, 1.0f);
      // Noise up to 0.47 has become 0 and from 0.69 on 1; this softens both ends of that ramp.
      c = c * c * (3 - 2 * c);
      out[static_cast<std::size_t>(y * side + x)] = static_cast<std::uint8_t>(std::lround(c * 255));
    }
  return out;
}

std::vector<std::uint8_t> stars() {
  constexpr int side = 256;
  std::mt19937 rng(1969);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<float> field(static_cast<std::size_t>(side * side * 6), 0.0f);
  for (int face = 0; face < 6; ++face)
    for (int i = 0; i < 900; ++i) {
      const float x = u(rng) * side, y = u(rng) * side;
      // Many faint stars, few bright ones.
      const float brightness = std::pow(u(rng), 6.0f) * 0.9f + 0.1f;
      // Brightness runs from 0.1 to 1, so the radius runs from 0.61 to 1.15 pixels.
      const float radius = 0.55f + 0.6f * brightness;
      // Five by five pixels are enough: even the widest star has fallen below one percent of its
      // peak outside them.
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int px = static_cast<int>(x) + dx, py = static_cast<int>(y) + dy;
          // Cuts stars at the face's border; without it, rows past the bottom would land in the
          // next face of the stack.
          if (px < 0 || py < 0 || px >= side || py >= side) continue;
          const float ex = static_cast<float>(px) + 0.5f - x, ey = static_cast<float>(py) + 0.5f - y;
          const float w = std::exp(-(ex * ex + ey * ey) / (radius * radius));
          auto& f = field[static_cast<std::size_t>((face * side + py) * side + px)];
          // Overlapping stars add up, capped at 1 so that the byte conversion cannot overflow.
          f = std::min(1.0f, f + brightness * w);
        }
    }
  std::vector<std::uint8_t> out(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) out[i] = static_cast<std::uint8_t>(std::lround(field[i] * 255));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <clouds.png> <stars.png>\n", argv[0]);
    return 2;
  }
  // The sizes repeat the side constants of clouds and stars and must change with them.
  if (!write(argv[1], clouds(), 512, 512)) return 1;
  if (!write(argv[2], stars(), 256, 256 * 6)) return 1;
  return 0;
}
