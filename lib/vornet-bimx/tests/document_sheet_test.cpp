// Damaged sheet rasters, previews and source changes: each broken item fails
// with its issue while the rest of the document stays readable.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "kit/bimx_book.hpp"
#include "document_kit.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/document.hpp"

namespace {

using namespace vornet::bimx;
namespace book = kit::book;
using document_kit::open_bytes;
using document_kit::bytes;



// A one-sheet book whose package the caller edits.
struct Edited {
  // The seed names the package file, so it must match the sheet the files were built from.
  book::Sheet sheet;
  std::vector<book::File> files;
  // Looks the package up afresh and returns its own member list, so an edit goes straight into
  // files. The package has to be there.
  std::vector<book::File>& inner() { return book::find(files, book::guid(sheet.seed) + ".bxp")->inner; }
  book::File* tile(std::string_view name) { return book::find(inner(), name); }
  // The container is built from files as they stand now, so edits made after this call do not
  // reach the document.
  Result<BimxDocument> open() const { return open_bytes(book::bxpk(files)); }
};
Edited edited(book::Sheet sheet) {
  book::Book b;
  b.sheets.push_back(sheet);
  return Edited{sheet, book::files(b)};
}

book::Sheet ten_by_seven() {  // 1,000 x 700 pixels at 100 dpi: a 2 x 2 grid
  book::Sheet s;
  s.width = 10;
  s.height = 7;
  s.dpis = {100};
  return s;
}

// The corner tile decides the exact level size: one full tile plus its own size. A width of 489
// gives 512 + 489 = 1,001, one more than the declared 1,000, and is accepted; 486 gives 998, two
// short, and is refused. Height works alike: 512 + 187 = 699.
TEST(SheetRaster, CornerTilesReconcileLevelSizesWithinOnePixel) {
  struct Case {
    std::uint32_t corner_width, corner_height;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // none: refused
  } cases[] = {
      {489, 188, std::pair{1001u, 700u}},
      {488, 188, std::pair{1000u, 700u}},
      {487, 187, std::pair{999u, 699u}},
      {486, 188, std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = edited(ten_by_seven());
    e.tile("0_1_1_1.png")->bytes = book::solid_png(c.corner_width, c.corner_height, {5, 6, 7});
    auto doc = e.open();
    ASSERT_TRUE(doc) << to_string(doc.error());
    auto plan = doc->plan(0);
    if (!c.size) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().message, "tile edge disagrees with declared pixel extent");
      EXPECT_EQ(plan.error().path, (Path{book::guid(1) + ".bxp", "0_1_1_1.png"}));
      continue;
    }
    ASSERT_TRUE(plan) << to_string(plan.error());
    EXPECT_EQ((*plan)->levels[0].size, (vornet::document::Size{c.size->first, c.size->second}));
    // Served tiles must agree with the corrected size, so 489 pixels come back for the 1,001-pixel
    // level.
    auto corner = doc->tile(0, 0, 1, 1);
    ASSERT_TRUE(corner) << to_string(corner.error());
    EXPECT_EQ(corner->width, c.corner_width);
  }
}

