// Draws the paper grain of the plan surround: a seamless 256 x 256 RGBA tile
// of fine fibres and speckle. Colour is a warm grey; the alpha carries the
// grain's strength. Periodic value noise over a 256 period, so the tile
// repeats without seams. Deterministic: the same bytes on every run.
// Usage: kestrin-make-grain OUTPUT.png
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "vornet-image/png.hpp"

namespace {

constexpr int kSize = 256;

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
  std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

float lattice(int x, int y, int period, std::uint32_t seed) {
  x = ((x % period) + period) % period;
  y = ((y % period) + period) % period;
  return float(hash(std::uint32_t(x), std::uint32_t(y), seed) & 0xffff) / 65535.0f;
}

// Smooth periodic value noise with `cells` cells across the tile.
float noise(float u, float v, int cells, std::uint32_t seed) {
  const float x = u * float(cells) / kSize, y = v * float(cells) / kSize;
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = x - float(x0), fy = y - float(y0);
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float a = lattice(x0, y0, cells, seed), b = lattice(x0 + 1, y0, cells, seed);
  const float c = lattice(x0, y0 + 1, cells, seed), d = lattice(x0 + 1, y0 + 1, cells, seed);
  return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrin-make-grain OUTPUT.png\n");
    return 2;
  }
  std::vector<std::uint8_t> px(std::size_t(kSize) * kSize * 4);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // Fibres: noise stretched along x; speckle: single-texel hash.
      const float fibre = noise(float(x), float(y) * 4, 16, 7) * 0.6f + noise(float(x), float(y), 64, 11) * 0.4f;
      const float speck = float(hash(std::uint32_t(x), std::uint32_t(y), 3) & 255) / 255.0f;
      float strength = 0.04f + 0.12f * fibre + (speck > 0.985f ? 0.15f : 0.0f);
      strength = std::fmin(std::fmax(strength, 0.0f), 1.0f);
      const float shade = 0.35f + 0.3f * noise(float(x), float(y), 32, 5);
      const std::size_t i = (std::size_t(y) * kSize + std::size_t(x)) * 4;
      px[i + 0] = std::uint8_t(std::lround(255 * shade));
      px[i + 1] = std::uint8_t(std::lround(255 * shade * 0.98f));
      px[i + 2] = std::uint8_t(std::lround(255 * shade * 0.94f));
      px[i + 3] = std::uint8_t(std::lround(255 * strength));
    }
  auto png = vornet::image::encode_png(px, kSize, kSize, 4, {false, 9});
  if (!png) {
    std::fprintf(stderr, "kestrin-make-grain: %s\n", png.error().c_str());
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  return 0;
}
