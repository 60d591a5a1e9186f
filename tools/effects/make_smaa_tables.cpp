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
//
// diagonal.png (2 x 2; red, green and blue used): a thin line drawn as a
// chain of single pixels along a diagonal, each touching the next only at a
// corner. The line it stands for is a band through the chain's pixel centres,
// wide enough to cover one pixel's width in every row (half-width 1 / (2
// sqrt 2) across it), running from the outer corner of the chain's first
// pixel to that of its last. Texel (i, j) is a chain pixel whose chain goes
// on towards -x (i = 1) or ends there (i = 0), and likewise towards +x (j);
// only a chain's last pixel meets the band's end, so this is all a longer
// search could tell. Red is the share of its left neighbour that the band
// covers, green that of its right neighbour, blue that of the pixel itself.
// A rising and a falling chain are mirror images across the row, so one
// table serves both.
// Usage: kestrin-make-smaa-tables <area.png> <search.png> <diagonal.png>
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

constexpr int kDiagonalSide = 2;

// The band's share of the unit square at (x0, y0), the chain pixel being the
// square at the origin and the chain rising through (k, k).
double band_cover(double x0, double y0, int d1, int d2) {
  constexpr int kSub = 128;
  int inside = 0;
  for (int j = 0; j < kSub; ++j)
    for (int i = 0; i < kSub; ++i) {
      const double x = x0 + (i + 0.5) / kSub, y = y0 + (j + 0.5) / kSub;
      const double along = (x + y) / 2;  // pixel k's centre lies at k + 0.5
      if (std::abs(x - y) <= 0.5 && along >= -d1 && along <= d2 + 1) ++inside;
    }
  return static_cast<double>(inside) / (kSub * kSub);
}

std::vector<std::uint8_t> diagonal_table() {
  std::vector<std::uint8_t> rgb(std::size_t{kDiagonalSide} * kDiagonalSide * 3);
  for (int j = 0; j < kDiagonalSide; ++j)
    for (int i = 0; i < kDiagonalSide; ++i) {
      const std::size_t at = (static_cast<std::size_t>(j) * kDiagonalSide + static_cast<std::size_t>(i)) * 3;
      rgb[at] = unorm(band_cover(-1, 0, i, j));
      rgb[at + 1] = unorm(band_cover(1, 0, i, j));
      rgb[at + 2] = unorm(band_cover(0, 0, i, j));
    }
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <area.png> <search.png> <diagonal.png>\n", argv[0]);
    return 2;
  }
  if (!write(argv[1], area_table(), kCell * kCodes, kCell * kCodes)) return 1;
  if (!write(argv[2], search_table(), 9, 5)) return 1;
  if (!write(argv[3], diagonal_table(), kDiagonalSide, kDiagonalSide)) return 1;
  return 0;
}