// Each case starts from a whole package and breaks one thing, so the issue comes from that edit.
// Opening still works, as these faults are found when the plan is read.
TEST(SheetRaster, DamagedPackagesFailThePlanWithTheirIssue) {
  struct Case {
    const char* name;
    std::function<void(Edited&)> edit;
    IssueKind kind;
    std::string message;
  } cases[] = {
      {"tile of an undeclared page",
       [](Edited& e) { e.inner().push_back({"0_4_0_0.png", book::solid_png(4, 4, {}), {}, false}); },
       IssueKind::Malformed, "tile references undeclared page"},
      {"tile of an undeclared level",
       [](Edited& e) { e.inner().push_back({"7_1_0_0.png", book::solid_png(4, 4, {}), {}, false}); },
       IssueKind::Unsupported, "tile references undeclared level"},
      {"tile beyond the grid",
       [](Edited& e) { e.inner().push_back({"0_1_3_0.png", book::solid_png(4, 4, {}), {}, false}); },
       IssueKind::Malformed, "out-of-grid tile 0_1_3_0.png"},
      {"same address twice", [](Edited& e) { e.inner().push_back({"00_1_0_0.png", book::solid_png(4, 4, {}), {}, false}); },
       IssueKind::Ambiguous, "duplicate tile address; no candidate selected"},
      {"stray member", [](Edited& e) { e.inner().push_back({"notes.txt", bytes("x"), {}, false}); },
       IssueKind::Unsupported, "unsupported tile member \"notes.txt\"; need level_page_column_row.png"},
      {"tile too long",
       [](Edited& e) { e.inner().push_back({"0_1_0_1.png", std::vector<std::uint8_t>(2'097'153, 0), {}, false}); },
       IssueKind::ResourceLimit, "tile input/count limit exceeded"},
      {"corner header not PNG", [](Edited& e) { e.tile("0_1_1_1.png")->bytes = bytes("GIF89a..."); },
       IssueKind::Malformed, "PNG header: not a PNG signature"},
      {"corner header wider than a tile",
       [](Edited& e) { e.tile("0_1_1_1.png")->bytes = book::solid_png(513, 188, {}); }, IssueKind::Malformed,
       "tile header dimensions exceed tile grid"},
  };
  for (const auto& c : cases) {
    auto e = edited(ten_by_seven());
    // This case adds its own 0_1_0_1.png, so the original goes first; otherwise two members would
    // claim one address and the duplicate check could answer instead. The new one holds 2,097,153
    // bytes, one over 2 MiB.
    if (std::string_view(c.name) == "tile too long") std::erase_if(e.inner(), [](const book::File& f) { return f.name == "0_1_0_1.png"; });
    c.edit(e);
    auto doc = e.open();
    ASSERT_TRUE(doc) << c.name << ": " << to_string(doc.error());
    auto plan = doc->plan(0);
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error().kind, c.kind) << c.name;
    EXPECT_EQ(plan.error().message, c.message) << c.name;
    EXPECT_FALSE(plan.error().path.empty()) << c.name;
    EXPECT_FALSE(doc->tile(0, 0, 0, 0)) << c.name;  // nothing was cached
  }
}

// With the corner gone there is nothing to correct the size by, so the level stays at the declared
// 10 * 100 by 7 * 100 pixels.
TEST(SheetRaster, MissingColumnKeepsTheDeclaredSizeAndFailsOnlyThatTile) {
  auto e = edited(ten_by_seven());
  std::erase_if(e.inner(), [](const book::File& f) { return f.name == "0_1_1_0.png" || f.name == "0_1_1_1.png"; });
  auto doc = e.open();
  ASSERT_TRUE(doc);
  auto plan = doc->plan(0);
  ASSERT_TRUE(plan) << to_string(plan.error());
  EXPECT_EQ((*plan)->levels[0].size, (vornet::document::Size{1000, 700}));
  EXPECT_TRUE(doc->tile(0, 0, 0, 1));
  auto missing = doc->tile(0, 0, 1, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IssueKind::Missing);
  EXPECT_EQ(missing.error().message, "missing tile 0_1_1_0.png; sheet is incomplete");
  // The plan and single tiles tolerate gaps; this check is the one that demands a full grid.
  auto grid = doc->validate_grid(0);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error().message, "incomplete tile grid");
}

// The bad tile sits at column 2, row 0, not at the corner (column 2, row 1), so the plan succeeds
// and the fault shows only when the tile is decoded. Its place calls for 276 by 512 pixels; the
// translucent case has that size and fails on its alpha alone.
TEST(SheetRaster, DecodedTilesMustFitTheirPlaceInTheGrid) {
  book::Sheet s;  // 1,300 x 520: the last column is 276 pixels wide
  s.width = 13;
  s.height = 5.2;
  s.dpis = {100};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> png;
    IssueKind kind;
    std::string message;
  } cases[] = {
      {"full width in the last column", book::solid_png(512, 512, {}), IssueKind::Malformed,
       "tile dimensions disagree with grid/shortened edge"},
      {"not a PNG", bytes("\x89PNG\r\n\x1a\nbroken"), IssueKind::Malformed, ""},
      {"translucent", *vornet::image::encode_png(std::vector<std::uint8_t>(276 * 512 * 4, 200), 276, 512, 4),
       IssueKind::Unsupported, "PNG transparency is outside the opaque raster profile"},
  };
  for (const auto& c : cases) {
    auto e = edited(s);
    e.tile("0_1_2_0.png")->bytes = c.png;
    auto doc = e.open();
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->plan(0)) << c.name;
    auto tile = doc->tile(0, 0, 2, 0);
    ASSERT_FALSE(tile) << c.name;
    EXPECT_EQ(tile.error().kind, c.kind) << c.name;
    // Cases without a message compare just the kind and the path.
    if (!c.message.empty()) {
      EXPECT_EQ(tile.error().message, c.message) << c.name;
    }
    EXPECT_EQ(tile.error().path, (Path{book::guid(1) + ".bxp", "0_1_2_0.png"})) << c.name;
    EXPECT_TRUE(doc->tile(0, 0, 1, 0)) << c.name;  // the neighbours still read
  }
}

