/*
 * Turns one drawing into a block-compressed texture with a full chain of halved levels, stored
 * back to back in one buffer. overlay_image picks a source level that fits the limits, then each
 * source tile goes two ways: its blocks are written into level 0, and its half-size pixels are
 * collected in an RGB picture. That picture feeds the rest of the chain, so the full-size page
 * need not be held as pixels. The order is fixed: reserve, copy_base for the tiles, append_mips
 * once, then finish, which compares the buffer size with chain_bytes.
 */
#include "vornet-content/imaging/overlay.hpp"

#include <algorithm>
#include <bit>
#include <new>

#include "vornet-content/imaging/display.hpp"
#include "vornet-content/imaging/mips.hpp"
#include "vornet-content/issue.hpp"

namespace vornet::content::imaging {

namespace {

constexpr const char* kFailed = "Drawing texture compression failed";

Error failed() { return Error(ErrorKind::Unsupported, kFailed); }

// Rounds up to a multiple of 4, the side of one compression block: 5 gives 8, and 8 stays 8. The
// sum is taken in 64 bits so that adding 3 cannot wrap.
std::uint32_t round4(std::uint32_t v) { return static_cast<std::uint32_t>((std::uint64_t{v} + 3) / 4 * 4); }
// Counts the blocks that cover v pixels, a partly filled one included: 5 pixels need 2 blocks. A
// block takes 16 bytes, the factor used in the sizes below.
std::uint64_t blocks(std::uint32_t v) { return (std::uint64_t{v} + 3) / 4; }

// Runs f and turns a failed allocation or an over-long container into a ResourceLimit error. Other
// exceptions pass through.
template <class F>
Status allocating(F&& f) {
  try {
    f();
    return {};
  } catch (const std::bad_alloc& e) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, e.what()));
  } catch (const std::length_error& e) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, e.what()));
  }
}

// Encodes an RGB picture into blocks of the image's format; nothing on failure.
Result<std::vector<std::uint8_t>> encode_blocks(document::Raster raster, image::Format format) {
  const std::uint64_t expected = blocks(raster.width) * blocks(raster.height) * 16;
  image::Raster rgb{std::move(raster.pixels), raster.width, raster.height};
  auto encoded = image::encode(rgb, format);
  // copy_rows derives its row count from the encoded size, so a result of unexpected length must
  // stop here.
  if (!encoded || encoded->size() != expected) return std::unexpected(failed());
  return std::move(*encoded);
}

}  // namespace

// Halves both sides by shifting and holds them at 1. An 8 by 4 texture has levels of 2, 1, 1 and 1
// blocks, so it needs 5 * 16 = 80 bytes.
std::uint64_t chain_bytes(std::uint32_t aw, std::uint32_t ah) {
  std::uint64_t total = 0;
  const std::uint32_t n = level_count(aw, ah);
  for (std::uint32_t i = 0; i < n; ++i) {
    total += blocks(std::max(aw >> i, 1U)) * blocks(std::max(ah >> i, 1U)) * 16;
  }
  return total;
}

// The longer side sets the count: 1000 has bit width 10, so the levels run 1000, 500, 250 and so
// on down to 1. Two zero sides still give one level.
std::uint32_t level_count(std::uint32_t aw, std::uint32_t ah) {
  const std::uint32_t m = std::max({aw, ah, 1U});
  return static_cast<std::uint32_t>(std::bit_width(m));
}

