#pragma once
// A PDF of many pages, each filled with a colour of its own, so that a
// picture made of a page tells which page it was made of.
#include <array>
#include <cstdint>

namespace coloured_pages {

inline constexpr double kWidth = 200, kHeight = 280;  // points

// Page `index` (0-based): red, green and blue, each between 30 and 229.
inline std::array<std::uint8_t, 3> colour(std::uint32_t index) {
  return {static_cast<std::uint8_t>(30 + index * 67 % 200), static_cast<std::uint8_t>(30 + index * 131 % 200),
          static_cast<std::uint8_t>(30 + index * 29 % 200)};
}

}  // namespace coloured_pages
