/*
 * Turns the tile index at the front of a BXCN stream into a map of tile members, and checks that a
 * level has its full grid. The index is read in two steps, first the count and then a table sized
 * by it, and an entry joins the map once its range, overlap and address checks pass. One bad entry
 * fails the whole index, so the caller gets a full map or an error. The level check works
 * separately, on the tile map a descriptor holds.
 */
#include <fmt/core.h>

#include "../bytes.hpp"
#include "vornet-bimx/bxcn/storage.hpp"
#include "vornet-bimx/raster/descriptor.hpp"

namespace vornet::bimx::raster {

namespace bxcn {

namespace {
constexpr std::uint64_t kEntrySize = 24;
constexpr std::uint64_t kMaxStreamTiles = 4'096;
}  // namespace

Result<TileMap> tiles(source::ReadAt& source, const Member& stream, std::uint64_t level) {
  auto range = vornet::bimx::bxcn::payload_range(source, stream);
  if (!range) return std::unexpected(range.error());
  const std::uint64_t begin = range->start, end = range->end;
  const std::uint64_t length = end - begin;
  if (length < 4) return error::fail(IssueKind::Malformed, "truncated BXCN tile index");
  auto head = source::read(source, begin, begin + 4, 4);
  if (!head) return std::unexpected(head.error());
  const std::uint64_t count = le32(*head, 0);
  // The smallest index is 28 bytes, 4 for the count and 24 for one entry. Capping the count here
  // keeps the table read at or below 98,304 bytes.
  if (count < 1 || count > kMaxStreamTiles || length < 4 + kEntrySize * count)
    return error::fail(IssueKind::ResourceLimit, "BXCN tile index limit exceeded");
  const std::uint64_t table_end = 4 + kEntrySize * count;
  auto table = source::read(source, begin + 4, begin + table_end, kEntrySize * kMaxStreamTiles);
  if (!table) return std::unexpected(table.error());

  TileMap map;
  std::map<std::uint64_t, std::uint64_t> spans;  // start -> end, relative to the stream
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i * kEntrySize);
    const std::uint32_t page = le32(*table, at);
    const std::uint32_t column = le32(*table, at + 4);
    const std::uint32_t row = le32(*table, at + 8);
    const std::uint64_t offset = le64(*table, at + 12);
    const std::uint64_t size = le32(*table, at + 20);
    if (page != 0) return error::fail(IssueKind::Unsupported, "BXCN multipage tile tables are unsupported");
    if (offset > UINT64_MAX - size) return error::fail(IssueKind::Malformed, "BXCN tile range overflow");
    if (offset + size > length || column > kMaxBxcnGrid || row > kMaxBxcnGrid || size == 0 || size > kMaxTileBytes ||
        offset < table_end)
      return error::fail(IssueKind::Malformed, "BXCN tile outside stream/grid limits");
    // Stored spans are disjoint, so the last one starting before the new end is the only one to
    // compare. With 100-200 stored, 150-250 is refused because 200 > 150, while 200-300 passes.
    auto next = spans.lower_bound(offset + size);
    if (next != spans.begin() && std::prev(next)->second > offset)
      return error::fail(IssueKind::Malformed, "overlapping BXCN tiles");
    spans.emplace(offset, offset + size);
    Member tile;
    tile.path = stream.path;
    tile.path.push_back(fmt::format("tile-{}-{}-{}", level, column, row));
    tile.storage = Storage::Direct;
    // Table offsets count from the stream's start, but a direct member needs a position in the
    // source.
    tile.offset = begin + offset;
    tile.length = size;
    tile.kind = MemberKind::Png;
    if (!map.emplace(Address{level, column, row}, std::move(tile)).second)
      return error::fail(IssueKind::Ambiguous, "duplicate BXCN tile address");
  }
  return map;
}

}  // namespace bxcn

Status Descriptor::validate_level(const Level& level) const {
  const std::uint64_t columns = grid(level.size.width), rows = grid(level.size.height);
  // Besides failing early, this bounds the loop below by the number of tiles held. The map may
  // hold other levels too, so a large enough count does not prove the grid complete.
  if (tiles.size() < columns * rows) return error::fail(IssueKind::Missing, "incomplete tile grid");
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t c = 0; c < columns; ++c)
      if (!tiles.contains(Address{level.id, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r)}))
        return error::fail(IssueKind::Missing,
                           fmt::format("missing tile {}_{}_{}_{}.png; sheet is incomplete", level.id, plan->page, c, r));
  return {};
}

}  // namespace vornet::bimx::raster