// A paper size that cannot be settled does not fail the plan: the field then holds the reason as
// text.
TEST(SheetRaster, PaperSizeComesFromTheLayoutOrTheReasonItCannot) {
  {  // a layout that declares another size: the plan carries the reason
    auto e = edited(book::Sheet{});
    book::Sheet other;
    // The pixels are still those of a sheet 6 inches wide, so 8 in the layout contradicts them.
    other.width = 8;
    book::find(e.files, book::guid(1) + ".xml")->bytes = bytes(book::layout_xml(other));
    auto doc = e.open();
    ASSERT_TRUE(doc);
    auto plan = doc->plan(0);
    ASSERT_TRUE(plan);
    EXPECT_EQ(std::get<std::string>((*plan)->paper), "physical layout and raster dimensions disagree");
  }
  {  // a sheet of two pages takes its physical size even when the layout disagrees
    book::Sheet two;
    two.pages = 2;
    auto e = edited(two);
    book::Sheet other = two;
    other.width = 8;
    book::find(e.files, book::guid(1) + ".xml")->bytes = bytes(book::layout_xml(other));
    auto doc = e.open();
    ASSERT_TRUE(doc);
    // Entry 1 is the second page; its paper is 6 inches wide, the sheet's own value, and not the
    // layout's 8.
    auto plan = doc->plan(1);
    ASSERT_TRUE(plan);
    const auto* paper = std::get_if<vornet::document::PaperSize>(&(*plan)->paper);
    ASSERT_TRUE(paper);
    EXPECT_NEAR(paper->width, 6 * 0.0254, 1e-12);
  }
  {  // a layout that cannot be read: its issue is the reason
    auto e = edited(book::Sheet{});
    // Well-formed XML with the wrong root, so the reading fails on structure and not on syntax.
    book::find(e.files, book::guid(1) + ".xml")->bytes = bytes("<?xml version=\"1.0\"?><Item/>");
    auto doc = e.open();
    ASSERT_TRUE(doc);
    auto plan = doc->plan(0);
    ASSERT_TRUE(plan);
    EXPECT_EQ(std::get<std::string>((*plan)->paper), "need PublisherItem XML root");
  }
}

// The first place goes to the project preview and eight more to models, so four of the twelve
// models and the sheet get none.
TEST(Previews, ProjectCandidatesFollowTheirOrderAndCap) {
  book::Book b;
  b.project_preview = true;
  for (std::uint32_t i = 0; i < 12; ++i) b.models.push_back(book::Model{2000 + i});
  b.sheets.push_back(book::Sheet{});
  auto doc = open_bytes(book::bxpk(b));
  ASSERT_TRUE(doc);
  auto candidates = doc->project_preview_candidates();
  ASSERT_EQ(candidates.size(), 9u);
  EXPECT_EQ(candidates[0].label, "Project preview");
  for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(candidates[i].label, "3D content preview");

  // Two project previews differing in case: neither is used.
  auto files = book::files(b);
  files.push_back({"PREVIEW.PNG", book::solid_png(2, 2, {}), {}, false});
  auto twice = open_bytes(book::bxpk(files));
  ASSERT_TRUE(twice);
  // The models still supply candidates, so index 0 exists.
  EXPECT_NE(twice->project_preview_candidates()[0].label, "Project preview");
}

// The index is rewritten so that one id names both a drawing and a 3D item, which makes them point
// at the same preview member. The shared preview is offered once and keeps the 3D label, since 3D
// previews are listed before drawings.
TEST(Previews, AModelAndASheetSharingAPreviewGiveOneCandidate) {
  book::Book b;
  b.sheets.push_back(book::Sheet{});
  auto files = book::files(b);
  const std::string id = book::guid(1);
  book::find(files, "index.xml")->bytes = bytes(fmt::format(
      "<?xml version=\"1.0\"?><Metadata bimxFile_FormatVersion=\"1.0\"><HyperDocument><Item id=\"{0}\" title=\"S\"/>"
      "<Item id=\"{0}\" title=\"M\" type=\"3D\"/></HyperDocument></Metadata>",
      id));
  files.push_back({id + ".sda", bytes("ADS.x"), {}, false});
  auto doc = open_bytes(book::bxpk(files));
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto candidates = doc->project_preview_candidates();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].label, "3D content preview");
}

