#pragma once
// UASTC LDR 4x4 blocks (16 bytes) unpacked to 4x4 RGBA8, as their ASTC
// equivalent decodes with linear interpolation.
#include <cstdint>

namespace vornet::texture::uastc {

// Writes 16 RGBA8 pixels (64 bytes, rows top to bottom). False for a block
// whose mode or partition pattern does not exist; `rgba` is then untouched.
[[nodiscard]] bool unpack(const std::uint8_t* block, std::uint8_t* rgba);

// The block's mode (0 to 18), or 19 for a mode that does not exist.
[[nodiscard]] unsigned mode(const std::uint8_t* block);

}  // namespace vornet::texture::uastc
