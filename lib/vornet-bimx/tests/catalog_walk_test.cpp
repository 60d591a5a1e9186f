// The catalog walk of "index.xml": entries, page expansion, readiness, limits,
// and the BXCN and bare ZRES catalogs; damaged items stay in the list with
// their issues while the rest of the book opens.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "kit/bimx_book.hpp"
#include "kit/bxcn_writer.hpp"
#include "kit/bxpk_writer.hpp"
#include "document_kit.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/document.hpp"

namespace {

using namespace vornet::bimx;
namespace book = kit::book;
using document_kit::open_bytes;
using document_kit::bytes;

// Builds the whole book in memory and opens it, so a test changes the list of files first and
// opens last.
Result<BimxDocument> open_files(const std::vector<book::File>& files) { return open_bytes(book::bxpk(files)); }


// The entries are inserted as raw XML, so a test can also supply comments, foreign namespaces or
// incomplete elements.
std::string index_of(std::string_view entries) {
  return fmt::format(
      "<?xml version=\"1.0\"?><Metadata bimxFile_FormatVersion=\"1.1\"><HyperDocument>{}</HyperDocument></Metadata>",
      entries);
}

// Only the index is replaced; the sheets and models of the book stay in the package, so that the
// new entries have members to refer to. The find result is dereferenced unchecked and relies on
// the book having an index.xml.
std::vector<book::File> with_index(book::Book b, std::string_view entries) {
  auto files = book::files(b);
  book::find(files, "index.xml")->bytes = bytes(index_of(entries));
  return files;
}

std::vector<std::string> messages(const std::vector<Issue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message);
  return out;
}

// Throws std::bad_variant_access when the entry is not a sheet, which GoogleTest reports as a
// failure of the running test.
const catalog::Sheet& sheet_of(const catalog::Entry& e) { return std::get<catalog::Sheet>(e.kind); }

// Whitespace and comments make no entries. The book still opens, and the lack of a usable sheet is
// an issue of the catalog, not an error.
TEST(CatalogWalk, EmptyHyperDocumentHasNoEntriesAndNoReadySheet) {
  auto doc = open_files(with_index({}, " <!-- nothing --> "));
  ASSERT_TRUE(doc) << to_string(doc.error());
  EXPECT_TRUE(doc->catalog().entries.empty());
  EXPECT_EQ(messages(doc->catalog().issues),
            std::vector<std::string>{"no catalog-ready sheets; raster readability is not checked"});
}

// These failures leave no catalog at all, unlike a damaged item, which keeps its place in the
// list. The oversized index is 65'536 + 1 spaces, which is no XML either, so the byte budget must
// be applied before parsing.
TEST(CatalogWalk, WholeCatalogRefusals) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> source;
    IssueKind kind;
    const char* message;
  } cases[] = {
      {"no index", kit::bxpk::Writer().add("other.xml", bytes("<?xml version=\"1.0\"?><a/>")).build(),
       IssueKind::Missing, "missing root index.xml"},
      {"other root", kit::bxpk::Writer().add("index.xml", bytes("<?xml version=\"1.0\"?><Meta/>")).build(),
       IssueKind::Unsupported, "need Metadata XML root"},
      {"version 2.0",
       kit::bxpk::Writer()
           .add("index.xml", bytes("<?xml version=\"1.0\"?><Metadata bimxFile_FormatVersion=\"2.0\"/>"))
           .build(),
       IssueKind::Unsupported, "unsupported bimxFile_FormatVersion: need 1.0 or 1.1"},
      {"two hyper documents",
       kit::bxpk::Writer()
           .add("index.xml", bytes("<?xml version=\"1.0\"?><Metadata bimxFile_FormatVersion=\"1.0\"><HyperDocument/>"
                                   "<HyperDocument/></Metadata>"))
           .build(),
       IssueKind::Ambiguous, "ambiguous HyperDocument: multiple nodes"},
      {"index over 64 KiB",
       kit::bxpk::Writer().add("index.xml", std::vector<std::uint8_t>(65'537, ' ')).build(), IssueKind::ResourceLimit,
       "source range exceeds byte input budget"},
      {"unknown signature", bytes("just some bytes of no container"), IssueKind::Unsupported,
       "unsupported BIMx container signature"},
  };
  for (const auto& c : cases) {
    auto doc = open_bytes(c.source);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().kind, c.kind) << c.name;
    EXPECT_EQ(doc.error().message, c.message) << c.name;
    // The string_view makes this compare text; two const char pointers would compare addresses.
    // Bytes with no known signature have no index.xml to blame, so that case skips the path check.
    if (std::string_view(c.name) != "unknown signature") {
      EXPECT_EQ(doc.error().path, (Path{"index.xml"})) << c.name;
    }
  }
}

