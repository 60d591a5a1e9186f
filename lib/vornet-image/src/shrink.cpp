#include "vornet-image/shrink.hpp"

#include <algorithm>

namespace vornet::image {

std::vector<std::uint8_t> shrink_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t factor) {
  if (factor == 0 || rgba.size() / 4 / std::max<std::size_t>(width, 1) < height) return {};
  const std::uint32_t w = width / factor, h = height / factor;
  const std::uint64_t block = std::uint64_t{factor} * factor;
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 4; ++c) {
        std::uint64_t sum = 0;
        for (std::uint32_t dy = 0; dy < factor; ++dy)
          for (std::uint32_t dx = 0; dx < factor; ++dx)
            sum += rgba[((std::size_t{y} * factor + dy) * width + std::size_t{x} * factor + dx) * 4 + c];
        out[(std::size_t{y} * w + x) * 4 + c] = static_cast<std::uint8_t>(sum / block);
      }
  return out;
}

}  // namespace vornet::image
