// Tileset profiles, tile and thumbnail names, BXCN tile tables, grid
// completeness and the paper-size cross-check.
#include <gtest/gtest.h>

#include "kit/bxcn_writer.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/raster/descriptor.hpp"

namespace {

using namespace vornet::bimx;
using vornet::document::Level;

// Builds a whole tileset document around the given root attributes and page markup, so a case can
// vary one of the two and leave the rest acceptable.
std::string tileset(std::string_view root_attrs, std::string_view pages) {
  return "<?xml version=\"1.0\"?><Tileset " + std::string(root_attrs) + "><PageList>" + std::string(pages) +
         "</PageList></Tileset>";
}
// A root that passes the profile checks; cases about pages use it so that the refusal can only
// come from the page list.
constexpr const char* kRoot = R"(bimxFile_FormatVersion="1.0" tileWidth="512" tileHeight="512")";
constexpr const char* kPage = R"(<Page width="8.5" height="11"><LevelList><Level dpi="150"/></LevelList></Page>)";

// Each case breaks one rule, and both kind and exact wording are compared, so a reordered check
// that reports another cause shows up. Width "0512" equals 512 as a number but is refused, so the
// attribute is matched as written. The tiny edge comes to 0.001 * 100 = 0.1 pixel. DPI, in
// contrast, is compared by value: "72" and "72.0" differ as text but count as duplicates.
TEST(TilesetProfile, RefusalsNameTheirCause) {
  struct Case {
    const char* name;
    std::string xml;
    IssueKind kind;
    const char* message;
  } cases[] = {
      {"tile width 0512", tileset(R"(bimxFile_FormatVersion="1.0" tileWidth="0512" tileHeight="512")", kPage),
       IssueKind::Unsupported, "need Tileset 1.0 with 512-pixel tiles"},
      {"no tile width", tileset(R"(bimxFile_FormatVersion="1.0" tileHeight="512")", kPage), IssueKind::Malformed,
       "missing tileWidth"},
      {"other root", "<Tiles/>", IssueKind::Unsupported, "need Tileset 1.0 with 512-pixel tiles"},
      {"note in page list", tileset(kRoot, std::string(kPage) + "<Note/>"), IssueKind::Unsupported,
       "unsupported content in PageList; need Page"},
      {"two level lists",
       tileset(kRoot, R"(<Page width="1" height="1"><LevelList><Level dpi="1"/></LevelList><LevelList/></Page>)"),
       IssueKind::Unsupported, "need one LevelList; multipage/duplicate structures are unsupported"},
      {"no level list", tileset(kRoot, R"(<Page width="1" height="1"/>)"), IssueKind::Missing, "missing LevelList"},
      {"no pages", tileset(kRoot, ""), IssueKind::ResourceLimit, "need 1 to 256 tileset pages"},
      {"tiny edge", tileset(kRoot, R"(<Page width="0.001" height="1"><LevelList><Level dpi="100"/></LevelList></Page>)"),
       IssueKind::ResourceLimit, "sheet edge exceeds coordinate range or is below one pixel"},
      {"bad width", tileset(kRoot, R"(<Page width="wide" height="1"><LevelList><Level dpi="100"/></LevelList></Page>)"),
       IssueKind::Malformed, "invalid paper width"},
      {"zero height", tileset(kRoot, R"(<Page width="1" height="0"><LevelList><Level dpi="100"/></LevelList></Page>)"),
       IssueKind::Malformed, "paper height must be positive and finite"},
      {"infinite dpi", tileset(kRoot, R"(<Page width="1" height="1"><LevelList><Level dpi="inf"/></LevelList></Page>)"),
       IssueKind::Malformed, "DPI must be positive and finite"},
      {"no dpi", tileset(kRoot, R"(<Page width="1" height="1"><LevelList><Level/></LevelList></Page>)"),
       IssueKind::Malformed, "missing dpi"},
      {"duplicate dpi",
       tileset(kRoot, R"(<Page width="1" height="1"><LevelList><Level dpi="72"/><Level dpi="72.0"/></LevelList></Page>)"),
       IssueKind::Ambiguous, "duplicate source DPI"},
  };
  // Page 1 is asked for throughout, even where the list is empty; there the page-count limit is
  // reported, not a page that does not exist.
  for (const auto& c : cases) {
    auto profile = raster::sheet_profile::page_profile(c.xml, 1);
    ASSERT_FALSE(profile) << c.name;
    EXPECT_EQ(profile.error().kind, c.kind) << c.name;
    EXPECT_EQ(profile.error().message, c.message) << c.name;
  }
}

// Ids follow document order while the list is sorted from highest to lowest DPI, so the ids come
// out as 1, 2, 0. An id must therefore not be used as an index into levels.
TEST(TilesetProfile, LevelsComeFinestFirstWithDocumentIdsAndBlankContentIsIgnored) {
  const auto xml = tileset(kRoot, R"(
    <!-- first page -->
    <Page width="1e1" height="2"><LevelList>
      <Level dpi="72"/> <Level dpi="300"/> <?pi x?> <Level dpi="150"/>
    </LevelList></Page>
    <Page width="1" height="1"><LevelList><Level dpi="1"/></LevelList></Page>
  )");
  // Only Page elements count; the comment and the blank text around them add nothing.
  auto count = raster::sheet_profile::page_count(xml);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2u);
  auto profile = raster::sheet_profile::page_profile(xml, 1);
  ASSERT_TRUE(profile) << to_string(profile.error());
  // The width is written "1e1", so exponent form is accepted for paper sizes.
  EXPECT_EQ(profile->width, 10.0);
  ASSERT_EQ(profile->levels.size(), 3u);
  // Pixel size is paper size times DPI: 10 * 300 = 3000 across and 2 * 300 = 600 down.
  EXPECT_EQ(profile->levels[0], (Level{1, 300, {3000, 600}}));
  EXPECT_EQ(profile->levels[1], (Level{2, 150, {1500, 300}}));
  EXPECT_EQ(profile->levels[2], (Level{0, 72, {720, 144}}));
  // Page numbers start at 1, so with two pages 3 is the first number past the end.
  auto missing = raster::sheet_profile::page_profile(xml, 3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "tileset page does not exist");
}