TEST(CatalogWalk, BareZresIsOneStandaloneModel) {
  auto doc = open_bytes(bytes("legacy model bytesZRES"));
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto& cat = doc->catalog();
  ASSERT_EQ(cat.members.size(), 1u);
  // The whole source becomes the one member: 18 bytes of text and the 4 of ZRES.
  EXPECT_EQ(cat.members[0].length, 22u);
  ASSERT_EQ(cat.entries.size(), 1u);
  EXPECT_EQ(cat.entries[0].title, "Standalone model");
  EXPECT_TRUE(cat.entries[0].issues.empty());
  auto payload = doc->selected_payload(0, {});
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->kind, catalog::PayloadKind::Legacy);
}

// One item with three pages gives three entries, with page p at index p - 1. Each page takes its
// preview from inside the sheet package, so the thumbnail path has two parts: the package name and
// the file name.
TEST(CatalogWalk, SheetPagesExpandWithTheirOwnPreviews) {
  book::Book b;
  book::Sheet s;
  s.pages = 3;
  s.preview = false;  // the item preview warning of the sheet is not copied to its pages
  s.width = 1;
  s.height = 1;
  b.sheets.push_back(s);
  auto doc = open_files(book::files(b));
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto& cat = doc->catalog();
  ASSERT_EQ(cat.entries.size(), 3u);
  for (std::uint64_t p = 1; p <= 3; ++p) {
    const auto& e = cat.entries[p - 1];
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(e.issues.empty()) << messages(e.issues).front();
    EXPECT_EQ(sheet_of(e).page, p);
    EXPECT_EQ(sheet_of(e).pages, 3u);
    const auto preview = sheet_of(e).preview.single();
    ASSERT_TRUE(preview);
    EXPECT_EQ(cat.members[*preview].path, (Path{book::guid(1) + ".bxp", fmt::format("thumb_{}_.png", p)}));
  }
}

