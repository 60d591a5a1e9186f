/*
 * Produces display tiles by shrinking the pixels of a source level with an exact area average.
 * reduce_tile finds the tile's padded rectangle, chooses a level and either copies pixels of equal
 * size or feeds a Reduction. A Reduction is created for one target region, takes source rasters
 * through add and is used up by finish. Its weights are whole numbers, so source pieces may arrive
 * in any order without changing the result, provided each needed pixel is added once.
 * bounded_preview uses the same filter on a single raster.
 */
#include "vornet-content/imaging/display.hpp"

#include <algorithm>
#include <limits>

namespace vornet::content::imaging {

namespace {

// Products of a 33-bit edge and a 32-bit size can exceed 64 bits, so the scaling is done in 128.
__extension__ typedef unsigned __int128 Wide;

std::uint64_t floor_div(Wide a, Wide b) { return static_cast<std::uint64_t>(a / b); }
// Rounds up without a remainder test; b must not be zero, which reduction_sizes ensures for the
// sizes used as divisors.
std::uint64_t ceil_div(Wide a, Wide b) { return static_cast<std::uint64_t>((a + b - 1) / b); }

Error malformed(const char* text) { return Error(ErrorKind::Malformed, text); }

}  // namespace

std::optional<Rect> tile_rect(const DisplayTile& tile, document::Size size) {
  // The cap keeps the 32-bit products below from wrapping for any kDisplayTile up to 256.
  if (tile.column > 0xFFFFFF || tile.row > 0xFFFFFF) return std::nullopt;
  const std::uint32_t x0 = tile.column * kDisplayTile;
  const std::uint32_t y0 = tile.row * kDisplayTile;
  // A tile that starts at or past the edge does not exist. Passing this test also keeps the
  // subtractions in the return from going below zero.
  if (x0 >= size.width || y0 >= size.height) return std::nullopt;
  return Rect{x0, y0, std::min(size.width - x0, kDisplayTile), std::min(size.height - y0, kDisplayTile)};
}

// Adds one pixel of border on each side where the level has one. A tile at x 10 of width 5 becomes
// x 9 of width 7, or width 6 if the level ends at 15.
std::optional<Rect> padded_rect(const DisplayTile& tile, document::Size size) {
  auto r = tile_rect(tile, size);
  if (!r) return std::nullopt;
  const std::uint32_t left = r->x == 0 ? 0 : r->x - 1;
  const std::uint32_t top = r->y == 0 ? 0 : r->y - 1;
  // The sum is made in 64 bits so that a rectangle near the 32-bit limit cannot wrap before it is
  // clipped.
  const auto right = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{r->x} + r->width + 1, size.width));
  const auto bottom = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{r->y} + r->height + 1, size.height));
  return Rect{left, top, right - left, bottom - top};
}

namespace {

// Shared by reduction_bounds and Reduction::create, so both accept exactly the same sizes. Zero
// sizes are refused because they are used as divisors.
Status reduction_sizes(document::Size display, Rect target, document::Size source) {
  if (display.width == 0 || display.height == 0 || source.width == 0 || source.height == 0) {
    return std::unexpected(malformed("display filter size is empty"));
  }
  // The weights of one display pixel add up to source.width * source.height, so this limit also
  // bounds the channel sums, which reach at most 255 times that.
  if (std::uint64_t{source.width} * source.height > kWeightLimit) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, "display filter weights exceed limit"));
  }
  if (std::uint64_t{target.width} * target.height > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, "display filter weights exceed limit"));
  }
  return {};
}

// Maps the target to the half-open range of source pixels it touches, rounding outwards. With 10
// source columns shown in 4, display column 1 covers 2.5 to 5, so the range is 2 to 5.
SourceBounds bounds_of(std::uint64_t dw, std::uint64_t dh, const Rect& target, std::uint64_t sw, std::uint64_t sh) {
  // An edge too large for 32 bits falls back to the source size instead of being truncated.
  const auto fit = [](std::uint64_t v, std::uint64_t fallback) {
    return static_cast<std::uint32_t>(v > std::numeric_limits<std::uint32_t>::max() ? fallback : v);
  };
  const Wide x = target.x, y = target.y;
  return SourceBounds{
      fit(floor_div(x * sw, dw), sw),
      fit(floor_div(y * sh, dh), sh),
      fit(ceil_div((x + target.width) * sw, dw), sw),
      fit(ceil_div((y + target.height) * sh, dh), sh),
  };
}

}  // namespace

std::optional<SourceBounds> reduction_bounds(document::Size display, Rect target, document::Size source) {
  if (!reduction_sizes(display, target, source)) return std::nullopt;
  return bounds_of(display.width, display.height, target, source.width, source.height);
}

