/*
 * Builds images from decoded RGBA pixels. encode::region checks a rectangle and returns a view
 * into the level, store turns that view into one level of the target format, and chain and image
 * call the two for level after level. Images reserve their output first, take scratch for the
 * buffers of the moment and mark the output allocated at the end, so an early return leaves no
 * finished image behind.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <fmt/format.h>

#include "texture/building.hpp"
#include "vornet-content/imaging/mips.hpp"

namespace vornet::content::textures {

namespace {

constexpr const char* kBeyondBounds = "Source atlas rectangle exceeds mip bounds";
constexpr const char* kTruncated = "Truncated source mip";

Error malformed(const char* text) { return Error{ErrorKind::Malformed, text}; }

std::uint32_t round4(std::uint32_t v) { return static_cast<std::uint32_t>((static_cast<std::uint64_t>(v) + 3) & ~3ULL); }

// Halves the longer side until it is 1: 8 by 2 gives sides 8, 4, 2 and 1, so 4 levels.
std::uint32_t chain_levels(Size size) {
  std::uint32_t n = 1;
  for (std::uint32_t side = std::max(size.width, size.height); side > 1; side >>= 1) ++n;
  return n;
}

Error compression_failed(image::Format f) {
  return Error{ErrorKind::Unsupported, fmt::format("Model texture {} compression failed", image::debug_name(f))};
}

// The crop's rows packed into w x h x 4 bytes.
void copy_rows(const encode::CropView& crop, std::uint8_t* out) {
  for (std::uint32_t r = 0; r < crop.rows; ++r) {
    std::memcpy(out + r * crop.row_bytes, crop.first + r * crop.stride, crop.row_bytes);
  }
}

}  // namespace

// The view borrows pixels, so the buffer must outlive it. Its extent stops at the end of the
// crop's last row, not at the end of the level's row. A 2 by 2 crop at (3, 1) of an 8 by 4 level
// starts at (3 + 8) * 4 = 44 and extends (2 + 8) * 4 = 40 bytes.
Result<encode::CropView> encode::region(std::span<const std::uint8_t> pixels, Size level, Size crop, Origin at) {
  if (crop.width < 1 || crop.height < 1 || static_cast<std::uint64_t>(at.x) + crop.width > level.width ||
      static_cast<std::uint64_t>(at.y) + crop.height > level.height) {
    return std::unexpected(malformed(kBeyondBounds));
  }
  const std::uint64_t start = (static_cast<std::uint64_t>(at.x) + static_cast<std::uint64_t>(level.width) * at.y) * 4;
  const std::uint64_t extent =
      (static_cast<std::uint64_t>(crop.width) + static_cast<std::uint64_t>(level.width) * (crop.height - 1)) * 4;
  if (pixels.size() < start + extent) return std::unexpected(malformed(kTruncated));
  return CropView{pixels.data() + start, extent, static_cast<std::uint64_t>(level.width) * 4,
                  static_cast<std::uint64_t>(crop.width) * 4, crop.height};
}

// The crop must have size's width and height, at least one pixel each, as region guarantees for a
// view it returns. The output bytes are not reserved here, because chain and image have already
// counted them in their totals.
Result<std::vector<std::uint8_t>> pixels::store(const encode::CropView& crop, Size size, Format format,
                                                const std::shared_ptr<PreparationBudget>& budget) {
  try {
    if (format.kind == Format::Kind::Rgba8) {
      std::vector<std::uint8_t> out(static_cast<std::size_t>(crop.row_bytes) * crop.rows);
      copy_rows(crop, out.data());
      return out;
    }
    const image::Format f = format.encoded;
    auto scratch = reserve(budget, image::format::scratch(f, size.width, size.height));
    if (!scratch) return std::unexpected(scratch.error());
    // Pad to whole blocks by repeating the last pixel of each row and the last row.
    const std::uint32_t w4 = round4(size.width);
    const std::uint32_t h4 = round4(size.height);
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(w4) * h4 * 4);
    const std::size_t out_row = static_cast<std::size_t>(w4) * 4;
    for (std::uint32_t y = 0; y < h4; ++y) {
      std::uint8_t* row = padded.data() + y * out_row;
      if (y >= crop.rows) {
        std::memcpy(row, row - out_row, out_row);
        continue;
      }
      std::memcpy(row, crop.first + y * crop.stride, crop.row_bytes);
      for (std::size_t x = crop.row_bytes; x < out_row; x += 4) std::memcpy(row + x, row + crop.row_bytes - 4, 4);
    }
    bool opaque = true;
    for (std::size_t i = 3; i < padded.size(); i += 4) opaque = opaque && padded[i] == 255;
    // Opaque BC7 levels use the quicker preset; everything else the standard one.
    const image::Speed speed = opaque && f == image::Format::Bc7 ? image::Speed::VeryFast : image::Speed::Fast;
    auto blocks = image::encode_rgba(padded, w4, h4, f, opaque ? image::AlphaMode::Opaque : image::AlphaMode::Straight,
                                     speed);
    // The encoded formats use 16 bytes for a 4 by 4 block, one byte per padded pixel, so the block
    // data must be exactly w4 * h4 bytes long.
    if (!blocks || blocks->size() != static_cast<std::size_t>(w4) * h4) return std::unexpected(compression_failed(f));
    return std::move(*blocks);
  } catch (const std::bad_alloc& e) {
    return std::unexpected(allocation_error(e));
  } catch (const std::length_error& e) {
    return std::unexpected(allocation_error(e));
  }
}

Result<PreparedImage> pixels::chain(std::span<const std::uint8_t> pixels, Size size, Format format,
                                    const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel) {
  const std::uint32_t count = chain_levels(size);
  std::uint64_t total = kImageOverhead;
  for (std::uint32_t i = 0; i < count; ++i) total = add_sat(total, level_bytes(format, level_of(size, i)));
  auto held = reserve(budget, total);
  if (!held) return std::unexpected(held.error());
  // Covers the reduced copies made below. A level has at most half the pixels of the one before,
  // so the current and the next together stay under one full level.
  auto scratch = reserve(budget, mul_sat(mul_sat(size.width, size.height), 4));
  if (!scratch) return std::unexpected(scratch.error());
  PreparedImage image{{}, std::move(*held), size, 0, format};
  try {
    image.levels.reserve(count);
    std::vector<std::uint8_t> reduced;
    Size current = size;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
      std::span<const std::uint8_t> source = i == 0 ? pixels : std::span<const std::uint8_t>(reduced);
      // The crop is the whole level; region is called for its check that the buffer is long
      // enough, which would otherwise go unnoticed in store.
      auto crop = encode::region(source, current, current, Origin{});
      if (!crop) return std::unexpected(crop.error());
      auto stored = store(*crop, current, format, budget);
      if (!stored) return std::unexpected(stored.error());
      image.levels.push_back(std::move(*stored));
      if (current.width == 1 && current.height == 1) break;
      const Size half{std::max<std::uint32_t>(current.width / 2, 1), std::max<std::uint32_t>(current.height / 2, 1)};
      // Reduces from the RGBA pixels, not from the stored blocks, so compression losses do not add
      // up from level to level.
      auto next = mips::reduce_rgba(source, current.width, current.height, half.width, half.height, cancel);
      if (!next) return std::unexpected(next.error());
      // This replaces the buffer that source may view, so it has to come after the reduction;
      // source is set again at the top of the loop.
      reduced = std::move(*next);
      current = half;
    }
  } catch (const std::bad_alloc& e) {
    return std::unexpected(allocation_error(e));
  }
  if (auto a = allocated(image.reservation); !a) return std::unexpected(a.error());
  return image;
}

// Without own, the image gets exactly one level per placement, each cropped from the parent level
// of the same index. With own and a single placement it gets a full chain made from the crop.
Result<PreparedImage> pixels::image(const SourceTexture& texture, const TextureRegion& region, bool own,
                                    const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel,
                                    Format format) {
  const auto parent = texture.parent_size().first;
  if (!parent) return std::unexpected(malformed("Missing source mip"));
  const std::size_t n = region.placements.size();
  try {
    if (n == 1 && own) {
      // A single-level texture cut from its parent: crop level 0 and build the
      // whole chain from the crop.
      auto scratch = reserve(budget, mul_sat(mul_sat(parent->width, parent->height), 8));
      if (!scratch) return std::unexpected(scratch.error());
      auto decoded = texture.decode_mip(0, cancel);
      if (!decoded) return std::unexpected(from_texture(decoded.error()));
      auto crop = encode::region(decoded->pixels, decoded->size, region.size, region.placements[0]);
      if (!crop) return std::unexpected(crop.error());
      std::vector<std::uint8_t> packed(static_cast<std::size_t>(crop->row_bytes) * crop->rows);
      copy_rows(*crop, packed.data());
      decoded->pixels = {};
      return chain(packed, region.size, format, budget, cancel);
    }
    std::uint64_t total = kImageOverhead;
    for (std::size_t i = 0; i < n; ++i) total = add_sat(total, level_bytes(format, level_of(region.size, i)));
    auto held = reserve(budget, total);
    if (!held) return std::unexpected(held.error());
    PreparedImage image{{}, std::move(*held), region.size, 0, format};
    image.levels.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
      const Size p = level_of(*parent, i);
      // Eight bytes per parent pixel, of which the decoded level takes four. The whole parent
      // level is decoded even for a small crop, so its size is the one that counts.
      auto scratch = reserve(budget, mul_sat(mul_sat(p.width, p.height), 8));
      if (!scratch) return std::unexpected(scratch.error());
      auto decoded = texture.decode_mip(i, cancel);
      if (!decoded) return std::unexpected(from_texture(decoded.error()));
      const Size w = level_of(region.size, i);
      auto crop = encode::region(decoded->pixels, decoded->size, w, region.placements[i]);
      if (!crop) return std::unexpected(crop.error());
      auto stored = store(*crop, w, format, budget);
      if (!stored) return std::unexpected(stored.error());
      image.levels.push_back(std::move(*stored));
    }
    if (auto a = allocated(image.reservation); !a) return std::unexpected(a.error());
    return image;
  } catch (const std::bad_alloc& e) {
    return std::unexpected(allocation_error(e));
  }
}

}  // namespace vornet::content::textures