// Each block starts from a fresh copy of the same sound one-sheet book and changes a single thing,
// so the reported problem can come only from that change.
TEST(CatalogWalk, SheetEdgeCases) {
  const std::string id = book::guid(1);
  book::Book one;
  one.sheets.push_back(book::Sheet{});

  {  // layout XML under two names that differ in the case of the extension
    auto files = book::files(one);
    // The two members hold the same layout, yet neither is picked: ambiguity is decided by name
    // and not by content.
    files.push_back({id + ".XML", bytes(book::layout_xml(book::Sheet{})), {}, false});
    auto doc = open_files(files);
    ASSERT_TRUE(doc) << to_string(doc.error());
    const auto& e = doc->catalog().entries.at(0);
    const auto* many = std::get_if<catalog::Reference::Ambiguous>(&sheet_of(e).layout_xml.value);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->members->size(), 2u);
    EXPECT_EQ(messages(e.issues), std::vector<std::string>{"ambiguous layout XML: 2 members; no candidate selected"});
    EXPECT_EQ(e.issues[0].concern, IssueConcern::Layout);
    EXPECT_FALSE(catalog::ready(doc->catalog(), e));
    EXPECT_TRUE(doc->sheet(0));  // a layout problem does not stop the sheet from opening
  }
  {  // no tileset: one page, no page count
    auto files = book::files(one);
    auto& inner = book::find(files, id + ".bxp")->inner;
    // The tileset lives in the nested package, so it is the inner list that is edited. Since the
    // missing file has no path of its own, the plan error names the package.
    std::erase_if(inner, [](const book::File& f) { return f.name == "tileset.xml"; });
    auto doc = open_files(files);
    ASSERT_TRUE(doc);
    const auto& s = sheet_of(doc->catalog().entries.at(0));
    EXPECT_EQ(s.pages, 1u);
    EXPECT_FALSE(s.tileset);
    auto plan = doc->plan(0);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message, "missing tileset.xml");
    EXPECT_EQ(plan.error().path, (Path{id + ".bxp"}));
  }
  {  // a layout XML just over 1 MiB is not parsed at catalog time but still read for the plan
    auto files = book::files(one);
    std::string xml = book::layout_xml(book::Sheet{});
    // The markers "<!--" and "-->" take 7 bytes, so the padding is the target size less the
    // current size less 7. That gives exactly 1'048'577 bytes, one over 1 MiB. Putting it before
    // the root element keeps the XML declaration first.
    xml.insert(xml.find("<PublisherItem"), "<!--" + std::string(1'048'577 - xml.size() - 7, 'x') + "-->");
    ASSERT_EQ(xml.size(), 1'048'577u);
    book::find(files, id + ".xml")->bytes = bytes(xml);
    auto doc = open_files(files);
    ASSERT_TRUE(doc);
    const auto& cat = doc->catalog();
    const auto& record = cat.layouts.at(0);
    // Being too large is not recorded as a problem. The empty text and layout only mean that
    // reading was put off, so the sheet still counts as ready and later calls fetch the layout.
    EXPECT_TRUE(record.issues.empty());
    EXPECT_FALSE(record.xml);
    EXPECT_FALSE(record.layout);
    EXPECT_TRUE(catalog::ready(cat, cat.entries[0]));
    auto layout = doc->layout_metadata(0);
    ASSERT_TRUE(layout) << to_string(layout.error());
    EXPECT_EQ(layout->number, "A-101");
    auto plan = doc->plan(0);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(std::holds_alternative<vornet::document::PaperSize>((*plan)->paper));
  }
  {  // a tileset that does not parse: a catalog warning on the tileset member, one page
    auto files = book::files(one);
    // The XML is well formed but has the wrong root. The issue goes to the catalog with the full
    // nested path, and the sheet falls back to one page.
    book::find(book::find(files, id + ".bxp")->inner, "tileset.xml")->bytes = bytes("<?xml version=\"1.0\"?><Tiles/>");
    auto doc = open_files(files);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->catalog().issues.size(), 1u);
    EXPECT_EQ(doc->catalog().issues[0].message, "need Tileset 1.0 with 512-pixel tiles");
    EXPECT_EQ(doc->catalog().issues[0].path, (Path{id + ".bxp", "tileset.xml"}));
    EXPECT_EQ(sheet_of(doc->catalog().entries.at(0)).pages, 1u);
  }
  {  // the layout says two pages, the tileset one
    auto files = book::files(one);
    // Only the layout XML claims two pages; the package keeps its single-page tileset, and the
    // tileset decides how many pages are listed.
    book::Sheet two_pages;
    two_pages.pages = 2;
    book::find(files, id + ".xml")->bytes = bytes(book::layout_xml(two_pages));
    auto doc = open_files(files);
    ASSERT_TRUE(doc);
    EXPECT_EQ(messages(doc->catalog().issues),
              std::vector<std::string>{"publisher page count differs from tileset; raster pages use tileset order"});
  }
}