// Sets up one zeroed RGB sum per target pixel, in row order. The full display and source sizes are
// kept too, since the scale depends on them and not on the region.
Result<Reduction> Reduction::create(document::Size display, Rect target, document::Size source) {
  if (auto sizes = reduction_sizes(display, target, source); !sizes) return std::unexpected(sizes.error());
  const std::uint64_t pixels = std::uint64_t{target.width} * target.height;
  Reduction r;
  r.sums_.assign(pixels, {0, 0, 0});
  r.dw_ = display.width;
  r.dh_ = display.height;
  r.sw_ = source.width;
  r.sh_ = source.height;
  r.target_ = target;
  return r;
}

SourceBounds Reduction::source_bounds() const { return bounds_of(dw_, dh_, target_, sw_, sh_); }

// Adds the part of a source raster that falls in the target, with its top left pixel at (ox, oy)
// in the source level. On each axis a source pixel spans the display size and a display pixel the
// source size, so overlaps are integers. With 3 source columns shown in 2, display column 0 spans
// 0 to 3 and weighs source columns 0 and 1 by 2 and 1. After an error the sums may be partly
// filled, and callers drop the object.
Status Reduction::add(const document::Raster& raster, std::uint32_t ox, std::uint32_t oy,
                      const CancelCheck& cancel) {
  const std::uint64_t tw = raster.width, th = raster.height;
  const std::uint64_t ex = std::uint64_t{ox} + tw, ey = std::uint64_t{oy} + th;
  const std::uint64_t x = target_.x, y = target_.y, w = target_.width, h = target_.height;
  // Only display rows touched by both the raster and the target are visited; a raster outside the
  // target adds nothing and is no error.
  const std::uint64_t r0 = std::max(y, floor_div(Wide{oy} * dh_, sh_));
  const std::uint64_t r1 = std::min(y + h, ceil_div(Wide{ey} * dh_, sh_));
  if (r0 >= r1) return {};
  const std::uint64_t c0 = std::max(x, floor_div(Wide{ox} * dw_, sw_));
  const std::uint64_t c1 = std::min(x + w, ceil_div(Wide{ex} * dw_, sw_));
  const std::size_t bytes = raster.pixels.size();
  for (std::uint64_t r = r0; r < r1; ++r) {
    if (cancelled(cancel)) return std::unexpected(cancelled_error());
    // Source rows under this display row, cut to the raster. Each j in the range overlaps the row
    // by at least one unit, so the unsigned subtraction for oy_w cannot wrap.
    const std::uint64_t j0 = std::max<std::uint64_t>(floor_div(Wide{r} * sh_, dh_), oy);
    const std::uint64_t j1 = std::min<std::uint64_t>(ceil_div(Wide{r + 1} * sh_, dh_), ey);
    const std::uint64_t ry0 = r * sh_, ry1 = (r + 1) * sh_;  // the display row in y units
    for (std::uint64_t c = c0; c < c1; ++c) {
      const std::uint64_t at = (r - y) * w + (c - x);
      if (at >= sums_.size()) return std::unexpected(malformed("display sum outside region"));
      const std::uint64_t i0 = std::max<std::uint64_t>(floor_div(Wide{c} * sw_, dw_), ox);
      const std::uint64_t i1 = std::min<std::uint64_t>(ceil_div(Wide{c + 1} * sw_, dw_), ex);
      const std::uint64_t cx0 = c * sw_, cx1 = (c + 1) * sw_;
      auto& sum = sums_[at];
      for (std::uint64_t j = j0; j < j1; ++j) {
        const std::uint64_t oy_w = std::min((j + 1) * dh_, ry1) - std::max(j * dh_, ry0);
        for (std::uint64_t i = i0; i < i1; ++i) {
          const std::uint64_t ox_w = std::min((i + 1) * dw_, cx1) - std::max(i * dw_, cx0);
          const std::uint64_t offset = 3 * ((j - oy) * tw + (i - ox));
          // Catches a raster whose pixel buffer is shorter than its stated size before it is read.
          if (offset + 3 > bytes) return std::unexpected(malformed("display sample outside tile"));
          const std::uint64_t weight = oy_w * ox_w;
          const std::uint8_t* px = raster.pixels.data() + offset;
          sum[0] += weight * px[0];
          sum[1] += weight * px[1];
          sum[2] += weight * px[2];
        }
      }
    }
  }
  return {};
}

