#pragma once
// Disk warming draws the page a block of display tiles at a time: the source
// pixels under all of a block's tiles in one request, each tile then reduced
// from that piece. A request to the PDF helper walks the page's whole drawing
// whatever its size, so drawing tile by tile cost a walk for every tile, where
// a block costs one for many.
#include <cstdint>
#include <optional>
#include <vector>

#include "vornet-content/imaging/display.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets::tiles::warm {

// Display tiles a block spans along each axis: a padded block of 7 x 7 tiles
// (1,794 pixels at its own level) is within the largest piece one request
// draws.
inline constexpr std::uint32_t kBlockTiles = 7;
inline constexpr std::uint32_t kBlockSide = 2048;

// The block of `key`: its level's tiles in the aligned square of kBlockTiles
// tiles a side that holds it, in rows, clipped to the level.
std::vector<Key> block_of(const document::Plan& plan, const Key& key);
// Names the block of a key, the same for all of its tiles.
Key block_key(const Key& key);

// One source level's rectangle and the pixels drawn for it.
struct Piece {
  std::uint64_t level = 0;
  content::imaging::SourceBounds bounds;
  document::Raster pixels;
};

// The source level and rectangle under all `tiles` (one level's), as
// reduce_tile reads them; none when they come from different source levels,
// need more than one request draws, or lie outside their level.
std::optional<std::pair<std::uint64_t, content::imaging::SourceBounds>> piece_bounds(const document::Plan& plan,
                                                                                     const std::vector<Key>& tiles);

// The host bytes of drawing a piece: its pixels as the helper sends them (four
// bytes each) and as they are kept to cut tiles from (three).
inline std::uint64_t piece_bytes(const content::imaging::SourceBounds& b) {
  return std::uint64_t{b.x1 - b.x0} * (b.y1 - b.y0) * 7;
}

// A sheet's pixels that cuts every rectangle it holds from a drawn piece and
// asks `rest` for everything else.
class PiecePixels final : public content::imaging::Pixels {
 public:
  PiecePixels(content::imaging::Pixels& rest, const Piece& piece) : rest_(rest), piece_(piece) {}
  content::Status validate_grid(std::uint64_t entry) override { return rest_.validate_grid(entry); }
  content::Result<content::imaging::SharedPlan> plan(std::uint64_t entry) override { return rest_.plan(entry); }
  content::Result<document::SharedRaster> tile(std::uint64_t entry, std::uint64_t level, std::uint32_t column,
                                               std::uint32_t row) override {
    return rest_.tile(entry, level, column, row);
  }
  content::Result<document::SharedRaster> thumbnail(std::uint64_t entry) override { return rest_.thumbnail(entry); }
  content::Result<std::optional<document::Raster>> area(std::uint64_t entry, std::uint64_t level, std::uint32_t x,
                                                        std::uint32_t y, std::uint32_t width,
                                                        std::uint32_t height) override;

 private:
  content::imaging::Pixels& rest_;
  const Piece& piece_;
};

}  // namespace vornet::render::sheets::tiles::warm