Result<OverlayImage> OverlayImage::reserve(std::uint32_t width, std::uint32_t height, image::Format format,
                                           PreparationBudget& budget) {
  OverlayImage image;
  image.width = width;
  image.height = height;
  image.aligned_width = round4(width);
  image.aligned_height = round4(height);
  image.levels = level_count(image.aligned_width, image.aligned_height);
  image.format = format;
  const std::uint64_t chain = chain_bytes(image.aligned_width, image.aligned_height);
  auto reservation = budget.reserve_parts(ResourceClass::Content, chain, 0);
  if (!reservation) return std::unexpected(reservation.error());
  image.reservation.emplace(std::move(*reservation));
  auto made = allocating([&] {
    // Capacity covers the whole chain while the size covers level 0 alone. append_mips takes
    // data.size() as the start of the next level and can then grow the buffer without reallocating
    // it.
    image.data.reserve(chain);
    image.data.resize(blocks(image.aligned_width) * blocks(image.aligned_height) * 16);
  });
  if (!made) return std::unexpected(made.error());
  return image;
}

// Copies tightly packed rows into a wider grid. Pitch, position and width count units, which are
// 16-byte blocks or 3-byte pixels; the row count follows from the source size. The caller must
// keep ux + width within pitch, as only the end of the destination is checked here.
Status copy_rows(std::span<std::uint8_t> destination, std::uint64_t pitch, std::uint64_t ux, std::uint64_t uy,
                 std::uint64_t width, std::uint64_t unit, std::span<const std::uint8_t> source) {
  const std::uint64_t row = width * unit;
  if (row == 0) return {};
  const std::uint64_t rows = source.size() / row;
  for (std::uint64_t r = 0; r < rows; ++r) {
    const std::uint64_t offset = (pitch * (uy + r) + ux) * unit;
    // Subtracting after the first comparison avoids a sum of offset and row that could wrap.
    if (offset > destination.size() || row > destination.size() - offset) return std::unexpected(failed());
    std::copy_n(source.data() + r * row, row, destination.data() + offset);
  }
  return {};
}

// Encodes a tile and places it at pixel position x, y of level 0. Both must be multiples of 4,
// since they are divided down to block positions. The tile is copied for encoding because the
// caller still needs its pixels for padded_half.
Status OverlayImage::copy_base(std::uint32_t x, std::uint32_t y, const document::Raster& tile) {
  auto encoded = encode_blocks(tile, format);
  if (!encoded) return std::unexpected(encoded.error());
  const std::uint64_t level0 = blocks(aligned_width) * blocks(aligned_height) * 16;
  return copy_rows(std::span(data).first(std::min<std::uint64_t>(level0, data.size())), aligned_width / 4, x / 4,
                   y / 4, blocks(tile.width), 16, *encoded);
}

// Pads a tile to multiples of 4 by repeating its last column and row, then halves it. A 5 by 3
// tile is padded to 8 by 4 and comes back as 4 by 2, which matches its share of the aligned level
// 1.
Result<document::Raster> padded_half(const document::Raster& tile, const CancelCheck& cancel) {
  const std::uint32_t w = tile.width, h = tile.height;
  const std::uint32_t w4 = round4(w), h4 = round4(h);
  // Must come before the loop, where h - 1 would wrap for an empty tile.
  if (w == 0 || h == 0) return std::unexpected(failed());
  const std::vector<std::uint8_t>* source = &tile.pixels;
  std::vector<std::uint8_t> padded;
  if (w != w4 || h != h4) {
    padded.reserve(std::uint64_t{w4} * h4 * 3);
    for (std::uint32_t j = 0; j < h4; ++j) {
      if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
      // Rows past the end read row h - 1 again, which makes the padding at the bottom.
      const std::uint64_t start = std::uint64_t{std::min(j, h - 1)} * w * 3;
      if (start + std::uint64_t{w} * 3 > tile.pixels.size()) return std::unexpected(failed());
      padded.insert(padded.end(), tile.pixels.begin() + static_cast<std::ptrdiff_t>(start),
                    tile.pixels.begin() + static_cast<std::ptrdiff_t>(start + std::uint64_t{w} * 3));
      for (std::uint32_t k = w; k < w4; ++k) {
        padded.insert(padded.end(), padded.end() - 3, padded.end());
      }
    }
    source = &padded;
  }
  auto half = mips::reduce(*source, w4, h4, w4 / 2, h4 / 2, cancel);
  if (!half) return std::unexpected(half.error());
  return document::Raster{w4 / 2, h4 / 2, std::move(*half)};
}