TEST(CatalogWalk, EntryWarningsAndTheSheetCheck) {
  book::Book b;
  b.sheets.push_back(book::Sheet{});
  book::Sheet second;
  second.seed = 2;
  second.preview = false;
  b.sheets.push_back(second);
  const std::string one = book::guid(1), two = book::guid(2);
  // The seven elements give seven entries in document order, so the indices below match the lines
  // here. The ids are filled in as one, two, one, one, one; the last three listings reuse the
  // first sheet, which is allowed.
  auto files = with_index(b, fmt::format(R"(<Item id="{}"/>
      <Item id="{}" title="No preview"/>
      <Item id="{}" title="Drawing" type="2D"/>
      <x:Item xmlns:x="urn:x" id="{}" title="Spaced"/>
      <Item title="No id"/>
      <Item id="not-a-guid" title="Bad id"/>
      <Item id="{}" title="Nested"><Extra/></Item>)",
                                         one, two, one, one, one));
  auto doc = open_files(files);
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto& entries = doc->catalog().entries;
  ASSERT_EQ(entries.size(), 7u);

  // Missing title: the sheet is listed but refuses to open.
  EXPECT_EQ(messages(entries[0].issues), std::vector<std::string>{"missing publishing title"});
  auto refused = doc->sheet(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IssueKind::Malformed);
  EXPECT_EQ(refused.error().message, "missing publishing title");
  // The refusal carries the range of the entry, so a caller can find the element in the index.
  EXPECT_EQ(refused.error().range, entries[0].range);

  // Only the item preview is missing: the sheet opens, its preview does not.
  EXPECT_EQ(messages(entries[1].issues), std::vector<std::string>{"missing item preview (optional) member"});
  EXPECT_TRUE(doc->sheet(1));
  auto preview = doc->preview_member(1);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().kind, IssueKind::Missing);
  EXPECT_EQ(preview.error().message, "missing optional item preview");
  auto tile = doc->tile(1, 0, 0, 0);
  EXPECT_TRUE(tile) << to_string(tile.error());

  // The type attribute alone turns a listing of an existing sheet into an unsupported entry, which
  // stays in the list but cannot be opened as a sheet.
  EXPECT_TRUE(std::holds_alternative<catalog::Unsupported>(entries[2].kind));
  EXPECT_EQ(messages(entries[2].issues), std::vector<std::string>{"unsupported publishing entry Item, type Some(\"2D\")"});
  auto not_sheet = doc->sheet(2);
  ASSERT_FALSE(not_sheet);
  EXPECT_EQ(not_sheet.error().message, "publishing entry is not a 2D sheet");
  // The message spells the name with its namespace, so this Item is not mistaken for the plain
  // one.
  EXPECT_EQ(messages(entries[3].issues), std::vector<std::string>{"unsupported publishing entry {urn:x}Item, type None"});
  // Only the first issue is compared; an entry without an id may have others after it.
  EXPECT_EQ(messages(entries[4].issues)[0], "Item missing required id");
  EXPECT_EQ(entries[5].issues[0].kind, IssueKind::Malformed);
  EXPECT_FALSE(entries[5].model_id);
  EXPECT_EQ(messages(entries[6].issues).back(), "nested sheet entry content is unsupported; source retained");
  // Nested content blocks the sheet even though its id and title are usable.
  EXPECT_FALSE(doc->sheet(6));
  // Every issue of an entry points into "index.xml" at the entry's element.
  for (const auto& e : entries)
    for (const auto& i : e.issues)
      if (i.path == Path{"index.xml"}) {
        EXPECT_EQ(i.range, e.range);
      }
}

// Entries are stored flat, with each folder before its contents, and the parent is an index into
// the same list. Outer is 0, Inner 1, A 2 and B 3, so B points back to 0 although Inner came in
// between. Both listings of the sheet use one layout record, since they name the same item.
TEST(CatalogWalk, FoldersNestAndSheetsShareLayoutRecords) {
  book::Book b;
  b.sheets.push_back(book::Sheet{});
  const std::string one = book::guid(1);
  auto doc = open_files(with_index(
      b, fmt::format(R"(<Folder id="{}" title="Outer"><Folder id="{}" title="Inner"><Item id="{}" title="A"/></Folder>
                        <Item id="{}" title="B"/></Folder>)",
                     book::guid(90), book::guid(91), one, one)));
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto& entries = doc->catalog().entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].parent, std::nullopt);
  EXPECT_EQ(entries[1].parent, 0u);
  EXPECT_EQ(entries[2].parent, 1u);
  EXPECT_EQ(entries[3].parent, 0u);
  EXPECT_EQ(doc->catalog().layouts.size(), 1u);
  EXPECT_EQ(sheet_of(entries[2]).layout, sheet_of(entries[3]).layout);
}

