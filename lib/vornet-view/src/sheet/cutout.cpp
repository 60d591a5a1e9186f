/*
 * Cuts a rectangle out of a drawing's first level and resamples it to the requested size. After
 * validate accepts the request, render_from reads the 512-pixel tiles under the rectangle, adds
 * each source pixel to the output cells it covers, divides by the counts and lets an optional
 * overlay paint on the result. The tile source is passed in as a function; render supplies one
 * that reads from a locked session.
 */
#include "vornet-view/sheet/cutout.hpp"
#include "vornet-content/session.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace vornet::view::sheet::cutout {

namespace {

CutoutFailure unavailable(std::string cause) { return CutoutFailure{"source.unavailable", std::move(cause), {}}; }

// The output cells [first, last) that source position s covers along one axis.
std::pair<std::uint64_t, std::uint64_t> cover(std::uint64_t s, std::uint64_t lo, std::uint64_t span,
                                              std::uint64_t out) {
  // Enlarging 2 source pixels to 6 cells gives [0, 3) and [3, 6), with no gap between neighbours.
  const std::uint64_t first = (s - lo) * out / span;
  // When shrinking, a pixel can round to an empty range, so it is given at least one cell.
  // Reducing 4 pixels to 2 cells sends offsets 0 and 1 to cell 0, and 2 and 3 to cell 1.
  const std::uint64_t last = std::min(std::max((s + 1 - lo) * out / span, first + 1), out);
  return {first, last};
}

}  // namespace

// Returns the text of the first problem, or nothing if the request is usable. The order matters:
// the rectangle is proved non-empty and inside the drawing before its sides are subtracted and
// divided by.
std::optional<std::string> validate(const document::Plan& plan, const CutoutRequest& r) {
  if (plan.levels.empty()) return "Drawing has no source level";
  const auto size = plan.levels.front().size;
  if (r.left >= r.right || r.top >= r.bottom || r.right > size.width || r.bottom > size.height) {
    return "rect must lie within the drawing's " + std::to_string(size.width) + " \u00D7 " +
           std::to_string(size.height) + " source pixels with left < right and top < bottom";
  }
  if (r.width < 1 || r.width > kMaxSide || r.height < 1 || r.height > kMaxSide) {
    return "size must be 1.." + std::to_string(kMaxSide) + " on each side";
  }
  if (std::uint64_t{r.right - r.left} * (r.bottom - r.top) > kMaxSourcePixels) {
    return "rect covers more than 64 Mi source pixels; cut out a smaller area";
  }
  // Ten source pixels drawn 640 wide would be 64 times, which is refused.
  if (static_cast<double>(r.width) / (r.right - r.left) > kMaxMagnification ||
      static_cast<double>(r.height) / (r.bottom - r.top) > kMaxMagnification) {
    return "size magnifies more than 32 times; cut out a larger area";
  }
  return std::nullopt;
}

