#pragma once
// Decoding of stored texture levels into 8-bit RGBA under a byte budget.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vornet-base/cancel.hpp"
#include "vornet-texture/layout.hpp"

namespace vornet::texture {

// The RGBA8 pixels of `levels` consecutive stored levels (level 0 first) and the
// level count. Cancellation gives the Cancelled kind; every other failure is Malformed.
Result<std::pair<std::vector<std::uint8_t>, std::uint32_t>> raw_mips(std::span<const std::uint8_t> bytes, Size level0,
                                                                     MipEncoding encoding, std::uint32_t levels,
                                                                     std::uint64_t budget, const CancelCheck& cancel);

// Stored bytes of one level in a fixed-size encoding (the rule of encoding_size).
Checked<std::uint64_t> encoded_mip(MipEncoding encoding, Size level);

// Grows `output` by `additional` bytes of capacity unless that passes `budget`.
Result<void> reserve(std::vector<std::uint8_t>& output, std::uint64_t additional, std::uint64_t budget);

// Writes a decoded 4x4 RGBA block at (x, y) of a width x height image, clipped.
Result<void> copy_block(std::span<std::uint8_t> image, Size size, std::uint32_t x, std::uint32_t y,
                        const std::uint8_t* block);

namespace encoded {
// A PNG of exactly the declared size as RGBA8 (palette, low depths, tRNS and
// 16-bit samples reduced to 8-bit samples).
Result<std::vector<std::uint8_t>> png(std::span<const std::uint8_t> bytes, Size declared, std::uint64_t budget);
// A JPEG of exactly the declared size as RGBA8.
Result<std::vector<std::uint8_t>> jpeg(std::span<const std::uint8_t> bytes, Size declared, std::uint64_t budget);
// Grey, grey+alpha, RGB or RGBA samples to RGBA8 of exactly `expected` bytes.
Result<std::vector<std::uint8_t>> rgba(std::span<const std::uint8_t> samples, int samples_per_pixel,
                                       std::uint64_t expected);
}  // namespace encoded

namespace decode {
// width x height x 4, or the dimension message (Malformed) outside 1..8192.
Result<std::uint64_t> image_bytes(std::uint32_t width, std::uint32_t height);
}  // namespace decode

}  // namespace vornet::texture
