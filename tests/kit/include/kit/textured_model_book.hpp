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

// A BIMx book whose textures are rectangles of one BC3 atlas page of 16 x 16
// texels: texture A (origin 0, 0; 8 x 8, all kLeft), texture B (origin
// 10, 2; 6 x 6, all kRight: not on a block, so the page cannot be cut per
// texture) and texture C (origin 0, 8; 8 x 8: its left half kCutOut, its
// right half transparent). The model, front faces up, u running with x, in metres:
// square A at x 0..4, y 0..4, z 0; square B at x 5..9, y 0..4, z 0; a ground
// of plain kGround at x 0..9, y 5..9, z 0; and square C at x 2..6, y 5..9,
// z = kCutOutHeight above it. With `cut_out_alone` texture C is instead an
// image of its own, alike in its texels.
inline constexpr std::array<std::uint8_t, 3> kCutOut{40, 200, 60};
inline constexpr std::array<std::uint8_t, 3> kGround{200, 200, 200};
inline constexpr float kCutOutHeight = 0.5F;
std::vector<std::uint8_t> atlas_book(bool cut_out_alone = false);

}  // namespace kit::textured