std::expected<Cutout, CutoutFailure> render_from(const TileReader& tiles, const document::Plan& plan,
                                                 const CutoutRequest& r, const Overlay* overlay,
                                                 const CancelCheck& cancel) {
  if (auto problem = validate(plan, r)) return std::unexpected(unavailable(*problem));
  if (plan.levels.empty()) return std::unexpected(unavailable("no source level"));
  const document::Level& level = plan.levels.front();
  const std::uint64_t w = r.width, h = r.height;
  const std::uint64_t span_x = r.right - r.left, span_y = r.bottom - r.top;
  // 64-bit sums: a 64 Mi-pixel rectangle reduced to one pixel sums to 17e9.
  std::vector<std::array<std::uint64_t, 3>> sums(w * h, {0, 0, 0});
  std::vector<std::uint64_t> counts(w * h, 0);
  // The right and bottom edges are exclusive, hence the - 1: a rectangle ending at 1024 stops at
  // tile 1 and does not ask for tile 2.
  for (std::uint32_t row = r.top / 512; row <= (r.bottom - 1) / 512; ++row) {
    for (std::uint32_t column = r.left / 512; column <= (r.right - 1) / 512; ++column) {
      if (cancelled(cancel)) return std::unexpected(CutoutFailure{"cancelled", {}, {}});
      auto tile = tiles(r.sheet, level.id, column, row);
      if (!tile) return std::unexpected(tile.error());
      const document::Raster& raster = **tile;
      const std::uint64_t ox = std::uint64_t{column} * 512, oy = std::uint64_t{row} * 512;
      const std::uint64_t sx0 = std::max<std::uint64_t>(ox, r.left);
      // The raster's own width and height set the limit, since a tile may hold fewer than 512
      // pixels a side.
      const std::uint64_t sx1 = std::min<std::uint64_t>(ox + raster.width, r.right);
      const std::uint64_t sy0 = std::max<std::uint64_t>(oy, r.top);
      const std::uint64_t sy1 = std::min<std::uint64_t>(oy + raster.height, r.bottom);
      for (std::uint64_t sy = sy0; sy < sy1; ++sy) {
        const auto [ry0, ry1] = cover(sy, r.top, span_y, h);
        for (std::uint64_t sx = sx0; sx < sx1; ++sx) {
          const std::uint64_t at = ((sy - oy) * raster.width + (sx - ox)) * 3;
          // Pixels beyond the end of a short buffer are left out of both sum and count, so they do
          // not darken the average.
          if (at + 3 > raster.pixels.size()) continue;
          const std::uint8_t* px = raster.pixels.data() + at;
          const auto [rx0, rx1] = cover(sx, r.left, span_x, w);
          for (std::uint64_t y = ry0; y < ry1; ++y) {
            for (std::uint64_t x = rx0; x < rx1; ++x) {
              auto& s = sums[y * w + x];
              s[0] += px[0];
              s[1] += px[1];
              s[2] += px[2];
              ++counts[y * w + x];
            }
          }
        }
      }
    }
  }
  Cutout out;
  out.width = r.width;
  out.height = r.height;
  out.pixels.resize(w * h * 3);
  for (std::size_t i = 0; i < sums.size(); ++i) {
    // A cell that received no pixel has count 0; dividing by 1 instead leaves it black.
    const std::uint64_t n = std::max<std::uint64_t>(counts[i], 1);
    for (int c = 0; c < 3; ++c) out.pixels[i * 3 + c] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, sums[i][c] / n));
  }
  if (overlay != nullptr && overlay->paint) {
    const double fx = double(w) / double(span_x), fy = double(h) / double(span_y);
    // The overlay spans the whole drawing, so its scale comes from the full level size and the
    // offset from the rectangle's corner. A drawing 4000 wide cut at fx = 0.5 is 2000 output
    // pixels; an overlay 800 wide is then scaled by 2.5, and left = 600 becomes 300.
    const Placement placement{static_cast<float>(level.size.width * fx / overlay->width),
                              static_cast<float>(level.size.height * fy / overlay->height),
                              static_cast<float>(r.left * fx), static_cast<float>(r.top * fy)};
    // Painting comes after averaging, so the overlay is drawn at output resolution. An error here
    // drops the whole cutout.
    if (auto error = overlay->paint(out.pixels, out.width, out.height, placement)) {
      return std::unexpected(unavailable(*error));
    }
  }
  return out;
}

std::expected<Cutout, CutoutFailure> render(const SharedSession& session, const document::Plan& plan,
                                            const CutoutRequest& request, const Overlay* overlay,
                                            const CancelCheck& cancel) {
  const TileReader reader = [&](std::uint64_t sheet, std::uint64_t level, std::uint32_t column,
                                std::uint32_t row) -> std::expected<document::SharedRaster, CutoutFailure> {
    // The lock is taken anew for each tile and released when the reader returns, so averaging runs
    // without it and other users of the session can get in between tiles.
    auto guard = session->lock();
    if (!guard) return std::unexpected(CutoutFailure{"internal", "cutout session lock poisoned", {}});
    auto tile = (*guard)->tile(sheet, level, column, row);
    // The code stays empty here, and the session's own error travels along in the last field.
    if (!tile) return std::unexpected(CutoutFailure{{}, tile.error().detail, tile.error()});
    return std::move(*tile);
  };
  return render_from(reader, plan, request, overlay, cancel);
}

}  // namespace vornet::view::sheet::cutout