// Starts with level 1 as RGB pixels and appends one encoded level per pass until the 1 by 1 level
// is written. Each level is reduced from the pixels of the one before, not from its compressed
// blocks.
Status OverlayImage::append_mips(document::Raster current, const CancelCheck& cancel) {
  for (;;) {
    const std::uint32_t w = current.width, h = current.height;
    const std::uint64_t start = data.size();
    const std::uint64_t level_bytes = blocks(w) * blocks(h) * 16;
    if (auto grown = allocating([&] { data.resize(start + level_bytes); }); !grown) return grown;
    auto level = std::span(data).subspan(start, level_bytes);
    // Encoding in pieces of 512 pixels bounds the memory for one encoder call. 512 is a multiple
    // of 4, so pieces meet on block edges: the second one starts at block 128.
    for (std::uint32_t py = 0; py < h; py += 512) {
      for (std::uint32_t px = 0; px < w; px += 512) {
        if (auto c = check_cancel(cancel); !c) return c;
        const std::uint32_t pw = std::min(512U, w - px), ph = std::min(512U, h - py);
        document::Raster piece{pw, ph, {}};
        piece.pixels.reserve(std::uint64_t{pw} * ph * 3);
        for (std::uint32_t j = 0; j < ph; ++j) {
          const std::uint64_t at = ((std::uint64_t{py} + j) * w + px) * 3;
          if (at + std::uint64_t{pw} * 3 > current.pixels.size()) return std::unexpected(failed());
          piece.pixels.insert(piece.pixels.end(), current.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                              current.pixels.begin() + static_cast<std::ptrdiff_t>(at + std::uint64_t{pw} * 3));
        }
        auto encoded = encode_blocks(std::move(piece), format);
        if (!encoded) return std::unexpected(encoded.error());
        if (auto copied = copy_rows(level, blocks(w), px / 4, py / 4, blocks(pw), 16, *encoded); !copied) {
          return copied;
        }
      }
    }
    if (w == 1 && h == 1) return {};
    // A side that has reached 1 stays there while the other shrinks, the same rule chain_bytes
    // uses, so the sizes agree in finish.
    const std::uint32_t nw = std::max(w / 2, 1U), nh = std::max(h / 2, 1U);
    auto next = mips::reduce(current.pixels, w, h, nw, nh, cancel);
    if (!next) return std::unexpected(next.error());
    current = document::Raster{nw, nh, std::move(*next)};
  }
}

// Consumes the image. A missing level shows up as a size mismatch; the reservation moves to the
// Allocated phase only after that check.
Result<OverlayImage> OverlayImage::finish() && {
  if (data.size() != chain_bytes(aligned_width, aligned_height) || !reservation) return std::unexpected(failed());
  if (auto moved = reservation->phase(ReservationPhase::Allocated); !moved) return std::unexpected(moved.error());
  return std::move(*this);
}

