#pragma once
// Decoding of untrusted PNG and JPEG images (sheet previews, raster tiles,
// project thumbnails) into 8-bit RGB rasters under explicit size limits, and the
// area-averaging reduction that fits a raster inside a box.
#include <cstdint>
#include <span>
#include <vector>

#include "vornet-image/error.hpp"
#include "vornet-image/png.hpp"
#include "vornet-image/raster.hpp"

namespace vornet::image {

struct Limits {
  std::uint64_t encoded = 0;  // largest accepted input, bytes
  std::uint64_t decoded = 0;  // largest decoded buffer, bytes
  std::uint64_t decoder = 0;  // memory the PNG decoder may allocate for itself
  std::uint32_t side = 0;     // largest width and largest height
  std::uint32_t pixels = 0;   // largest width x height
};

inline constexpr Limits kThumbnailLimits{4'194'304, 4'194'304, 8'388'608, 1'024, 1'048'576};
inline constexpr std::uint64_t kJpegThumbnailEncoded = 4'194'304;
inline constexpr std::uint32_t kJpegThumbnailSide = 1'024;
inline constexpr std::uint32_t kJpegThumbnailPixels = 1'048'576;

// A PNG of the accepted subset (8-bit RGB or opaque RGBA, 1/2/4/8-bit gray or
// indexed; no interlace, transparency chunk or animation) as RGB.
Result<Raster> bounded(std::span<const std::uint8_t> bytes, const Limits& limits);

// JPEG when the bytes begin FF D8 FF, otherwise PNG under kThumbnailLimits.
Result<Raster> decode_thumbnail(std::span<const std::uint8_t> bytes);

// Gray or indexed samples of 1, 2, 4 or 8 bits, packed rows of `row_bytes`, to RGB.
Result<std::vector<std::uint8_t>> expand_samples(std::span<const std::uint8_t> rows, std::size_t row_bytes,
                                                 std::uint32_t width, std::uint32_t height, int bit_depth,
                                                 PngColor color, std::span<const std::uint8_t> palette,
                                                 std::uint64_t decoded_limit);

// Reduces a raster by area averaging so that it fits max_width x max_height
// (0 counts as 1), keeping its aspect ratio; never enlarges, never fails.
Raster fit_within(Raster raster, std::uint32_t max_width, std::uint32_t max_height);

}  // namespace vornet::image