TEST(TileNames, TilesAndThumbnailsParseOnlyInTheirExactForm) {
  auto tile = raster::address("2_1_0_0.png");
  ASSERT_TRUE(tile);
  // The file name gives level, page, column, row, but TileName puts the page first, so "2_1_0_0"
  // becomes {1, 2, 0, 0}.
  EXPECT_EQ(*tile, (raster::TileName{1, 2, 0, 0}));
  // Pages 0 and 257 are refused, as are signs, empty fields, a wrong field count and an upper-case
  // extension. 4294967296 is 2^32 and 18446744073709551616 is 2^64: numbers too large for their
  // type must be refused, since wrapping would turn them into a valid-looking 0.
  for (const char* bad : {"2_0_0_0.png", "2_1_0.png", "2_1_0_0_0.png", "2_257_0_0.png", "2_1_a_0.png", "2_1__0.png",
                          "2_1_0_0.PNG", "2_1_4294967296_0.png", "18446744073709551616_1_0_0.png", "+2_1_0_0.png"}) {
    auto refused = raster::address(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().kind, IssueKind::Unsupported);
    EXPECT_EQ(refused.error().message,
              std::string("unsupported tile member \"") + bad + "\"; need level_page_column_row.png");
  }
  // Thumbnail names are looser than tile names in one respect: a single leading plus is accepted.
  // Page 256 is the highest that passes.
  EXPECT_EQ(raster::thumbnail_page("thumb_3_.png"), 3u);
  EXPECT_EQ(raster::thumbnail_page("thumb_+3_.png"), 3u);
  EXPECT_EQ(raster::thumbnail_page("thumb_256_.png"), 256u);
  // A name that does not fit yields an empty result with no message, unlike address(), which
  // explains its refusal.
  for (const char* no : {"thumb_0_.png", "thumb__.png", "thumb_3.png", "thumb_+_.png", "thumb_257_.png",
                         "thumb_99999999999999999999_.png", "thumb_-3_.png", "thumb_++3_.png"})
    EXPECT_FALSE(raster::thumbnail_page(no)) << no;
}