// 16 * 256 = 4'096. The limit applies to entries after page expansion, not to elements in the
// index, and going over it fails the open instead of cutting the list short.
TEST(CatalogWalk, TheEntryLimitFailsTheWholeCatalog) {
  // Sixteen listings of one sheet of 256 pages fill the catalog exactly; one
  // more entry candidate fails it.
  book::Sheet s;
  s.pages = 256;
  const std::string id = book::guid(1);
  std::string sheets;
  for (int i = 0; i < 16; ++i) sheets += fmt::format(R"(<Item id="{}" title="Sheet"/>)", id);
  for (const bool extra : {false, true}) {
    // The package holds only a tileset, without tiles or previews, because the page count alone
    // drives the expansion.
    kit::bxpk::Writer package;
    package.add("tileset.xml", bytes(book::tileset_xml(s)));
    kit::bxpk::Writer w;
    // The extra Folder has neither an id nor a title, yet it counts towards the limit.
    w.add("index.xml", bytes(index_of(sheets + (extra ? "<Folder/>" : ""))));
    w.add(id + ".bxp", package.build());
    auto doc = open_bytes(w.build());
    if (!extra) {
      ASSERT_TRUE(doc) << to_string(doc.error());
      EXPECT_EQ(doc->catalog().entries.size(), 4'096u);
    } else {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().kind, IssueKind::ResourceLimit);
      EXPECT_EQ(doc.error().message, "publishing entry resource limit exceeded");
      EXPECT_EQ(doc.error().path, (Path{"index.xml"}));
    }
  }
}

TEST(CatalogWalk, ABrokenSheetPackageOnlyTakesThatSheet) {
  book::Book b;
  b.sheets.push_back(book::Sheet{});
  book::Sheet second;
  second.seed = 2;
  b.sheets.push_back(second);
  b.models.push_back(book::Model{});
  auto files = book::files(b);
  // Clearing the nested flag makes the member hold the plain bytes set below in place of an inner
  // package.
  auto* package = book::find(files, book::guid(1) + ".bxp");
  package->nested = false;
  package->bytes = bytes("not a package");
  auto doc = open_files(files);
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto& entries = doc->catalog().entries;
  // The broken sheet keeps index 0, so the second sheet is still 1 and the model 2. If failed
  // items were dropped, these indices would shift.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(messages(entries[0].issues), std::vector<std::string>{"sheet package is not the supported BXPK container"});
  auto refused = doc->plan(0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "sheet package is not the supported BXPK container");
  EXPECT_TRUE(doc->plan(1));
  EXPECT_TRUE(doc->selected_payload(2, {}));
}