Result<OverlayImage> overlay_image(ContentSession& session, std::uint64_t entry, image::Format format,
                                   std::uint32_t max_side, const CancelCheck& cancel) {
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  auto plan = session.plan(entry);
  if (!plan) return std::unexpected(plan.error());
  auto document = session.bimx_document();
  if (!document) return std::unexpected(document.error());
  PreparationBudget& budget = *session.budget();
  auto usage = budget.usage_for(false);
  if (!usage) return std::unexpected(usage.error());
  // Held at 0 when usage is already over the limit, because the unsigned difference would wrap.
  const std::uint64_t free = usage->device_limit > usage->device_used ? usage->device_limit - usage->device_used : 0;
  const std::uint32_t side = std::min(max_side, kMaxOverlaySide);

  const document::Level* chosen = nullptr;
  // The first level in plan order that passes both the side limit and the free device memory wins.
  // Both tests use the aligned size, as that is what gets allocated.
  for (const auto& level : (*plan)->levels) {
    const std::uint32_t w = level.size.width, h = level.size.height;
    if (w == 0 || h == 0 || round4(w) > side || round4(h) > side) continue;
    if (chain_bytes(round4(w), round4(h)) <= free) {
      chosen = &level;
      break;
    }
  }
  if (chosen == nullptr) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, "No published drawing resolution fits the " +
                                                               std::to_string(side) +
                                                               "-pixel texture limit and GPU memory budget"));
  }
  const std::uint32_t w = chosen->size.width, h = chosen->size.height;
  auto image = OverlayImage::reserve(w, h, format, budget);
  if (!image) return std::unexpected(image.error());
  const std::uint32_t aw = image->aligned_width, ah = image->aligned_height;
  const auto q = [](std::uint32_t v, std::uint32_t d) { return std::uint64_t{std::max(v / d, 1U)}; };
  // Room for the RGB pixels of levels 1 to 3. For 1024 by 512 that is 3 * (131072 + 32768 + 8192)
  // = 516096 bytes.
  auto mips_work =
      budget.reserve_parts(ResourceClass::Content, 3 * (q(aw, 2) * q(ah, 2) + q(aw, 4) * q(ah, 4) + q(aw, 8) * q(ah, 8)), 0);
  if (!mips_work) return std::unexpected(mips_work.error());
  document::Raster level1{aw / 2, ah / 2, {}};
  if (auto made = allocating([&] { level1.pixels.assign(std::uint64_t{aw / 2} * (ah / 2) * 3, 0); }); !made) {
    return std::unexpected(made.error());
  }
  auto scratch = budget.reserve_parts(
      ResourceClass::Content, image::format::scratch(format, std::min(w, kSourceTile), std::min(h, kSourceTile)), 0);
  if (!scratch) return std::unexpected(scratch.error());
  std::optional<Reservation> working;
  if (auto r = budget.reserve_parts(ResourceClass::Content, kFixedWorking, 0); r) {
    working.emplace(std::move(*r));
  } else {
    return std::unexpected(r.error());
  }

  // Rounds up so that a partial tile at the edge counts: with 512-pixel tiles a width of 1300
  // gives 3 columns.
  const std::uint32_t columns = (w + kSourceTile - 1) / kSourceTile, rows = (h + kSourceTile - 1) / kSourceTile;
  for (std::uint32_t ty = 0; ty < rows; ++ty) {
    for (std::uint32_t tx = 0; tx < columns; ++tx) {
      if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
      auto read = (*document)->tile(static_cast<std::size_t>(entry), chosen->id, tx, ty);
      if (!read) return std::unexpected(from_issue(read.error()));
      document::Raster tile{read->width, read->height, std::move(read->pixels)};
      if (auto copied = image->copy_base(tx * kSourceTile, ty * kSourceTile, tile); !copied) {
        return std::unexpected(copied.error());
      }
      auto half = padded_half(tile, cancel);
      if (!half) return std::unexpected(half.error());
      // Tiles lie 256 pixels apart at half size, which is right only while kSourceTile is 512.
      if (auto copied = copy_rows(level1.pixels, aw / 2, std::uint64_t{tx} * 256, std::uint64_t{ty} * 256,
                                  half->width, 3, half->pixels);
          !copied) {
        return std::unexpected(copied.error());
      }
    }
  }
  // The fixed working reservation covers the tile loop alone and is given back before the smaller
  // levels are made.
  working.reset();
  if (auto appended = image->append_mips(std::move(level1), cancel); !appended) {
    return std::unexpected(appended.error());
  }
  if (auto v = session.validate(); !v) return std::unexpected(v.error());
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  return std::move(*image).finish();
}

}  // namespace vornet::content::imaging