// A BXCN archive holding one stream; returns the source and the stream's member.
struct Stream {
  kit::MemSource source;
  Member member;
};
// The stream has to be added before build() so that the archive contains it. The member locates
// its data through the stream reference; no offset is set here.
Stream bxcn_stream(const std::vector<std::uint8_t>& data) {
  kit::bxcn::Writer w(512);
  const auto ref = w.stream(data);
  Member m;
  m.path = {"item", "TL0"};
  m.storage = Storage::BxcnStream;
  m.stream_reference = ref.bytes();
  m.page_size = 512;
  m.length = 12;
  return Stream{kit::MemSource(w.build()), m};
}

TEST(BxcnTiles, TableEntriesBecomeTileMembers) {
  // These bytes are not PNG data, yet the tiles are accepted and marked Png below: tiles() goes by
  // the table and does not check image content. The different lengths and fill values tell the two
  // tiles apart.
  const std::vector<std::uint8_t> a(100, 1), b(40, 2);
  auto s = bxcn_stream(kit::bxcn::tile_stream({{0, 0, 0, a, {}, {}}, {1, 0, 0, b, {}, {}}}));
  // The caller supplies the level, 3 here, because a table entry carries only column, row and
  // page. It becomes the first part of both the address and the path name.
  auto tiles = raster::bxcn::tiles(s.source, s.member, 3);
  ASSERT_TRUE(tiles) << to_string(tiles.error());
  ASSERT_EQ(tiles->size(), 2u);
  const Member& second = tiles->at({3, 1, 0});
  EXPECT_EQ(second.path, (Path{"item", "TL0", "tile-3-1-0"}));
  EXPECT_EQ(second.kind, MemberKind::Png);
  EXPECT_EQ(second.length, 40u);
  std::vector<std::uint8_t> bytes(40);
  // The member's offset is a position in the whole source, not in the stream or its table, so a
  // plain read from the source returns the tile.
  ASSERT_TRUE(s.source.read_exact_at(second.offset, bytes));
  EXPECT_EQ(bytes, b);
}

