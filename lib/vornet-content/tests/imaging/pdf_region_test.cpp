// Source tiles of a PDF page drawn in blocks of an expected region: the same
// pixels as one helper request for each tile, whole display tiles through the
// session, and the bounds of what a region may hold.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../memory_source.hpp"
#include "../pdf_launch.hpp"
#include "kit/temp_env.hpp"
#include "vornet-content/imaging/sheet.hpp"

namespace pdf_region_test {

using namespace vornet::content;
using namespace vornet::content::imaging;

struct Opened {
  std::optional<ContentSession> session;
  pdf::Document* document = nullptr;
};

Opened open_manual() {
  Opened o;
  auto samples = kit::samples_dir();
  const auto launch = content_test::build_tree_launch();
  if (!samples || !launch) return o;
  const auto pdf_path = *samples / "pdf" / "wren-assembly-manual.pdf";
  auto session =
      ContentSession::open_with(std::make_unique<content_test::MemorySource>(kit::read_file(pdf_path)), 1 << 24, &*launch);
  if (!session) return o;
  o.session.emplace(std::move(*session));
  // No raster cache: every tile asked for reaches the document.
  o.session->set_cache_limit(0);
  o.document = std::get<std::unique_ptr<pdf::Document>>(o.session->document()).get();
  return o;
}

// Columns and rows of 512-pixel source tiles in a level of page 0's plan;
// none when the plan or the level is missing.
struct Grid {
  std::uint32_t columns = 0, rows = 0;
};
std::optional<Grid> source_grid(ContentSession& session, std::uint64_t level) {
  auto plan = session.plan(0);
  if (!plan) return std::nullopt;
  const auto* found = (*plan)->source_level(level);
  if (found == nullptr) return std::nullopt;
  return Grid{static_cast<std::uint32_t>((found->size.width + 511) / 512),
              static_cast<std::uint32_t>((found->size.height + 511) / 512)};
}

using Tiles = std::map<std::pair<std::uint32_t, std::uint32_t>, vornet::document::Raster>;

// The first `rows` rows of `columns` source tiles of `level`, each asked for
// on its own; the first failure's text when one fails.
std::expected<Tiles, std::string> one_by_one(pdf::Document& document, std::uint64_t level, std::uint32_t columns,
                                             std::uint32_t rows) {
  Tiles tiles;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c) {
      auto tile = document.tile(0, level, c, r);
      if (!tile) return std::unexpected(tile.error().display());
      tiles.emplace(std::pair{c, r}, std::move(*tile));
    }
  return tiles;
}