// An index record takes 68 bytes, so the two tables are 278'528 and 278'596 bytes long. Neither
// file opens, because the directory page is left blank; the message tells whether the size check
// or a later step stopped it.
TEST(CatalogBxcn, PublicationIndexSizeLimit) {
  for (const std::size_t records : {4'096u, 4'097u}) {
    kit::bxcn::Writer w(4096);
    w.index = w.stream(std::vector<std::uint8_t>(records * 68, 0));
    w.directory_page = w.allocate();
    auto doc = open_bytes(w.build());
    ASSERT_FALSE(doc);
    if (records == 4'097)
      EXPECT_EQ(doc.error().message, "BXCN publication index limit exceeded");
    else
      EXPECT_NE(doc.error().message, "BXCN publication index limit exceeded");  // the size passed; the directory did not
  }
}

// The index table lists the items and the directory gives each one its place. With two items the
// places must be 0 and 1, each used once: 2 is out of range, and giving 1 to both leaves 0 empty.
TEST(CatalogBxcn, DirectoryAndOrderChecks) {
  // The identity fills the start of the 68-byte record and the rest stays zero, which is enough
  // for the checks made here.
  const auto record = [](std::uint8_t seed) {
    std::vector<std::uint8_t> r(68, 0);
    const auto id = kit::bxcn::identity(seed);
    std::copy(id.begin(), id.end(), r.begin());
    return r;
  };
  // Each pair becomes the identity followed by its place as four bytes, low byte first, so place 1
  // is written 1, 0, 0, 0.
  const auto order = [](std::initializer_list<std::pair<std::uint8_t, std::uint32_t>> pairs) {
    std::vector<std::uint8_t> out;
    for (auto [seed, value] : pairs) {
      const auto id = kit::bxcn::identity(seed);
      out.insert(out.end(), id.begin(), id.end());
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> directory;
    IssueKind kind;
    const char* message;
  } cases[] = {
      {"repeated identity", order({{1, 0}, {1, 1}}), IssueKind::Ambiguous, "duplicate BXCN item identity"},
      {"absent item", order({{1, 0}, {3, 1}}), IssueKind::Missing, "BXCN item absent from publication order"},
      {"order out of range", order({{1, 0}, {2, 2}}), IssueKind::Ambiguous, "duplicate or invalid BXCN publication order"},
      {"order taken twice", order({{1, 1}, {2, 1}}), IssueKind::Ambiguous, "duplicate or invalid BXCN publication order"},
  };
  for (const auto& c : cases) {
    kit::bxcn::Writer w(512);
    auto table = record(1);
    const auto second = record(2);
    table.insert(table.end(), second.begin(), second.end());
    w.index = w.stream(table);
    // The directory is a bare page chain found by its first page, while the index table is a
    // stream with a page map.
    w.directory_page = w.chain(c.directory).first;
    auto doc = open_bytes(w.build());
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().kind, c.kind) << c.name;
    EXPECT_EQ(doc.error().message, c.message) << c.name;
  }
}

// The failure of one item must stay with that item: its entry takes the place it was published at,
// and the next item opens as usual.
TEST(CatalogBxcn, AnUnreadableItemBecomesAnUnavailableEntry) {
  book::Book b;
  b.sheets.push_back(book::Sheet{});
  auto good = book::bxcn(b);
  // Second archive: the same sheet plus an item whose directory holds a bad tag.
  kit::bxcn::Writer w(4096);
  const auto bogus = w.stream(std::vector<std::uint8_t>(10, 1));
  // Only the tag is wrong. The stream it refers to is well formed, so the entry fails on the tag
  // and not on its pages.
  const auto broken = w.item(book::guid_bytes(77), {{"M!D", 1, bogus}});
  kit::bxcn::Metadata m;
  m.strings = {"Only", "One"};
  m.ref16 = 1;
  m.ref20 = 2;
  m.resolutions = std::vector<double>{50};
  // A canvas of 2 by 1 at resolution 50 comes to 100 by 50 pixels, the size of the single tile
  // added below.
  m.canvas = std::pair{2.0, 1.0};
  const auto sheet = w.item(book::guid_bytes(78), {{"MTD", 1, w.stream(kit::bxcn::metadata_stream(m))},
                                                   {"TL0", 1, w.stream(kit::bxcn::tile_stream({{0, 0, 0, book::solid_png(100, 50, {1, 2, 3}), {}, {}}}))}});
  // The publishing order decides the entry indices: the broken item is 0 and the sheet is 1.
  w.publish({broken, sheet});
  auto doc = open_bytes(w.build());
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto& entries = doc->catalog().entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<catalog::Unsupported>(entries[0].kind));
  EXPECT_EQ(messages(entries[0].issues), std::vector<std::string>{"unsupported BXCN stream tag"});
  // The title takes the second string first, hence "One Only" from {"Only", "One"}.
  EXPECT_EQ(entries[1].title, "One Only");
  auto tile = doc->tile(1, 0, 0, 0);
  ASSERT_TRUE(tile) << to_string(tile.error());
  EXPECT_EQ(tile->width, 100u);
  // The first byte of the first pixel is the 1 from the solid colour {1, 2, 3}, which shows that
  // the tile was really decoded.
  EXPECT_EQ(tile->pixels[0], 1u);
  // A sheet from a BXCN book draws its tiles but has no layout XML to give, so this request is
  // refused with an explanation.
  auto layout = doc->layout_xml(1, xml::stream::ProjectionKind::Layouts, {});
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error().message, "BXCN binary sheet descriptors are not interpreted");
}

}  // namespace
