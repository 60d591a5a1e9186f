#pragma once
// Display tiles: a sheet is shown as a pyramid of display levels (level 0 at the
// size of the finest source level, each further level half as large) cut into
// 256-pixel tiles, each prepared with a one-pixel border clamped at the level's
// edges. The reduction that fills a tile from source rasters is an exact
// area-weighted box filter in integers over the stored sRGB values, so a tile's
// bytes never depend on how the source is split into tiles.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vornet-content/display_store.hpp"
#include "vornet-content/error.hpp"
#include "vornet-document/raster.hpp"
#include "vornet-document/sheet.hpp"

namespace vornet::content::imaging {

inline constexpr std::uint32_t kDisplayTile = 256;
inline constexpr std::uint32_t kSourceTile = 512;
inline constexpr std::uint64_t kWeightLimit = 0x0101010101010101ULL;  // largest u64 / 255
inline constexpr std::uint64_t kFixedWorking = 0x5C0000;               // 6,029,312 bytes

using SharedPlan = std::shared_ptr<const document::Plan>;

// A rectangle of display pixels of one level.
struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The tile's own pixels on a level of `size`; none outside the level.
std::optional<Rect> tile_rect(const DisplayTile& tile, document::Size size);
// The tile widened by one pixel on every side, clipped to the level.
std::optional<Rect> padded_rect(const DisplayTile& tile, document::Size size);

// Half-open source pixel rectangle.
struct SourceBounds {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const SourceBounds&, const SourceBounds&) = default;
};

// The source pixels a reduction of `target` (a part of the display level of
// size `display`) from a source level of size `source` reads: the same bounds
// `Reduction::source_bounds` gives, without the reduction's sums. None where
// `Reduction::create` refuses the sizes.
std::optional<SourceBounds> reduction_bounds(document::Size display, Rect target, document::Size source);

// One display rectangle being filled from the source rasters of one level.
class Reduction {
 public:
  // `display`: the whole display level; `target`: the part being made;
  // `source`: the whole source level that feeds it.
  static Result<Reduction> create(document::Size display, Rect target, document::Size source);

  [[nodiscard]] SourceBounds source_bounds() const;
  // Folds in one source raster whose top-left pixel is source pixel (ox, oy).
  // Asks `cancel` once per display row.
  Status add(const document::Raster& raster, std::uint32_t ox, std::uint32_t oy, const CancelCheck& cancel);
  // The target as w x h pixels; pixels no raster reached are black.
  Result<document::Raster> finish() &&;

 private:
  Reduction() = default;
  std::vector<std::array<std::uint64_t, 3>> sums_;
  std::uint64_t dw_ = 0, dh_ = 0, sw_ = 0, sh_ = 0;
  Rect target_;
};

// A copy of `raster` halved (rounding up) until both sides are at most
// `max_side`; rasters above 1024 on a side are refused.
Result<document::Raster> bounded_preview(const document::Raster& raster, std::uint32_t max_side,
                                         const CancelCheck& cancel);

// (working bytes, output bytes) of preparing one display tile; none outside the level.
std::optional<std::pair<std::uint64_t, std::uint64_t>> display_working(const document::Plan& plan,
                                                                       const DisplayTile& tile);

// A small first picture of a sheet: `covered / full` of the sheet in each axis.
struct InitialImage {
  document::Raster preview;
  std::array<std::uint32_t, 2> covered{1, 1};
  std::array<std::uint32_t, 2> full{1, 1};
};

// Where the display code reads a sheet's source from.
class Pixels {
 public:
  virtual ~Pixels() = default;
  virtual Status validate_grid(std::uint64_t entry) = 0;
  virtual Result<SharedPlan> plan(std::uint64_t entry) = 0;
  virtual Result<document::SharedRaster> tile(std::uint64_t entry, std::uint64_t level, std::uint32_t column,
                                              std::uint32_t row) = 0;
  // Null when the source has no thumbnail.
  virtual Result<document::SharedRaster> thumbnail(std::uint64_t entry) = 0;
  // The rectangle [x, x + width) x [y, y + height) of a source level in one
  // piece, when the source draws such pieces; none to cut it from tiles.
  virtual Result<std::optional<document::Raster>> area(std::uint64_t /*entry*/, std::uint64_t /*level*/,
                                                       std::uint32_t /*x*/, std::uint32_t /*y*/,
                                                       std::uint32_t /*width*/, std::uint32_t /*height*/) {
    return std::optional<document::Raster>{};
  }
};

// Limits of one display tile's source work.
inline constexpr std::uint64_t kMaxSourceTiles = 4'096;
inline constexpr std::uint64_t kMaxSourcePixels = 1'073'741'824;
// The most source pixels drawn in one piece for a display tile (four source
// tiles); more are cut from tiles.
inline constexpr std::uint64_t kMaxAreaPixels = 4ull * kSourceTile * kSourceTile;

// The padded display tile made from the smallest source level that is at least
// as large as the tile's display level.
Result<document::Raster> reduce_tile(Pixels& source, std::uint64_t entry, const DisplayTile& tile,
                                     const CancelCheck& cancel);

}  // namespace vornet::content::imaging
