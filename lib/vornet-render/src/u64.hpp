#pragma once
// The largest byte or serial count; sums saturate at it rather than wrap.
#include <cstdint>
#include <limits>

namespace vornet::render {

inline constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace vornet::render