// Tile fields are column, row, page and data, then an optional offset and length that replace the
// recorded ones; the second argument of tile_stream replaces the count. A count of 4097 is refused
// by the limit although only one entry follows, so the count is judged before the table's size.
// Length 2'097'153 is one byte over 2 MiB. Offset UINT64_MAX - 2 plus 50 bytes would wrap past 64
// bits, and has its own message so that a wrapped end cannot pass as a small one.
TEST(BxcnTiles, BrokenTablesAreRefused) {
  const std::vector<std::uint8_t> png(50, 9);
  using T = kit::bxcn::Tile;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    IssueKind kind;
    const char* message;
  } cases[] = {
      {"count 0", kit::bxcn::tile_stream({}, 0), IssueKind::ResourceLimit, "BXCN tile index limit exceeded"},
      {"count 4097", kit::bxcn::tile_stream({T{0, 0, 0, png, {}, {}}}, 4097), IssueKind::ResourceLimit,
       "BXCN tile index limit exceeded"},
      {"short", {1, 0}, IssueKind::Malformed, "truncated BXCN tile index"},
      {"page 1", kit::bxcn::tile_stream({T{0, 0, 1, png, {}, {}}}), IssueKind::Unsupported,
       "BXCN multipage tile tables are unsupported"},
      {"too long", kit::bxcn::tile_stream({T{0, 0, 0, png, {}, 2'097'153}}), IssueKind::Malformed,
       "BXCN tile outside stream/grid limits"},
      {"column 4096", kit::bxcn::tile_stream({T{4096, 0, 0, png, {}, {}}}), IssueKind::Malformed,
       "BXCN tile outside stream/grid limits"},
      {"inside table", kit::bxcn::tile_stream({T{0, 0, 0, png, 10, {}}}), IssueKind::Malformed,
       "BXCN tile outside stream/grid limits"},
      {"overflow", kit::bxcn::tile_stream({T{0, 0, 0, png, UINT64_MAX - 2, {}}}), IssueKind::Malformed,
       "BXCN tile range overflow"},
      {"overlap", kit::bxcn::tile_stream({T{0, 0, 0, png, {}, {}}, T{1, 0, 0, png, 28 + 48 + 10, {}}}),
       IssueKind::Malformed, "overlapping BXCN tiles"},
      {"same address", kit::bxcn::tile_stream({T{0, 0, 0, png, {}, {}}, T{0, 0, 0, png, {}, {}}}),
       IssueKind::Ambiguous, "duplicate BXCN tile address"},
  };
  for (const auto& c : cases) {
    auto s = bxcn_stream(c.stream);
    auto tiles = raster::bxcn::tiles(s.source, s.member, 0);
    ASSERT_FALSE(tiles) << c.name;
    EXPECT_EQ(tiles.error().kind, c.kind) << c.name;
    EXPECT_EQ(tiles.error().message, c.message) << c.name;
  }
}

TEST(TileGrid, EveryTileOfTheGridMustBePresent) {
  raster::Descriptor d;
  auto plan = std::make_shared<vornet::document::Plan>();
  plan->page = 2;
  d.plan = plan;
  // With 512-pixel tiles, 513 pixels need a second column for the last one, while 512 fit exactly
  // in one row.
  const Level level{4, 100, {513, 512}};  // two columns, one row
  d.tiles.emplace(raster::Address{4, 0, 0}, Member{});
  auto one = d.validate_level(level);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message, "incomplete tile grid");
  // A tile of another level raises the total to two but does not fill the gap. The answer now
  // names the exact address: level 4, page 2 from the plan, column 1, row 0.
  d.tiles.emplace(raster::Address{5, 0, 0}, Member{});
  auto other = d.validate_level(level);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "missing tile 4_2_1_0.png; sheet is incomplete");
  d.tiles.emplace(raster::Address{4, 1, 0}, Member{});
  // The extra level 5 tile does no harm; only the addresses of the checked level have to be
  // complete.
  EXPECT_TRUE(d.validate_level(level));
}

TEST(PaperSize, RasterMustAgreeWithTheDeclaredSizeWithinOnePixel) {
  // The declared size is in metres and the tileset size in inches: 8.5 * 0.0254 = 0.2159 and 11 *
  // 0.0254 = 0.2794.
  const vornet::document::PaperSize declared{0.2159, 0.2794};
  // At 150 DPI the exact width is 8.5 * 150 = 1275 pixels. 1274 and 1276 are one off and pass;
  // 1277 is two off and is refused.
  for (std::uint32_t width : {1274u, 1275u, 1276u, 1277u}) {
    const Level levels[] = {{0, 150, {width, 1650}}};
    auto paper = raster::extents::paper_size(declared, 8.5, 11, levels);
    if (width == 1277) {
      ASSERT_FALSE(paper);
      EXPECT_EQ(paper.error().message, "physical layout and raster dimensions disagree");
    } else {
      ASSERT_TRUE(paper) << width;
      // The declared size comes back unchanged, not a size recomputed from the pixels.
      EXPECT_EQ(*paper, declared);
    }
  }
  auto none = raster::extents::paper_size(declared, 8.5, 11, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, IssueKind::Missing);
  EXPECT_EQ(none.error().message, "no source resolutions");
}

}  // namespace
