/*
 * Turns a description of a stored texture into a table of byte ranges, one per mip level, and does
 * the size arithmetic behind it. DDS header fields are parsed and handed to the raw layout, which
 * checks the sides and level count before it walks the levels and cuts consecutive ranges; PNG and
 * JPEG take a separate path with a single range. Both routes apply the same side limits and report
 * refusals as error values. No pixel is decoded here, though the BC1 scan reads block contents to
 * find transparent texels.
 */
#include <bit>
#include <cstring>

#include "vornet-texture/layout.hpp"

namespace vornet::texture {

namespace {

bool side_ok(std::uint32_t v) { return v >= 1 && v <= kMaxSide; }

std::uint32_t u32le(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Bytes per 4x4 block. Encodings without blocks give 0, so encoding_size has to deal with them
// before it multiplies.
std::uint64_t block_unit(MipEncoding e) {
  switch (e) {
    case MipEncoding::EtcRgb:
    case MipEncoding::Bc1:
    case MipEncoding::Bc1Swapped:
      return 8;
    case MipEncoding::Bc3:
    case MipEncoding::Bc3Swapped:
    case MipEncoding::Uastc:
      return 16;
    default:
      return 0;
  }
}

}  // namespace

Checked<std::uint64_t> size(std::uint32_t width, std::uint32_t height) {
  if (!side_ok(width) || !side_ok(height)) return refuse(kDimensionMessage);
  return static_cast<std::uint64_t>(width) * height * 4;
}

// Each level halves the sides, rounding down and stopping at 1: 5x3 gives 2x1, then 1x1. Shifting
// a 32-bit value by 32 or more is undefined, hence the early return.
Size level_size(Size level0, std::uint32_t level) {
  if (level >= 32) return {1, 1};
  return {std::max<std::uint32_t>(level0.width >> level, 1), std::max<std::uint32_t>(level0.height >> level, 1)};
}

// Totals the chain as RGBA8, whatever the stored encoding. A chain may run down to 1x1 and no
// further: the bit width of 5 is 3, so 5x5 accepts counts 1 to 3, and three levels take 100 + 16 +
// 4 = 120 bytes.
Checked<std::uint64_t> mip_bytes(Size level0, std::uint32_t count) {
  if (!side_ok(level0.width) || !side_ok(level0.height)) return refuse(kDimensionMessage);
  const auto longest = static_cast<std::uint32_t>(std::bit_width(std::max(level0.width, level0.height)));
  if (count < 1 || count > longest) return refuse("Invalid stored mip count");
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Size s = level_size(level0, i);
    auto bytes = size(s.width, s.height);
    if (!bytes) return std::unexpected(bytes.error());
    if (*bytes > UINT64_MAX - total) return refuse("Texture mip size overflow");
    total += *bytes;
  }
  return total;
}

// Partial blocks count as whole ones: 5x5 in Bc3 is 2 * 2 blocks of 16 bytes, 64 in all. Widening
// before adding 3 keeps the rounding from wrapping.
Checked<std::uint64_t> encoding_size(MipEncoding encoding, Size level) {
  if (encoding == MipEncoding::Png || encoding == MipEncoding::Jpeg) {
    return refuse("Encoded images have no fixed mip size; use MipLayout::encoded");
  }
  if (encoding == MipEncoding::Rgba8) return size(level.width, level.height);
  return ((static_cast<std::uint64_t>(level.width) + 3) / 4) * ((static_cast<std::uint64_t>(level.height) + 3) / 4) *
         block_unit(encoding);
}

Checked<std::uint32_t> number(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Checking the offset against the size first keeps the subtraction from wrapping; comparing
  // offset + 4 instead could wrap for a huge offset.
  if (offset > bytes.size() || bytes.size() - offset < 4) return refuse("Truncated texture field");
  return u32le(bytes, offset);
}

Checked<MipLayout> MipLayout::raw(Size level0, std::uint32_t count, MipEncoding encoding, std::uint64_t start,
                                  std::uint64_t end) {
  if (!side_ok(level0.width) || !side_ok(level0.height)) return refuse(kDimensionMessage);
  // Called for its check on the count. The RGBA8 total is dropped, since the ranges below use the
  // stored encoding's own sizes.
  if (auto total = mip_bytes(level0, count); !total) return std::unexpected(total.error());
  if (end < start) return refuse("Invalid texture source range");
  MipLayout layout;
  layout.encoding = encoding;
  layout.mips.reserve(count);
  std::uint64_t at = start;
  for (std::uint32_t i = 0; i < count; ++i) {
    const Size s = level_size(level0, i);
    auto bytes = encoding_size(encoding, s);
    if (!bytes) return std::unexpected(bytes.error());
    // The position starts no higher than end and advances only by sizes that fit, so end - at
    // cannot wrap. Bytes left over after the last level are accepted.
    if (*bytes > end - at) return refuse("Truncated stored mip");
    layout.mips.push_back({at, at + *bytes, s.width, s.height});
    at += *bytes;
  }
  return layout;
}

Checked<MipLayout> MipLayout::legacy_dds(std::span<const std::uint8_t> head, std::uint64_t start,
                                         std::uint64_t end) {
  constexpr const char* kHeaderMessage = "Unsupported legacy DDS header; need single 2D BC1/BC3 image";
  // The length test must stay first: these fixed-offset reads and the later ones lie within 128
  // bytes, and u32le has no bounds check of its own.
  if (head.size() < 128 || std::memcmp(head.data(), "DDS ", 4) != 0 || u32le(head, 4) != 124 ||
      u32le(head, 76) != 32 || u32le(head, 80) != 4 || u32le(head, 24) > 1 || u32le(head, 112) != 0) {
    return refuse(kHeaderMessage);
  }
  MipEncoding encoding = MipEncoding::Bc1;
  if (std::memcmp(head.data() + 84, "DXT1", 4) == 0) {
    encoding = MipEncoding::Bc1;
  } else if (std::memcmp(head.data() + 84, "DXT5", 4) == 0) {
    encoding = MipEncoding::Bc3;
  } else {
    return refuse("Unsupported legacy DDS encoding; need DXT1/DXT5");
  }
  // The header holds the height at offset 12, before the width at 16.
  const Size level0{u32le(head, 16), u32le(head, 12)};
  const std::uint32_t count = u32le(head, 28);
  if (start > UINT64_MAX - 128) return refuse("DDS source range overflow");
  return raw(level0, count, encoding, start + 128, end);
}

Checked<MipLayout> MipLayout::encoded(Size declared, MipEncoding encoding, std::uint64_t start, std::uint64_t end) {
  if (encoding != MipEncoding::Png && encoding != MipEncoding::Jpeg) {
    return refuse("Only PNG and JPEG images use an encoded layout");
  }
  if (!side_ok(declared.width) || !side_ok(declared.height)) return refuse(kDimensionMessage);
  if (start >= end) return refuse("Empty encoded image range");
  MipLayout layout;
  layout.encoding = encoding;
  // One range covers the whole compressed image, and the sides are the ones the caller declared;
  // nothing is read from the image itself.
  layout.mips.push_back({start, end, declared.width, declared.height});
  return layout;
}

std::pair<std::optional<Size>, std::size_t> MipLayout::dimensions() const {
  if (mips.empty()) return {std::nullopt, 0};
  return {Size{mips[0].width, mips[0].height}, mips.size()};
}

std::pair<std::uint64_t, std::uint64_t> MipLayout::source_range() const {
  if (mips.empty()) return {0, 0};
  // First start to last end covers the levels because raw lays them out in ascending order without
  // gaps.
  return {mips.front().start, mips.back().end};
}

// True when no texel uses BC1's transparent entry. A block with c0 > c1 has four opaque colours
// and is skipped; otherwise index 3 means transparent, and one such texel settles the answer.
// Empty input gives true, and a tail shorter than 8 bytes is not examined.
Result<bool> native_bc1(std::span<const std::uint8_t> blocks, const CancelCheck& cancel) {
  const std::size_t count = blocks.size() / 8;
  for (std::size_t b = 0; b < count; ++b) {
    if (b % 4096 == 0 && cancelled(cancel)) return fail(ErrorKind::Cancelled, "Model mip loading canceled");
    const std::uint8_t* p = blocks.data() + b * 8;
    const unsigned c0 = p[0] | (p[1] << 8);
    const unsigned c1 = p[2] | (p[3] << 8);
    if (c0 > c1) continue;
    const std::uint32_t indices = u32le(blocks, b * 8 + 4);
    for (int i = 0; i < 16; ++i) {
      if (((indices >> (2 * i)) & 3) == 3) return false;
    }
  }
  return true;
}

}  // namespace vornet::texture
