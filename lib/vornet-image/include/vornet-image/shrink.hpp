#pragma once
// Whole-factor reduction of RGBA pictures by a box filter, for comparing
// rendered frames with small stored references.
#include <cstdint>
#include <span>
#include <vector>

namespace vornet::image {

// RGBA rows of `width` x `height` reduced by `factor` in each direction: each
// output pixel is the mean of its factor x factor block, channel by channel
// (rounded down). Columns and rows beyond a whole block are dropped. Empty
// when `factor` is 0 or `rgba` holds fewer than width x height pixels.
std::vector<std::uint8_t> shrink_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t factor);

}  // namespace vornet::image