TEST(PdfRegion, BlocksGiveTheSamePixelsAsOneRequestPerTile) {
  auto o = open_manual();
  if (!o.session) GTEST_SKIP() << "sample files or the PDF helper are not present";
  // Level 2 (150 dpi) of the first page: 4 x 3 source tiles, the last column
  // and row cut short by the page's edge.
  const std::uint64_t level = 2;
  const auto grid = source_grid(*o.session, level);
  ASSERT_TRUE(grid);
  const std::uint32_t columns = grid->columns;
  ASSERT_GE(columns, 3u);
  ASSERT_GE(grid->rows, 3u);

  auto tiles = one_by_one(*o.document, level, columns, 3);
  ASSERT_TRUE(tiles) << tiles.error();
  const Tiles& alone = *tiles;
  EXPECT_EQ(o.document->staged(), 0u);

  o.session->expect_source({pdf::Region{0, level, 0, 0, columns, 3}});
  // Asking for the last tile first draws its own block (the columns past an
  // even count form a block one tile wide) and nothing else.
  auto last = o.document->tile(0, level, columns - 1, 2);
  ASSERT_TRUE(last);
  const std::size_t first_block = o.document->staged();
  EXPECT_GE(first_block, 1u);
  EXPECT_LE(first_block, 2u);
  for (std::uint32_t r = 0; r < 3; ++r)
    for (std::uint32_t c = 0; c < columns; ++c) {
      auto tile = o.document->tile(0, level, c, r);
      ASSERT_TRUE(tile) << tile.error().display();
      const auto& want = alone.at({c, r});
      ASSERT_EQ(tile->width, want.width) << c << "," << r;
      ASSERT_EQ(tile->height, want.height) << c << "," << r;
      EXPECT_TRUE(tile->pixels == want.pixels) << "tile " << c << "," << r << " differs from its own request";
    }
  EXPECT_EQ(o.document->staged(), std::size_t{columns} * 3);

  // Forgetting the region drops what was cut from it; a region of one tile or
  // past the bound is not kept at all.
  o.session->expect_source({});
  EXPECT_EQ(o.document->staged(), 0u);
  o.session->expect_source({pdf::Region{0, level, 0, 0, 1, 1}});
  ASSERT_TRUE(o.document->tile(0, level, 0, 0));
  EXPECT_EQ(o.document->staged(), 0u);
  o.session->expect_source({pdf::Region{0, level, 0, 0, 5, 4}});
  ASSERT_TRUE(o.document->tile(0, level, 0, 0));
  EXPECT_EQ(o.document->staged(), 0u) << "20 tiles exceed the region bound";

  // Regions of two levels are kept side by side while together within the
  // bound, each drawing blocks as its tiles are asked for; a region that would
  // pass the bound, or a second one of a level, is ignored.
  const auto coarser = source_grid(*o.session, level + 1);
  ASSERT_TRUE(coarser);
  const std::size_t coarse_tiles = std::size_t{std::min(2u, coarser->columns)} * std::min(2u, coarser->rows);
  const pdf::Region fine{0, level, 0, 0, 2, 2}, coarse{0, level + 1, 0, 0, 2, 2};
  o.session->expect_source({fine, coarse});
  ASSERT_TRUE(o.document->tile(0, level, 0, 0));
  EXPECT_EQ(o.document->staged(), 4u);
  auto cut = o.document->tile(0, level + 1, 0, 0);
  ASSERT_TRUE(cut);
  EXPECT_EQ(o.document->staged(), 4u + coarse_tiles);
  // Keeping one of them keeps what was cut from it and forgets the other's.
  o.session->expect_source({fine});
  EXPECT_EQ(o.document->staged(), 4u);
  auto again = o.document->tile(0, level + 1, 0, 0);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->pixels == cut->pixels);
  EXPECT_EQ(o.document->staged(), 4u);
  o.session->expect_source({pdf::Region{0, level, 0, 0, 4, 3}, pdf::Region{0, level + 1, 0, 0, 3, 2},
                            pdf::Region{0, level, 0, 0, 2, 2}});
  // The tiles cut before lie in the new region of their level and stay.
  EXPECT_EQ(o.document->staged(), 4u);
  ASSERT_TRUE(o.document->tile(0, level + 1, 0, 0));
  EXPECT_EQ(o.document->staged(), 4u) << "18 tiles in all exceed the region bound";
  // The new region's block at column 2 of its last row (a block one row high).
  ASSERT_TRUE(o.document->tile(0, level, 2, 2));
  EXPECT_EQ(o.document->staged(), 4u + (std::min(columns, 4u) - 2));
}

TEST(PdfRegion, ExpectedDisplayTilesComeOutAsBefore) {
  auto a = open_manual();
  auto b = open_manual();
  if (!a.session || !b.session) GTEST_SKIP() << "sample files or the PDF helper are not present";
  // A 1280 x 800 view's worth of level 2 display tiles, and 2 x 2 of level 3.
  std::vector<DisplayTile> tiles;
  for (std::uint32_t row = 0; row < 4; ++row)
    for (std::uint32_t column = 0; column < 6; ++column) tiles.push_back({2, column, row});
  for (std::uint32_t row = 0; row < 2; ++row)
    for (std::uint32_t column = 0; column < 2; ++column) tiles.push_back({3, column, row});
  expect_tiles(*b.session, 0, tiles);
  for (const auto& tile : tiles) {
    auto plain = encode_sheet(*a.session, 0, tile, vornet::image::Format::Bc7, {});
    auto staged = encode_sheet(*b.session, 0, tile, vornet::image::Format::Bc7, {});
    ASSERT_TRUE(plain && staged) << tile.level << ":" << tile.column << "," << tile.row;
    EXPECT_TRUE(*plain == *staged) << tile.level << ":" << tile.column << "," << tile.row;
  }
  // The level 2 tiles fall in source columns 0-3 and rows 0-2 (padding
  // included), every one of them drawn in blocks; the level 3 tiles draw a
  // region of their own source level, the 2 x 2 source tiles under them.
  EXPECT_EQ(b.document->staged(), 12u + 4u);
  expect_tiles(*b.session, 0, {});
  EXPECT_EQ(b.document->staged(), 0u);
}

}  // namespace pdf_region_test

