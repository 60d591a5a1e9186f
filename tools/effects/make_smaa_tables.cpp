// Makes the two lookup tables of morphological edge smoothing.
//
// area.png (45 x 45; red and green used): for a run of edge pixels, the part
// of one pixel that lies across the reconstructed silhouette. The table is
// 5 x 5 cells of 9 x 9 texels; cell (column e1, row e2) holds the run's ends
// (0: no crossing edge, 1: a crossing edge on the negative side, 3: on the
// positive side, 4: on both, which counts as none) and texel (i, j) in it the
// distances i^2 and j^2 from the pixel to the run's two ends, so that
// bilinear filtering interpolates distances up to 64 in square-root steps.
// Red is the area on the positive side of the edge (the positive pixel
// takes that much of the negative one), green the area on the negative side.
//
// search.png (9 x 5; red used): the last two-pixel step of a search along a
// run. Its column is 8 x the crossing-edge value fetched between the step's
// two pixels and their neighbours across the run (weights 3/8 near, 1/8 far
// per side), its row 4 x the run's edge value (weights 3/4 near, 1/4 far);
// red is 0, 1 or 2 pixels of the step that still belong to the run, times 127.
// Usage: kestrin-make-smaa-tables <area.png> <search.png>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "vornet-image/png.hpp"

namespace {

constexpr int kCell = 9;  // square-root distances 0..8
constexpr int kCodes = 5;

// -1, 0 or +1: the side of the crossing edge at one end of a run.
int side_of(int code) {
  if (code == 1) return -1;
  if (code == 3) return 1;
  return 0;
}

// The height of the reconstructed silhouette over the run at x (pixel units;
// the current pixel spans 0..1, the run spans -d1 .. d2 + 1), in pixel
// heights from the edge, positive towards the positive side.
double height_at(double x, double d1, double d2, int s1, int s2) {
  const double xl = -d1, xr = d2 + 1, mid = (xl + xr) / 2;
  if (s1 == 0 && s2 == 0) return 0;
  // Both ends turn the same way: an axis-aligned notch or a rectangle's
  // side; kept sharp so that straight building edges are not rounded off.
  if (s1 == s2) return 0;
  if (s1 != 0 && s2 != 0) return (s1 * 0.5) + (x - xl) / (xr - xl) * (s2 * 0.5 - s1 * 0.5);  // a step
  // One end only: the silhouette runs from that crossing's middle to the
  // run's middle, and lies on the edge beyond.
  if (s1 != 0) return x >= mid ? 0 : s1 * 0.5 * (mid - x) / (mid - xl);
  return x <= mid ? 0 : s2 * 0.5 * (x - mid) / (xr - mid);
}

void area(double d1, double d2, int e1, int e2, double& positive, double& negative) {
  const int s1 = side_of(e1), s2 = side_of(e2);
  constexpr int kSteps = 256;
  positive = negative = 0;
  for (int k = 0; k < kSteps; ++k) {
    const double h = height_at((k + 0.5) / kSteps, d1, d2, s1, s2);
    positive += std::max(h, 0.0) / kSteps;
    negative += std::max(-h, 0.0) / kSteps;
  }
}

std::uint8_t unorm(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

bool write(const char* path, const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t h) {
  auto png = vornet::image::encode_png(rgb, w, h, 3, {.srgb_chunk = false, .compression = 9});
  if (!png) {
    std::fprintf(stderr, "%s: %s\n", path, png.error().c_str());
    return false;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

std::vector<std::uint8_t> area_table() {
  constexpr int side = kCell * kCodes;
  std::vector<std::uint8_t> rgb(std::size_t{side} * side * 3);
  for (int e2 = 0; e2 < kCodes; ++e2)
    for (int e1 = 0; e1 < kCodes; ++e1)
      for (int j = 0; j < kCell; ++j)
        for (int i = 0; i < kCell; ++i) {
          double positive = 0, negative = 0;
          area(static_cast<double>(i * i), static_cast<double>(j * j), e1, e2, positive, negative);
          const std::size_t at = (static_cast<std::size_t>(e2 * kCell + j) * side + static_cast<std::size_t>(e1 * kCell + i)) * 3;
          rgb[at] = unorm(positive);
          rgb[at + 1] = unorm(negative);
        }
  return rgb;
}

std::vector<std::uint8_t> search_table() {
  std::vector<std::uint8_t> rgb(9 * 5 * 3);
  for (int g = 0; g < 5; ++g)
    for (int r = 0; r < 9; ++r) {
      // g = 3 near + far (edge bits); r = 3 near + far (crossing counts 0..2).
      const bool near_edge = g >= 3, far_edge = g == 1 || g == 4;
      const bool near_crossing = r >= 3;
      int count = 0;
      if (near_edge) count = (near_crossing || !far_edge) ? 1 : 2;
      rgb[(static_cast<std::size_t>(g) * 9 + static_cast<std::size_t>(r)) * 3] = static_cast<std::uint8_t>(count * 127);
    }
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <area.png> <search.png>\n", argv[0]);
    return 2;
  }
  if (!write(argv[1], area_table(), kCell * kCodes, kCell * kCodes)) return 1;
  if (!write(argv[2], search_table(), 9, 5)) return 1;
  return 0;
}
