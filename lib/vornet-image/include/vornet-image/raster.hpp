#pragma once
#include <cstdint>
#include <vector>

namespace vornet::image {

// 8-bit sRGB pixels, three bytes per pixel (red, green, blue), rows top to
// bottom without gaps: exactly width x height x 3 bytes.
struct Raster {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Raster&) const = default;
};

}  // namespace vornet::image