// Divides by the full weight, not by the weight actually added, so every pixel of source_bounds
// must have been added; uncovered parts would count as black. The average is of the stored byte
// values, without conversion to linear light.
Result<document::Raster> Reduction::finish() && {
  const Wide d = Wide{sw_} * sh_;
  document::Raster out;
  out.width = target_.width;
  out.height = target_.height;
  out.pixels.resize(sums_.size() * 3);
  std::size_t k = 0;
  for (const auto& sum : sums_) {
    for (std::uint64_t channel : sum) {
      // Adding half the divisor rounds to nearest. With a 3 by 1 source, values 10 and 20 weighted
      // 2 and 1 sum to 40, and (40 + 1) / 3 gives 13.
      const Wide v = (Wide{channel} + d / 2) / d;
      // Full coverage cannot exceed 255, so a larger value means that source pixels were counted
      // more than once.
      if (v >= 256) return std::unexpected(malformed("display channel outside range"));
      out.pixels[k++] = static_cast<std::uint8_t>(v);
    }
  }
  sums_.clear();
  return out;
}

// Halves both sides, rounding up, until neither exceeds max_side, then filters once from the
// original. For a limit of 256, 1000 by 300 becomes 500 by 150 and then 250 by 75.
Result<document::Raster> bounded_preview(const document::Raster& raster, std::uint32_t max_side,
                                         const CancelCheck& cancel) {
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  const std::uint32_t w = raster.width, h = raster.height;
  if (w < 1 || w > 1024 || h < 1 || h > 1024 || std::uint64_t{w} * h > 1'048'576 ||
      raster.pixels.size() != std::uint64_t{w} * h * 3) {
    return std::unexpected(malformed("invalid bounded preview dimensions/pixels"));
  }
  // A limit of zero would never be met, since a side of 1 halves to 1 again.
  const std::uint32_t m = std::max<std::uint32_t>(max_side, 1);
  std::uint32_t tw = w, th = h;
  while (tw > m || th > m) {
    tw = (tw + 1) / 2;
    th = (th + 1) / 2;
  }
  if (tw == w && th == h) return raster;
  auto reduction = Reduction::create({tw, th}, Rect{0, 0, tw, th}, {w, h});
  if (!reduction) return std::unexpected(reduction.error());
  if (auto added = reduction->add(raster, 0, 0, cancel); !added) return std::unexpected(added.error());
  return std::move(*reduction).finish();
}

// Both figures grow with the padded area, because that is the size reduce_tile produces. A tile
// outside the level's grid has no estimate.
std::optional<std::pair<std::uint64_t, std::uint64_t>> display_working(const document::Plan& plan,
                                                                       const DisplayTile& tile) {
  auto padded = padded_rect(tile, plan.display_size(tile.level));
  if (!padded) return std::nullopt;
  const std::uint64_t p = std::uint64_t{padded->width} * padded->height;
  return std::pair{p * 38 + kFixedWorking, p * 4};
}