TEST(Previews, PreviewBytesAndDecodingStayWithinTheirLimits) {
  book::Book b;
  b.sheets.push_back(book::Sheet{});
  b.models.push_back(book::Model{});
  auto files = book::files(b);
  // A single row of 1,025 pixels: few bytes, but too wide for a thumbnail.
  book::find(files, book::guid(1) + ".png")->bytes = book::solid_png(1025, 1, {1, 1, 1});
  auto doc = open_bytes(book::bxpk(files));
  ASSERT_TRUE(doc);
  // Handing out the bytes does not decode them, so the oversized image passes here and is refused
  // by the decoder.
  auto sheet_preview = doc->preview_bytes(0);
  ASSERT_TRUE(sheet_preview);
  EXPECT_EQ(sheet_preview->size(), book::find(files, book::guid(1) + ".png")->bytes.size());
  auto decoded = vornet::image::decode_thumbnail(*sheet_preview);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, "PNG dimensions/pixel limit exceeded");
  auto model_preview = doc->preview_member(1);
  ASSERT_TRUE(model_preview);
  auto image = doc->decode(*model_preview, vornet::image::kThumbnailLimits);
  ASSERT_TRUE(image) << to_string(image.error());
  EXPECT_EQ(image->width, 20u);
  // The first limit allows 10 bytes of input, so the member is refused by its length before any
  // decoding.
  auto too_small = doc->decode(*model_preview, vornet::image::Limits{10, 4'194'304, 8'388'608, 1'024, 1'048'576});
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().message, "source range exceeds byte input budget");
  EXPECT_EQ(doc->member(doc->catalog().members.size()).error().message, "invalid catalog member");
  auto folderless = doc->preview_member(9);
  ASSERT_FALSE(folderless);
  EXPECT_EQ(folderless.error().message, "publishing occurrence does not exist");
}

// The source can be told to report a change after a given number of validations. If a full open
// makes 12, letting 11 pass fails the last one, and letting 12 pass opens the book and fails the
// next call that checks.
TEST(SourceChanges, OpenAndReadsReportTheSourceIssue) {
  const auto package = book::bxpk(book::Book{{book::Sheet{}}, {}, {}, false});
  // Count the validations of a whole open, then let the last one fail.
  auto counting = std::make_unique<kit::MemSource>(package);
  // Ownership moves to the document, so the count is read through this pointer while first is
  // alive.
  auto* counter = counting.get();
  auto first = BimxDocument::open(std::move(counting));
  ASSERT_TRUE(first);
  const auto validations = counter->validations;
  auto changing = std::make_unique<kit::MemSource>(package);
  // Relies on a second open of the same bytes making the same number of validations.
  changing->change_after_validations(validations - 1);
  auto doc = BimxDocument::open(std::move(changing));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind, IssueKind::SourceChanged);

  auto later = std::make_unique<kit::MemSource>(package);
  later->change_after_validations(validations);
  auto opened = BimxDocument::open(std::move(later));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->validate_source().error().kind, IssueKind::SourceChanged);
  EXPECT_EQ(opened->plan(0).error().kind, IssueKind::SourceChanged);
  // Cancellation is reported ahead of the changed source.
  EXPECT_EQ(opened->selected_payload(0, [] { return true; }).error().message, "Model loading canceled");
}

TEST(SourceChanges, VisitingTheSourcePassesEveryByteInOrder) {
  const auto package = book::bxpk(book::Book{{book::Sheet{}}, {}, {}, false});
  auto doc = BimxDocument::open(std::make_unique<kit::MemSource>(package));
  ASSERT_TRUE(doc);
  std::vector<std::uint8_t> seen;
  // Collecting chunks in the order they arrive and comparing with the package shows a gap, a
  // repeat or a swap alike, whatever the chunk size.
  ASSERT_TRUE(doc->visit_source_bytes(
      [&](std::span<const std::uint8_t> chunk) -> Status {
        seen.insert(seen.end(), chunk.begin(), chunk.end());
        return {};
      },
      {}));
  EXPECT_EQ(seen, package);
}

}  // namespace
