// Mean absolute difference (0..255, over red, green and blue) between a
// reference image and a region of a screenshot of the same size.
// Usage: window-compare SHOT.png REFERENCE.png X Y [RX RY RW RH]
// (the reference's region RX, RY, RW x RH only, placed at X + RX, Y + RY)
// Prints the figure; exits 0 when it is under LIMIT (default 4), else 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "vornet-image/png.hpp"

namespace {

struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> px;  // 4 per pixel
};

std::optional<Rgba> load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto reader = vornet::image::PngReader::open(bytes, 512u << 20, vornet::image::PngOutput::Expanded8);
  if (!reader) return std::nullopt;
  const auto& h = (*reader)->header();
  std::vector<std::uint8_t> rows(h.row_bytes * h.height);
  if (!(*reader)->read(rows)) return std::nullopt;
  Rgba out{h.width, h.height, std::vector<std::uint8_t>(std::size_t{h.width} * h.height * 4, 255)};
  for (std::size_t p = 0; p < std::size_t{h.width} * h.height; ++p)
    for (int c = 0; c < 3; ++c) out.px[p * 4 + c] = rows[p * h.out_channels + (h.out_channels >= 3 ? c : 0)];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 9) {
    std::fprintf(stderr, "usage: window-compare SHOT.png REFERENCE.png X Y [RX RY RW RH]\n");
    return 2;
  }
  auto shot = load(argv[1]);
  auto ref = load(argv[2]);
  if (!shot || !ref) {
    std::fprintf(stderr, "cannot read the images\n");
    return 2;
  }
  const long x0 = std::atol(argv[3]), y0 = std::atol(argv[4]);
  long rx = 0, ry = 0, rw = ref->width, rh = ref->height;
  if (argc == 9) rx = std::atol(argv[5]), ry = std::atol(argv[6]), rw = std::atol(argv[7]), rh = std::atol(argv[8]);
  double sum = 0;
  std::uint64_t n = 0;
  for (std::uint32_t y = std::uint32_t(std::max(ry, 0L)); y < std::min<long>(ry + rh, ref->height); ++y)
    for (std::uint32_t x = std::uint32_t(std::max(rx, 0L)); x < std::min<long>(rx + rw, ref->width); ++x) {
      const long sx = x0 + x, sy = y0 + y;
      if (sx < 0 || sy < 0 || sx >= long(shot->width) || sy >= long(shot->height)) continue;
      for (int c = 0; c < 3; ++c)
        sum += std::abs(int(shot->px[(std::size_t(sy) * shot->width + sx) * 4 + c]) -
                        int(ref->px[(std::size_t(y) * ref->width + x) * 4 + c]));
      n += 3;
    }
  const double mad = n ? sum / double(n) : 255;
  const char* limit = std::getenv("LIMIT");
  std::printf("mean absolute difference %.3f over %llu samples\n", mad, static_cast<unsigned long long>(n));
  return mad < (limit ? std::atof(limit) : 4.0) && n > 0 ? 0 : 1;
}
