/*
 * Lets many display tiles be cut from one drawn source rectangle. block_of lists the tiles of an
 * aligned block, piece_bounds turns them into a source level and the rectangle around all their
 * reads, and PiecePixels then answers area requests from a piece drawn for it. PiecePixels holds
 * references, so both the piece and the pixels behind it must outlive it.
 */
#include "warm_block.hpp"

#include <algorithm>

#include "sizes.hpp"

namespace vornet::render::sheets::tiles::warm {

namespace {
// Display tiles are 256 pixels a side, the last of a row or column narrower.
std::uint32_t cells(std::uint32_t pixels) { return static_cast<std::uint32_t>((std::uint64_t{pixels} + 255) / 256); }
}  // namespace

// Dividing and multiplying back rounds down to the block's corner: column 9 gives x0 = 7, so
// columns 7 to 13. On a level 2,600 pixels wide, which has 11 columns, that is cut to 7 to 10. A
// key whose block starts past the level's edge gives an empty list.
std::vector<Key> block_of(const document::Plan& plan, const Key& key) {
  const auto size = plan.display_size(key.level);
  const std::uint32_t columns = cells(size.width);
  const std::uint32_t rows = cells(size.height);
  const std::uint32_t x0 = key.x / kBlockTiles * kBlockTiles, y0 = key.y / kBlockTiles * kBlockTiles;
  std::vector<Key> out;
  for (std::uint32_t y = y0; y < std::min(y0 + kBlockTiles, rows); ++y)
    for (std::uint32_t x = x0; x < std::min(x0 + kBlockTiles, columns); ++x)
      out.push_back(Key{key.session, key.plan, key.level, x, y});
  return out;
}

// The x and y of the result count blocks, not tiles: columns 7 to 13 all become 1. It serves as a
// name and must not be used as a tile's position.
Key block_key(const Key& key) {
  return Key{key.session, key.plan, key.level, key.x / kBlockTiles, key.y / kBlockTiles};
}

// One unusable tile refuses the whole block, since a piece has to cover every tile it is asked
// for. An empty list gives none too.
std::optional<std::pair<std::uint64_t, content::imaging::SourceBounds>> piece_bounds(const document::Plan& plan,
                                                                                     const std::vector<Key>& tiles) {
  std::optional<std::uint64_t> level;
  std::optional<content::imaging::SourceBounds> all;
  for (const Key& key : tiles) {
    const auto size = plan.display_size(key.level);
    auto p = padded(plan, key);
    if (!p) return std::nullopt;
    // The source level reduce_tile reads: the smallest at least as large.
    auto source = std::find_if(plan.levels.rbegin(), plan.levels.rend(), [&](const document::Level& l) {
      return l.size.width >= size.width && l.size.height >= size.height;
    });
    // One piece holds pixels of a single source level, so tiles that would read from different
    // levels cannot share it.
    if (source == plan.levels.rend() || (level && *level != source->id)) return std::nullopt;
    level = source->id;
    content::imaging::SourceBounds b{p->x, p->y, p->x + p->width, p->y + p->height};
    // At equal sizes the padded rectangle is already in source coordinates; otherwise it is mapped
    // to the larger level's pixels.
    if (!(source->size == size)) {
      auto reduced = content::imaging::reduction_bounds(size, *p, source->size);
      if (!reduced) return std::nullopt;
      b = *reduced;
    }
    // Refusing empty rectangles also keeps the unsigned subtractions below from wrapping.
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return std::nullopt;
    if (all) b = {std::min(b.x0, all->x0), std::min(b.y0, all->y0), std::max(b.x1, all->x1), std::max(b.y1, all->y1)};
    all = b;
  }
  if (!level || !all || all->x1 - all->x0 > kBlockSide || all->y1 - all->y0 > kBlockSide) return std::nullopt;
  return std::pair{*level, *all};
}

content::Result<std::optional<document::Raster>> PiecePixels::area(std::uint64_t entry, std::uint64_t level,
                                                                    std::uint32_t x, std::uint32_t y,
                                                                    std::uint32_t width, std::uint32_t height) {
  const auto& b = piece_.bounds;
  const auto& from = piece_.pixels;
  // The sums are made in 64 bits so that a large x or y cannot wrap and pass as inside. The
  // raster's own size is checked as well, because the copy below relies on it for its row stride
  // and its end.
  const bool inside = level == piece_.level && x >= b.x0 && y >= b.y0 && std::uint64_t{x} + width <= b.x1 &&
                      std::uint64_t{y} + height <= b.y1 && from.width == b.x1 - b.x0 && from.height == b.y1 - b.y0 &&
                      from.pixels.size() == std::uint64_t{from.width} * from.height * 3;
  if (!inside) return rest_.area(entry, level, x, y, width, height);
  document::Raster out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t row = 0; row < height; ++row) {
    // With x0 = 100, y0 = 50 and a piece 300 pixels wide, a request at (110, 52) starts at byte (2
    // * 300 + 10) * 3 = 1,830.
    const std::uint8_t* in = from.pixels.data() + ((std::size_t{y - b.y0} + row) * from.width + (x - b.x0)) * 3;
    std::copy(in, in + std::size_t{width} * 3, out.pixels.data() + std::size_t{row} * width * 3);
  }
  return std::optional<document::Raster>(std::move(out));
}

}  // namespace vornet::render::sheets::tiles::warm
