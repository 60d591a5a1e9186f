#pragma once
// Sheet images: one padded display tile of at most 258 x 258 pixels compressed
// into a 16-byte-per-block GPU format (ASTC 4x4, ETC2 RGBA8 or BC7, all sRGB),
// the encoders that make them, and the KTX2 form kept in the display cache,
// sealed with the digest of its blocks.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vornet-image/error.hpp"
#include "vornet-image/raster.hpp"

namespace vornet::image {

enum class Format : std::uint8_t { Astc = 0, Etc2 = 1, Bc7 = 2 };

// "Astc", "Etc2", "Bc7".
const char* debug_name(Format format);
// Vulkan format numbers: 158 ASTC_4x4_SRGB_BLOCK, 152 ETC2_R8G8B8A8_SRGB_BLOCK, 146 BC7_SRGB_BLOCK.
std::uint32_t vk_format(Format format);

namespace format {
// ceil(w / 4) x ceil(h / 4) x 16: the same for all three formats.
std::uint64_t bytes(std::uint32_t width, std::uint32_t height);
// Host bytes to reserve while encoding: w4 x h4 x 64 plus 32 MiB (ASTC) or 64 KiB.
std::uint64_t scratch(Format format, std::uint32_t width, std::uint32_t height);
}  // namespace format

enum class AlphaMode : std::uint8_t { Straight, Opaque };
enum class Speed : std::uint8_t { UltraFast, VeryFast, Fast, Basic, Slow, VerySlow };

inline constexpr std::uint32_t kMaxSheetSide = 258;
inline constexpr std::size_t kMaxKtx2Bytes = 274'496;
// The key/value entry of a sheet image's KTX2 form that holds the BLAKE3
// digest of its blocks: the form is read back only with blocks that match.
inline constexpr const char* kBlocksDigestKey = "vornetBlocksBlake3";

struct SheetImage {
  std::vector<std::uint8_t> data;  // block rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t aligned_width = 0;
  std::uint32_t aligned_height = 0;
  Format format = Format::Astc;

  [[nodiscard]] bool valid() const;
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> to_ktx2() const;
  // Nothing for a file that is no such form, or whose blocks do not match the
  // digest it carries (or that carries none).
  static std::optional<SheetImage> from_ktx2(std::span<const std::uint8_t> bytes);
  // Malformed "Invalid sheet encoding pixels" or Unsupported "Sheet compression failed; ...".
  static Result<SheetImage> prepare(const Raster& raster, Format format);

  bool operator==(const SheetImage&) const = default;
};

// RGB raster padded to multiples of 4 by repeating its last column and row,
// encoded opaque at the fast preset; nothing when the raster is inconsistent or
// the encoder fails.
std::optional<std::vector<std::uint8_t>> encode(const Raster& raster, Format format);

// RGBA8 pixels (rows packed) of any size; sizes that are not multiples of 4 are
// padded by repeating the edge. Nothing on failure.
std::optional<std::vector<std::uint8_t>> encode_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                     std::uint32_t height, Format format, AlphaMode alpha,
                                                     Speed speed);

}  // namespace vornet::image