namespace pdf_region_test {

// Tile batches ask for overlapping, shifted regions of the same level in
// turn: what one drew stays for the next (within the bound), so no tile of
// the view is drawn twice; another level's region, or none, forgets it.
TEST(PdfRegion, AShiftedRegionOfTheSameLevelKeepsTheTilesDrawn) {
  auto o = open_manual();
  if (!o.session) GTEST_SKIP() << "sample files or the PDF helper are not present";
  const std::uint64_t level = 2;
  const auto grid = source_grid(*o.session, level);
  ASSERT_TRUE(grid);
  ASSERT_GE(grid->columns, 3u);
  auto alone = o.document->tile(0, level, 2, 0);
  ASSERT_TRUE(alone);

  o.session->expect_source({pdf::Region{0, level, 0, 0, 2, 2}});
  ASSERT_TRUE(o.document->tile(0, level, 0, 0));
  EXPECT_EQ(o.document->staged(), 4u);
  // The next batch's region starts a column further: the first column's
  // tiles stay, and its block at columns 1-2 draws only column 2.
  o.session->expect_source({pdf::Region{0, level, 1, 0, 3, 2}});
  EXPECT_EQ(o.document->staged(), 4u);
  auto shifted = o.document->tile(0, level, 2, 0);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(o.document->staged(), 6u);
  EXPECT_TRUE(shifted->pixels == alone->pixels);
  // A tile drawn for the earlier region, outside the current one, comes from
  // what was kept.
  auto kept = o.document->tile(0, level, 0, 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(o.document->staged(), 6u);

  // Past the bound (16 tiles), tiles outside the current region go first:
  // 16 drawn, the region moved two rows down, four more drawn.
  const std::uint64_t fine = level - 1;
  o.session->expect_source({pdf::Region{0, fine, 0, 0, 4, 4}});
  EXPECT_EQ(o.document->staged(), 0u);
  for (std::uint32_t r = 0; r < 4; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) ASSERT_TRUE(o.document->tile(0, fine, c, r));
  EXPECT_EQ(o.document->staged(), 16u);
  o.session->expect_source({pdf::Region{0, fine, 0, 2, 4, 6}});
  EXPECT_EQ(o.document->staged(), 16u);
  ASSERT_TRUE(o.document->tile(0, fine, 0, 4));
  EXPECT_EQ(o.document->staged(), 16u) << "tiles above the region make room for the four below";
  // The four just drawn are among those kept: asking for them draws nothing.
  for (std::uint32_t r = 4; r < 6; ++r)
    for (std::uint32_t c = 0; c < 2; ++c) ASSERT_TRUE(o.document->tile(0, fine, c, r));
  EXPECT_EQ(o.document->staged(), 16u);
  o.session->expect_source({pdf::Region{0, level + 1, 0, 0, 2, 2}});
  EXPECT_EQ(o.document->staged(), 0u) << "another level's region keeps none of the others' tiles";
  o.session->expect_source({pdf::Region{0, level, 0, 0, 2, 2}});
  ASSERT_TRUE(o.document->tile(0, level, 0, 0));
  EXPECT_EQ(o.document->staged(), 4u);
  o.session->clear_sheet_cache();
  EXPECT_EQ(o.document->staged(), 0u) << "clearing the sheet's cache forgets the drawn tiles";
}

}  // namespace pdf_region_test

namespace pdf_region_test {

// How many PDF helpers of this process are running.
std::size_t helpers_running() {
  std::size_t out = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  const long self = static_cast<long>(getpid());
  while (dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    if (line.substr(open + 1, close - open - 1) != "kestrin-pdf") continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == self && state != "Z") ++out;
  }
  closedir(proc);
  return out;
}

// A region of several blocks keeps both of the document's helpers drawing:
// while one block is drawn for the tile asked for, another is drawn by the
// pool's other helper, and its tiles are then cut from it without a request
// of their own. The pixels are those of one request per tile.
TEST(PdfRegion, ARegionsBlocksAreDrawnByBothHelpersAtOnce) {
  auto o = open_manual();
  if (!o.session) GTEST_SKIP() << "sample files or the PDF helper are not present";
  // The top 4 x 3 source tiles of level 2 (150 dpi): four blocks.
  const std::uint64_t level = 2;
  const auto grid = source_grid(*o.session, level);
  ASSERT_TRUE(grid);
  const std::uint32_t columns = grid->columns, rows = 3;
  ASSERT_EQ(columns, 4u);
  ASSERT_GE(grid->rows, rows);
  ASSERT_EQ(helpers_running(), 1u) << "one helper until two requests meet";

  auto tiles = one_by_one(*o.document, level, columns, rows);
  ASSERT_TRUE(tiles) << tiles.error();
  const Tiles& alone = *tiles;
  ASSERT_EQ(helpers_running(), 1u) << "tiles asked one by one never meet";

  o.session->expect_source({pdf::Region{0, level, 0, 0, columns, rows}});
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c) {
      auto tile = o.document->tile(0, level, c, r);
      ASSERT_TRUE(tile) << tile.error().display();
      const auto& want = alone.at({c, r});
      ASSERT_EQ(tile->width, want.width) << c << "," << r;
      ASSERT_EQ(tile->height, want.height) << c << "," << r;
      EXPECT_TRUE(tile->pixels == want.pixels) << "tile " << c << "," << r << " differs from its own request";
    }
  EXPECT_EQ(o.document->staged(), std::size_t{columns} * rows) << "every tile of the region came from a block";
  // Another block was asked of the pool's second helper while the first
  // helper drew the tile's own block.
  EXPECT_EQ(helpers_running(), 2u) << "the region's blocks waited for one helper in turn";
}

}  // namespace pdf_region_test

