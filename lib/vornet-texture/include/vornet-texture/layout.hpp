#pragma once
// Mip layouts: for one stored source image (legacy DDS member, SDA texture pool,
// Basis Universal file, PNG or JPEG file), the encoding of its levels and the
// byte range of each, checked before any pixel is decoded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vornet-base/cancel.hpp"
#include "vornet-texture/error.hpp"

namespace vornet::texture {

inline constexpr std::uint32_t kMaxSide = 8192;
inline constexpr const char* kDimensionMessage = "Texture dimensions exceed the 8192-pixel limit";

enum class MipEncoding : std::uint8_t {
  Rgba8 = 0,       // 4 bytes per pixel
  EtcRgb = 1,      // 8-byte ETC RGB blocks
  Bc1 = 2,         // 8-byte BC1 blocks
  Bc3 = 3,         // 16-byte BC3 blocks
  Bc1Swapped = 4,  // BC1 with red and blue exchanged
  Bc3Swapped = 5,  // BC3 with red and blue exchanged
  Uastc = 6,       // 16-byte UASTC LDR blocks
  Png = 7,         // one PNG file
  Jpeg = 8,        // one JPEG file
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Mip {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Mip&) const = default;
};

// width x height x 4 when both sides are 1..8192.
Checked<std::uint64_t> size(std::uint32_t width, std::uint32_t height);
// Size of level i of a chain: each side shifted right by i, at least 1.
Size level_size(Size level0, std::uint32_t level);
// The RGBA8 byte total of n levels; n must be 1..bit length of the larger side.
Checked<std::uint64_t> mip_bytes(Size level0, std::uint32_t count);
// Stored bytes of one level in a fixed-size encoding.
Checked<std::uint64_t> encoding_size(MipEncoding encoding, Size level);
// The little-endian u32 at `offset`.
Checked<std::uint32_t> number(std::span<const std::uint8_t> bytes, std::size_t offset);

struct MipLayout {
  std::vector<Mip> mips;
  MipEncoding encoding = MipEncoding::Rgba8;

  // Consecutive levels from `start`, all inside [start, end).
  static Checked<MipLayout> raw(Size level0, std::uint32_t count, MipEncoding encoding, std::uint64_t start,
                                std::uint64_t end);
  // A single-image DDS with DXT1 or DXT5 blocks; `head` holds at least its first 128 bytes.
  static Checked<MipLayout> legacy_dds(std::span<const std::uint8_t> head, std::uint64_t start, std::uint64_t end);
  // One level covering a PNG or JPEG file.
  static Checked<MipLayout> encoded(Size declared, MipEncoding encoding, std::uint64_t start, std::uint64_t end);
  // The levels of a single 2D UASTC image in a Basis Universal file.
  static Result<MipLayout> basis(std::span<const std::uint8_t> file, Size declared, const CancelCheck& cancel);

  // Level-0 size (absent without levels) and the level count.
  [[nodiscard]] std::pair<std::optional<Size>, std::size_t> dimensions() const;
  // Start of level 0 to the end of the last level; (0, 0) without levels.
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> source_range() const;

  bool operator==(const MipLayout&) const = default;
};

// Whether every 8-byte BC1 block is fully opaque (a trailing partial block is ignored).
Result<bool> native_bc1(std::span<const std::uint8_t> blocks, const CancelCheck& cancel);

namespace basis_mips {
inline constexpr std::size_t kHeader = 77;
inline constexpr std::size_t kSlice = 23;
// A copy of the slice table (count descriptors of 23 bytes at `offset`).
Result<std::vector<std::uint8_t>> read(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint32_t count,
                                       const CancelCheck& cancel);
// The checked level of slice `index` of the table, offsets absolute in the file.
Result<Mip> slice(std::span<const std::uint8_t> table, std::uint32_t index, Size declared, std::uint64_t table_end,
                  std::uint64_t file_length);
}  // namespace basis_mips

}  // namespace vornet::texture