namespace {

// A display tile whose level has a source level of the same size: the filter
// would give every display pixel exactly its one source pixel, so the rows are
// copied as they are.
Result<document::Raster> display_copy_tile(Pixels& source, std::uint64_t entry, std::uint64_t level, const Rect& padded,
                                   const CancelCheck& cancel) {
  document::Raster out{padded.width, padded.height,
                       std::vector<std::uint8_t>(std::size_t{padded.width} * padded.height * 3)};
  const std::uint64_t x1 = std::uint64_t{padded.x} + padded.width, y1 = std::uint64_t{padded.y} + padded.height;
  // Starts at the source tile holding the first padded pixel and runs until a tile begins at or
  // past the exclusive end.
  for (std::uint64_t ty = padded.y / kSourceTile; ty * kSourceTile < y1; ++ty) {
    for (std::uint64_t tx = padded.x / kSourceTile; tx * kSourceTile < x1; ++tx) {
      if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
      auto raster = source.tile(entry, level, static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
      if (!raster) return std::unexpected(raster.error());
      if (!*raster) return std::unexpected(malformed("display sample outside tile"));
      const document::Raster& r = **raster;
      const std::uint64_t ox = tx * kSourceTile, oy = ty * kSourceTile;
      const std::uint64_t cx0 = std::max<std::uint64_t>(ox, padded.x), cy0 = std::max<std::uint64_t>(oy, padded.y);
      const std::uint64_t cx1 = std::min<std::uint64_t>(ox + kSourceTile, x1);
      const std::uint64_t cy1 = std::min<std::uint64_t>(oy + kSourceTile, y1);
      // Checked before the pointers below are formed. A raster may be smaller than a full source
      // tile, as long as it covers the part needed.
      if (cx1 > ox + r.width || cy1 > oy + r.height || r.pixels.size() != std::uint64_t{r.width} * r.height * 3)
        return std::unexpected(malformed("display sample outside tile"));
      for (std::uint64_t y = cy0; y < cy1; ++y) {
        // Each pointer is relative to its own raster: the source tile's corner for reading, the
        // padded corner for writing.
        const std::uint8_t* in = r.pixels.data() + ((y - oy) * r.width + (cx0 - ox)) * 3;
        std::uint8_t* dst = out.pixels.data() + ((y - padded.y) * padded.width + (cx0 - padded.x)) * 3;
        std::copy(in, in + (cx1 - cx0) * 3, dst);
      }
    }
  }
  return out;
}

}  // namespace

// Returns the padded rectangle, so the raster can be a pixel larger than the tile on each side.
Result<document::Raster> reduce_tile(Pixels& source, std::uint64_t entry, const DisplayTile& tile,
                                     const CancelCheck& cancel) {
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  auto plan = source.plan(entry);
  if (!plan) return std::unexpected(plan.error());
  const document::Size size = (*plan)->display_size(tile.level);
  auto padded = padded_rect(tile, size);
  if (!padded) return std::unexpected(malformed("display tile outside grid"));
  const auto& levels = (*plan)->levels;
  // Searches from the back of the list for a level at least as large as the display on both axes,
  // so pixels are never enlarged. If levels run from large to small, this finds the smallest that
  // fits.
  auto level = std::find_if(levels.rbegin(), levels.rend(), [&](const document::Level& l) {
    return l.size.width >= size.width && l.size.height >= size.height;
  });
  if (level == levels.rend()) return std::unexpected(Error(ErrorKind::Missing, "no source resolution"));
  if (level->size == size) {
    auto whole = source.area(entry, level->id, padded->x, padded->y, padded->width, padded->height);
    if (!whole) return std::unexpected(whole.error());
    // An empty result is not an error; it means the area was not supplied in one piece, and the
    // tiles are read instead.
    if (*whole) return std::move(**whole);
    return display_copy_tile(source, entry, level->id, *padded, cancel);
  }
  auto reduction = Reduction::create(size, *padded, level->size);
  if (!reduction) return std::unexpected(reduction.error());
  const SourceBounds b = reduction->source_bounds();
  // First tile rounded down, end rounded up, so partly covered tiles are included. The widening
  // keeps the rounding sum from wrapping.
  const std::uint64_t tx0 = b.x0 / kSourceTile, tx1 = (std::uint64_t{b.x1} + kSourceTile - 1) / kSourceTile;
  const std::uint64_t ty0 = b.y0 / kSourceTile, ty1 = (std::uint64_t{b.y1} + kSourceTile - 1) / kSourceTile;
  const std::uint64_t tiles = (tx1 > tx0 ? tx1 - tx0 : 0) * (ty1 > ty0 ? ty1 - ty0 : 0);
  const std::uint64_t pixels = std::uint64_t{b.x1 > b.x0 ? b.x1 - b.x0 : 0} * (b.y1 > b.y0 ? b.y1 - b.y0 : 0);
  // The budget is tested before any source pixels are requested, so an oversized request costs
  // almost nothing.
  if (tiles > kMaxSourceTiles || pixels > kMaxSourcePixels) {
    return std::unexpected(
        Error(ErrorKind::WorkLimit, "display request exceeds source-pixel work budget; zoom in for detail"));
  }
  // The tile's source pixels in one piece when they are few: what neighbouring
  // tiles share of a source tile is then not drawn again for each of them.
  if (pixels > 0 && pixels <= kMaxAreaPixels) {
    auto whole = source.area(entry, level->id, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    if (!whole) return std::unexpected(whole.error());
    if (*whole) {
      if (auto added = reduction->add(**whole, b.x0, b.y0, cancel); !added) return std::unexpected(added.error());
      return std::move(*reduction).finish();
    }
  }
  for (std::uint64_t ty = ty0; ty < ty1; ++ty) {
    for (std::uint64_t tx = tx0; tx < tx1; ++tx) {
      if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
      auto raster = source.tile(entry, level->id, static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty));
      if (!raster) return std::unexpected(raster.error());
      if (!*raster) return std::unexpected(malformed("display sample outside tile"));
      // The tile's position in the level tells add where its pixels lie. Tiles do not overlap, so
      // no pixel is counted twice.
      auto added = reduction->add(**raster, static_cast<std::uint32_t>(tx * kSourceTile),
                                  static_cast<std::uint32_t>(ty * kSourceTile), cancel);
      if (!added) return std::unexpected(added.error());
    }
  }
  return std::move(*reduction).finish();
}

}  // namespace vornet::content::imaging
