#pragma once
// A BIMx book whose model is one flat square (4 x 4 m at z = 0, its front up)
// carrying a two-colour texture: the texture's left half (u < 0.5) is kLeft,
// its right half kRight, and the square's u runs with x from 0 to 1.
#include <array>
#include <cstdint>
#include <vector>

namespace kit::textured {

inline constexpr std::array<std::uint8_t, 3> kLeft{220, 40, 30};
inline constexpr std::array<std::uint8_t, 3> kRight{30, 70, 220};
inline constexpr float kSide = 4;

std::vector<std::uint8_t> two_colour_book();

}  // namespace kit::textured
