// Sheet plans, tiles, thumbnails and previews read back from synthetic books.
#include <gtest/gtest.h>

#include "kit/bimx_book.hpp"
#include "document_kit.hpp"
#include "kit/mem_source.hpp"
#include "kit/png_writer.hpp"
#include "vornet-bimx/document.hpp"

namespace {

using namespace vornet::bimx;
namespace book = kit::book;
using document_kit::open_bytes;


// Level ids follow the position in dpis: 100 is level 0, 200 is level 1, 50 is level 2. The list
// is unsorted, so a plan that kept its order would fail the finest-first check.
book::Book two_sheets() {
  book::Book b;
  book::Sheet wide;  // 1,300 x 520 at 200 dpi: three columns, two rows, shortened edges
  wide.seed = 7;
  wide.width = 6.5;
  wide.height = 2.6;
  wide.dpis = {100, 200, 50};
  b.sheets.push_back(wide);
  book::Sheet small;
  small.seed = 8;
  b.sheets.push_back(small);
  return b;
}

// Every tile of every level of the entry, compared with the book's pattern.
void expect_pixel_exact(const BimxDocument& doc, std::size_t entry, std::uint32_t seed, std::uint64_t page) {
  // A failed assertion leaves only this helper; the calling test goes on.
  auto plan = doc.plan(entry);
  ASSERT_TRUE(plan) << to_string(plan.error());
  for (const auto& level : (*plan)->levels) {
    // A row exists while its top edge lies inside the level: for height 520, rows 0 and 1 start at
    // 0 and 512, and a row 2 would start at 1,024.
    for (std::uint32_t row = 0; row * 512 < level.size.height; ++row)
      for (std::uint32_t column = 0; column * 512 < level.size.width; ++column) {
        auto tile = doc.tile(entry, level.id, column, row);
        ASSERT_TRUE(tile) << to_string(tile.error());
        // The last column and row hold the remainder: 1,300 - 2 * 512 = 276 wide and 520 - 512 = 8
        // high.
        EXPECT_EQ(tile->width, std::min(512u, level.size.width - column * 512));
        EXPECT_EQ(tile->height, std::min(512u, level.size.height - row * 512));
        EXPECT_EQ(tile->pixels,
                  book::tile_pixels(seed, page, level.id, level.size.width, level.size.height, column, row))
            << "level " << level.id << " tile " << column << "," << row;
      }
  }
  EXPECT_TRUE(doc.validate_grid(entry));
}

TEST(DocumentPlan, BxpkAndBxcnPlansListLevelsFinestFirstAndTilesReadBackExactly) {
  for (const bool bxcn : {false, true}) {
    SCOPED_TRACE(bxcn ? "BXCN" : "BXPK");
    const auto b = two_sheets();
    auto doc = open_bytes(bxcn ? book::bxcn(b) : book::bxpk(b));
    ASSERT_TRUE(doc) << to_string(doc.error());
    auto plan = doc->plan(0);
    ASSERT_TRUE(plan) << to_string(plan.error());
    const auto& levels = (*plan)->levels;
    ASSERT_EQ(levels.size(), 3u);
    // A level is given as id, dpi and size. Level 1 has 6.5 * 200 = 1,300 by 2.6 * 200 = 520
    // pixels.
    EXPECT_EQ(levels[0], (vornet::document::Level{1, 200, {1300, 520}}));
    EXPECT_EQ(levels[1], (vornet::document::Level{0, 100, {650, 260}}));
    EXPECT_EQ(levels[2], (vornet::document::Level{2, 50, {325, 130}}));
    EXPECT_EQ((*plan)->page, 1u);
    const auto* paper = std::get_if<vornet::document::PaperSize>(&(*plan)->paper);
    // The paper is either a size or the text of the reason it is unknown, printed here on failure.
    ASSERT_TRUE(paper) << std::get<std::string>((*plan)->paper);
    // Inches become metres: 6.5 * 0.0254 = 0.1651.
    EXPECT_NEAR(paper->width, 6.5 * 0.0254, 1e-12);
    EXPECT_NEAR(paper->height, 2.6 * 0.0254, 1e-12);
    expect_pixel_exact(*doc, 0, 7, 1);
    expect_pixel_exact(*doc, 1, 8, 1);
    // The plan is cached: the same shared plan comes back.
    auto again = doc->plan(0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), plan->get());
    // An export reads a fresh descriptor that serves the same tiles.
    auto page = doc->export_page(0);
    ASSERT_TRUE(page);
    EXPECT_NE(page->plan.get(), plan->get());
    // Level 1, column 2, row 1 is the bottom right corner, short on both edges.
    auto tile = doc->export_tile(*page, 1, 2, 1);
    ASSERT_TRUE(tile) << to_string(tile.error());
    EXPECT_EQ(tile->width, 276u);
    EXPECT_EQ(tile->height, 8u);
  }
}

