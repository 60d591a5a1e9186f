#include "vornet-document/raster.hpp"

namespace vornet::document {

std::optional<Raster> Raster::make(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
  // Both factors are below 2^32 and the product of three of them fits in 2^64
  // only when checked; do it in two steps.
  const std::uint64_t area = static_cast<std::uint64_t>(width) * height;
  if (area > UINT64_MAX / 3 || pixels.size() != area * 3) return std::nullopt;
  return Raster{width, height, std::move(pixels)};
}

}  // namespace vornet::document