namespace pdf_region_test {

// A view whose tiles are known before any is asked for (a file's first page
// while its window comes up): a block for each of the two helpers is drawn at
// once, the region's middle one first, so their tiles come out even to an
// asker that gives up before any request of its own, with the pixels of one
// request per tile; the region's other blocks wait to be asked for.
TEST(PdfRegion, ExpectedBlocksAreDrawnBeforeAnyTileIsAsked) {
  auto o = open_manual();
  if (!o.session) GTEST_SKIP() << "sample files or the PDF helper are not present";
  // The top 4 x 3 source tiles of level 2: blocks at columns 0 and 2 of rows
  // 0 and 2, the top ones nearest the region's middle.
  const std::uint64_t level = 2;
  const auto grid = source_grid(*o.session, level);
  ASSERT_TRUE(grid);
  ASSERT_EQ(grid->columns, 4u);
  ASSERT_GE(grid->rows, 3u);
  auto tiles = one_by_one(*o.document, level, 4, 2);
  ASSERT_TRUE(tiles) << tiles.error();
  const Tiles& alone = *tiles;

  // Inside an expected region an asker that has given up draws nothing.
  const vornet::CancelCheck given_up = [] { return true; };
  o.session->expect_source({pdf::Region{0, level, 0, 0, 4, 3}});
  o.document->draw_expected();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto drawn = [&] {
    return o.document->tile(0, level, 0, 0, given_up) && o.document->tile(0, level, 2, 0, given_up);
  };
  bool both = drawn();
  while (!both && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    both = drawn();
  }
  ASSERT_TRUE(both) << "the top blocks were not drawn ahead";
  for (std::uint32_t r = 0; r < 2; ++r)
    for (std::uint32_t c = 0; c < 4; ++c) {
      auto tile = o.document->tile(0, level, c, r, given_up);
      ASSERT_TRUE(tile) << c << "," << r << ": " << tile.error().display();
      const auto& want = alone.at({c, r});
      ASSERT_EQ(tile->width, want.width) << c << "," << r;
      ASSERT_EQ(tile->height, want.height) << c << "," << r;
      EXPECT_TRUE(tile->pixels == want.pixels) << "tile " << c << "," << r << " differs from its own request";
    }
  EXPECT_EQ(o.document->staged(), 8u);
  for (const std::uint32_t c : {0u, 2u})
    EXPECT_FALSE(o.document->tile(0, level, c, 2, given_up)) << "block " << c << ",2 was drawn unasked";
  // Asked for, they are drawn as before.
  auto next = o.document->tile(0, level, 0, 2);
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(next->width, 512u);
}

}  // namespace pdf_region_test
