// Whole synthetic books open in both container kinds and list what they hold.
#include <gtest/gtest.h>

#include "kit/bimx_book.hpp"
#include "document_kit.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/document.hpp"

namespace {

using namespace vornet::bimx;
namespace book = kit::book;
using document_kit::open_bytes;

// The legacy payload gives the model a second entry in a BXPK catalog, next to its SDA one. The
// first sheet keeps the kit's defaults, number A-101 and guid(1).
kit::book::Book sample_book() {
  book::Book b;
  b.folder = "Drawings";
  b.project_preview = true;
  b.sheets.push_back(book::Sheet{});
  book::Sheet two;
  two.seed = 2;
  two.number = "A-102";
  two.name = "First Floor";
  b.sheets.push_back(two);
  book::Model model;
  model.legacy = true;
  b.models.push_back(model);
  return b;
}


// Joins the issues one per line, so a failed check prints what the catalog objected to.
std::string describe(const std::vector<Issue>& issues) {
  std::string out;
  for (const auto& i : issues) out += to_string(i) + "\n";
  return out;
}

TEST(DocumentOpen, BxpkBookListsFolderSheetsModelsAndPreviews) {
  auto doc = open_bytes(book::bxpk(sample_book()));
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto& cat = doc->catalog();
  ASSERT_EQ(cat.entries.size(), 5u);  // folder, two sheets, the model twice (SDA and legacy)
  EXPECT_TRUE(std::holds_alternative<catalog::Folder>(cat.entries[0].kind));
  EXPECT_EQ(cat.entries[0].title, "Drawings");
  // Both sheets hang below the folder, so their parent is entry 0.
  for (std::size_t i : {1u, 2u}) {
    const auto& e = cat.entries[i];
    ASSERT_TRUE(std::holds_alternative<catalog::Sheet>(e.kind));
    EXPECT_EQ(e.parent, 0u);
    EXPECT_TRUE(e.issues.empty()) << describe(e.issues);
    EXPECT_TRUE(catalog::ready(cat, e));
    const auto& s = std::get<catalog::Sheet>(e.kind);
    EXPECT_TRUE(s.tileset);
    EXPECT_EQ(s.pages, 1u);
    ASSERT_TRUE(s.layout);
    // The sheet stores an index into the catalog's layout list; the assert above stops the test
    // before an unset one is dereferenced.
    const auto& record = cat.layouts[*s.layout];
    ASSERT_TRUE(record.layout) << describe(record.issues);
  }
  EXPECT_EQ(cat.entries[1].title, "A-101 Ground Floor");
  EXPECT_EQ(cat.layouts[*std::get<catalog::Sheet>(cat.entries[2].kind).layout].layout->number, "A-102");
  // One model, two entries: each selects its own payload kind.
  EXPECT_EQ(std::get<catalog::Model>(cat.entries[3].kind).selected, catalog::PayloadKind::Sda);
  EXPECT_EQ(std::get<catalog::Model>(cat.entries[4].kind).selected, catalog::PayloadKind::Legacy);
  EXPECT_TRUE(cat.issues.empty()) << describe(cat.issues);
  EXPECT_TRUE(std::holds_alternative<catalog::form::Index>(cat.form));

  // The layout XML kept by the catalog is handed out as it was read.
  auto layout = doc->layout_xml(1, xml::stream::ProjectionKind::Layouts, {});
  ASSERT_TRUE(layout) << to_string(layout.error());
  // Entry 1 is the default sheet, so the text must equal the kit's XML for it, character by
  // character.
  EXPECT_EQ(layout->text(), book::layout_xml(book::Sheet{}));
  EXPECT_EQ(cat.members[layout->member].path, (Path{book::guid(1) + ".xml"}));
  // Cancellation is honoured even though the text is already held by the catalog.
  auto cancelled = doc->layout_xml(1, xml::stream::ProjectionKind::Layouts, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "Layout metadata reading canceled");

  const auto candidates = doc->project_preview_candidates();
  // Five entries give four candidates: the project's own, one for the model although it is listed
  // twice, and one for each sheet. The folder gives none.
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0].label, "Project preview");
  EXPECT_EQ(candidates[1].label, "3D content preview");
  EXPECT_EQ(candidates[2].label, "Drawing preview");
  EXPECT_EQ(candidates[3].label, "Drawing preview");
}

// The same book lists three entries here against five in BXPK: the folder gets no entry, and
// without a legacy payload the model appears once.
TEST(DocumentOpen, BxcnBookListsSheetsAndModels) {
  auto b = sample_book();
  b.models[0].legacy = false;
  auto doc = open_bytes(book::bxcn(b));
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto& cat = doc->catalog();
  ASSERT_EQ(cat.entries.size(), 3u);
  EXPECT_EQ(cat.entries[0].title, "A-101 Ground Floor");
  EXPECT_EQ(cat.entries[1].title, "A-102 First Floor");
  EXPECT_TRUE(std::holds_alternative<catalog::Sheet>(cat.entries[0].kind));
  EXPECT_TRUE(std::holds_alternative<catalog::Model>(cat.entries[2].kind));
  EXPECT_EQ(cat.entries[2].title, "Model");
  EXPECT_TRUE(std::holds_alternative<catalog::form::Bxcn>(cat.form));
  for (const auto& e : cat.entries) EXPECT_TRUE(e.issues.empty()) << describe(e.issues);
}

}  // namespace

// The read limit at the end is 6 plus one for each full 32 KiB. A 320 KiB book could take 16
// reads, so at that size one read for each of the 60 sheets would break it.
TEST(DocumentOpen, ManySheetBookOpensInAFewCheckedReads) {
  // Each sheet brings a layout XML and a package holding its tileset: the
  // reads that tell the members' kinds already hold them, so the catalogue
  // reads neither again, and every read still sits between two checks.
  auto bytes = book::bxpk(book::small_sheets(60));
  auto counting = std::make_unique<kit::MemSource>(bytes);
  // The document takes ownership of the source; this pointer only reads its counters and is valid
  // while doc lives.
  const auto* source = counting.get();
  auto doc = BimxDocument::open(std::move(counting));
  ASSERT_TRUE(doc) << to_string(doc.error());
  const auto& catalog = doc->catalog();
  EXPECT_TRUE(catalog.issues.empty()) << describe(catalog.issues);
  ASSERT_EQ(catalog.entries.size(), 60u);
  for (const auto& entry : catalog.entries) {
    const auto* sheet = std::get_if<catalog::Sheet>(&entry.kind);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->tileset);
    EXPECT_EQ(sheet->pages, 1u);
    ASSERT_TRUE(sheet->layout);
    const auto& record = catalog.layouts.at(*sheet->layout);
    ASSERT_TRUE(record.layout) << describe(record.issues);
    EXPECT_EQ(record.layout->number, "S");
    ASSERT_TRUE(record.xml);
    const Member& member = catalog.members.at(record.member);
    // The member's offset and length address the book's bytes directly, so the retained XML must
    // be exactly that stretch.
    EXPECT_EQ(*record.xml, std::string(bytes.begin() + static_cast<std::ptrdiff_t>(member.offset),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(member.offset + member.length)));
  }
  // a few reads to tell the container, its trailer and index, then about one
  // read per 64 KiB of members; none per sheet
  EXPECT_LE(source->reads, 5 + bytes.size() / 32'768 + 1);
  // Twice the reads is the least that a check before and after each one can give.
  EXPECT_GE(source->validations, 2 * source->reads);
}
