#pragma once
// Decoders of 4x4 GPU blocks. Each writes 16 RGBA8 pixels (64 bytes), rows top
// to bottom. Every input block is read in full and nothing beyond it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vornet-image/error.hpp"

namespace vornet::image {

enum class BlockFormat : std::uint8_t {
  Bc1,       // 8 bytes: BC1 (three-colour blocks give transparent black for index 3)
  Bc3,       // 16 bytes: BC3 alpha + colour
  Bc7,       // 16 bytes
  Etc1,      // 8 bytes: ETC1 RGB
  Etc2Rgb,   // 8 bytes: ETC2 RGB (ETC1 plus T, H and planar modes)
  Etc2Rgba,  // 16 bytes: EAC alpha then ETC2 RGB
  Astc4x4,   // 16 bytes: ASTC 4x4 LDR (decoded through astcenc)
};

std::size_t block_bytes(BlockFormat format);

void decode_bc1(const std::uint8_t* block, std::uint8_t* rgba);
void decode_bc3(const std::uint8_t* block, std::uint8_t* rgba);
void decode_bc7(const std::uint8_t* block, std::uint8_t* rgba);
void decode_etc1(const std::uint8_t* block, std::uint8_t* rgba);
void decode_etc2_rgb(const std::uint8_t* block, std::uint8_t* rgba);
void decode_etc2_rgba(const std::uint8_t* block, std::uint8_t* rgba);
// The alpha half of ETC2 RGBA8 (EAC): 16 alpha values, rows top to bottom.
void decode_eac_alpha(const std::uint8_t* block, std::uint8_t* alpha16);

// A whole image of blocks (block rows top to bottom) to RGBA8 of width x height,
// cut at the right and bottom edges. ASTC is decoded with the sRGB profile when
// `srgb` is set, which for 8-bit output returns the stored sRGB values.
Result<std::vector<std::uint8_t>> decode_blocks(BlockFormat format, std::span<const std::uint8_t> data,
                                                std::uint32_t width, std::uint32_t height, bool srgb = true);

}  // namespace vornet::image