// A column past the grid is reported as a missing tile, named level_page_column_row, so level 1,
// page 1, column 3, row 0 reads 1_1_3_0.png. Entry 5 does not exist in a book with two sheets.
TEST(DocumentPlan, TileRequestsOutsideThePlanAreRefused) {
  auto doc = open_bytes(book::bxpk(two_sheets()));
  ASSERT_TRUE(doc);
  struct Case {
    std::size_t entry;
    std::uint64_t level;
    std::uint32_t column, row;
    IssueKind kind;
    std::string message;
  } cases[] = {
      {0, 9, 0, 0, IssueKind::Missing, "resolution level does not exist"},
      {0, 1, 3, 0, IssueKind::Missing, "missing tile 1_1_3_0.png; sheet is incomplete"},
      {5, 0, 0, 0, IssueKind::Missing, "publishing occurrence does not exist"},
  };
  for (const auto& c : cases) {
    auto tile = doc->tile(c.entry, c.level, c.column, c.row);
    ASSERT_FALSE(tile);
    EXPECT_EQ(tile.error().kind, c.kind);
    EXPECT_EQ(tile.error().message, c.message);
  }
}

// Each page is an entry of its own, yet all three share one package. The identity is package * 256
// plus the page counted from zero: package 4, page 3 gives 4 * 256 + 2 = 1,026.
TEST(DocumentPlan, PagesOfAMultiPageSheetHaveTheirOwnIdentityTilesAndThumbnails) {
  book::Book b;
  book::Sheet s;
  s.seed = 3;
  s.pages = 3;
  s.width = 2;
  s.height = 1;
  b.sheets.push_back(s);
  auto files = book::files(b);
  auto doc = open_bytes(book::bxpk(files));
  ASSERT_TRUE(doc) << to_string(doc.error());
  ASSERT_EQ(doc->catalog().entries.size(), 3u);
  const std::size_t package = *std::get<catalog::Sheet>(doc->catalog().entries[0].kind).package.single();
  for (std::uint64_t p = 1; p <= 3; ++p) {
    auto id = doc->page_identity(p - 1);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->identity, package * 256 + p - 1);
    auto plan = doc->plan(p - 1);
    ASSERT_TRUE(plan) << to_string(plan.error());
    EXPECT_EQ((*plan)->page, p);
    EXPECT_EQ((*plan)->index, package * 256 + p - 1);
    expect_pixel_exact(*doc, p - 1, 3, p);
    auto thumb = doc->thumbnail(p - 1);
    ASSERT_TRUE(thumb) << to_string(thumb.error());
    // Two layers: the result tells whether reading worked, the optional inside it whether there is
    // a thumbnail.
    ASSERT_TRUE(thumb->has_value());
    EXPECT_EQ((*thumb)->width, 16u);
    EXPECT_EQ((*thumb)->pixels[1], p);  // the page is the green channel of its thumbnail
    // The preview of a page is its own thumbnail member.
    auto preview = doc->preview_bytes(p - 1);
    ASSERT_TRUE(preview) << to_string(preview.error());
  }
}

TEST(DocumentPlan, ThumbnailIsAbsentWithoutAThumbnailMember) {
  book::Book b;
  b.sheets.push_back(book::Sheet{});
  b.sheets.back().thumbnails = false;
  auto doc = open_bytes(book::bxpk(b));
  ASSERT_TRUE(doc);
  auto thumb = doc->thumbnail(0);
  // Absence is a success with an empty optional, not an error.
  ASSERT_TRUE(thumb) << to_string(thumb.error());
  EXPECT_FALSE(thumb->has_value());
}

TEST(DocumentPlan, TileBeforePlanReadsAndCachesTheDescriptor) {
  auto doc = open_bytes(book::bxpk(two_sheets()));
  ASSERT_TRUE(doc);
  // No plan call comes first, so the tile call has to read the descriptor itself. Column 1 of the
  // 600-pixel level is its last and holds 88 pixels.
  auto tile = doc->tile(1, 0, 1, 0);
  ASSERT_TRUE(tile) << to_string(tile.error());
  EXPECT_EQ(tile->width, 600u - 512u);
}

}  // namespace
