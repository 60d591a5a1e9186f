#pragma once
// ASTC 4x4 LDR through astcenc, with contexts kept per thread (creating one
// costs milliseconds).
#include <cstdint>
#include <span>
#include <vector>

#include "vornet-image/error.hpp"

namespace vornet::image {

// Blocks to RGBA8, cut to width x height.
Result<std::vector<std::uint8_t>> astc_decode(std::span<const std::uint8_t> blocks, std::uint32_t width,
                                              std::uint32_t height, bool srgb);

// RGBA8 of width x height (each a multiple of 4 or not) to blocks. `quality` is
// astcenc's 0..100 effort; `opaque` ignores the alpha channel.
Result<std::vector<std::uint8_t>> astc_encode(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                              std::uint32_t height, float quality, bool opaque);

}  // namespace vornet::image
