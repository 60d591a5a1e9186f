#pragma once
// An 8-bit RGB picture: three bytes per pixel, red, green, blue, rows from the
// top without padding. Immutable once made; shared by reference counting.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vornet::document {

struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  // A raster only when `pixels` holds exactly width x height x 3 bytes.
  static std::optional<Raster> make(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels);

  // What the raster counts for in memory accounting: its buffer's allocation.
  [[nodiscard]] std::uint64_t bytes() const { return pixels.capacity(); }
};

using SharedRaster = std::shared_ptr<const Raster>;

}  // namespace vornet::document
