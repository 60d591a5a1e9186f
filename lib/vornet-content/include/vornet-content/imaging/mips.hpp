#pragma once
// Shrinking 8-bit sRGB images in linear light: mip levels of drawings shown in
// 3D, model texture mips and project thumbnails. Every source value goes through
// one shared 256-entry table into linear light, is averaged with exact area
// weights, and the mean is encoded back to sRGB.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vornet-content/error.hpp"
#include "vornet-document/raster.hpp"

namespace vornet::content::mips {

using Table = std::array<double, 256>;

// The linear-light value of every 8-bit sRGB code, made once on first use.
const Table& linear_lut();

// The 8-bit sRGB code of a linear-light value.
std::uint8_t encode_srgb(double linear);

// One target pixel of an RGB image of (sw, sh) reduced to (tw, th).
std::array<std::uint8_t, 3> average(std::span<const std::uint8_t> rgb, std::uint32_t sw, std::uint32_t sh,
                                    std::uint32_t tw, std::uint32_t th, std::uint32_t x, std::uint32_t y,
                                    const Table& table);

// RGB (3 bytes a pixel) of (sw, sh) to (tw, th). Asks `cancel` once per row.
Result<std::vector<std::uint8_t>> reduce(std::span<const std::uint8_t> rgb, std::uint32_t sw, std::uint32_t sh,
                                         std::uint32_t tw, std::uint32_t th, const CancelCheck& cancel);

// Straight-alpha RGBA: colour weighted by alpha, so transparent texels add no colour.
Result<std::vector<std::uint8_t>> reduce_rgba(std::span<const std::uint8_t> rgba, std::uint32_t sw,
                                              std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                              const CancelCheck& cancel);

// A project preview halved (rounding up) until it is at most 1024 on each side.
// Accepts 1..4096 a side and at most 4,194,304 pixels.
Result<document::Raster> project_thumbnail(document::Raster raster, const CancelCheck& cancel);

}  // namespace vornet::content::mips
