/*
 * Opens books built in memory and follows them from the catalog to decoded pixels. The first test
 * writes one book in both container kinds, finds a sheet in the catalog, and uses its index to get
 * a plan, whose first level then supplies the id for viewing and exporting a tile. The second test
 * opens a book without sheets, where the default entry has to fall back to the model.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kit/bimx_book.hpp"
#include "memory_source.hpp"
#include "vornet-content/session.hpp"

using namespace vornet::content;
namespace entry = vornet::document::entry;

namespace {

// The model is added before the sheets, so preferring a sheet by default does not follow from the
// order of adding. Seed 7 also determines the tile pixels expected later.
kit::book::Book two_sheets_and_a_model() {
  kit::book::Book book;
  book.models.push_back({});
  kit::book::Sheet first;
  first.seed = 7;
  first.number = "  A-101 ";
  first.name = "   ";
  book.sheets.push_back(first);
  kit::book::Sheet second;
  second.seed = 8;
  second.number = "A-102";
  second.name = "Roof";
  book.sheets.push_back(second);
  book.project_preview = true;
  return book;
}

// Pairs a writer with the name of its container kind; the name labels failures and also selects
// the expected link result.
struct Form {
  const char* name;
  std::function<std::vector<std::uint8_t>(const kit::book::Book&)> write;
};

TEST(BimxSession, BooksOfBothContainerKindsListSheetsModelsAndTiles) {
  const std::vector<Form> forms = {
      {"BXPK", [](const kit::book::Book& b) { return kit::book::bxpk(b); }},
      {"BXCN", [](const kit::book::Book& b) { return kit::book::bxcn(b); }},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    auto session = ContentSession::open_with(content_test::memory(form.write(two_sheets_and_a_model())),
                                             25'165'824, nullptr);
    ASSERT_TRUE(session) << session.error().display();
    const auto& catalog = session->catalog();
    std::size_t sheets = 0, models = 0;
    std::optional<std::size_t> first_sheet;
    for (std::size_t i = 0; i < catalog.size(); ++i) {
      if (const auto* s = std::get_if<entry::Sheet>(&catalog[i].kind)) {
        if (!first_sheet) first_sheet = i;
        ++sheets;
        EXPECT_TRUE(catalog[i].available);
        // Reached with the blanks trimmed from "  A-101 ".
        if (s->number == "A-101") {
          EXPECT_FALSE(s->name);  // blanks only: no name
        }
      }
      if (const auto* m = std::get_if<entry::Model>(&catalog[i].kind)) {
        ++models;
        EXPECT_EQ(m->format, "SDA");
      }
    }
    EXPECT_EQ(sheets, 2u);
    EXPECT_EQ(models, 1u);
    ASSERT_TRUE(first_sheet);
    EXPECT_EQ(session->default_entry(), first_sheet);  // any sheet wins over a model

    auto plan = session->plan(*first_sheet);
    ASSERT_TRUE(plan) << plan.error().display();
    const auto& level = (*plan)->levels.front();
    auto tile = session->tile(*first_sheet, level.id, 0, 0);
    ASSERT_TRUE(tile) << tile.error().display();
    EXPECT_EQ((*tile)->pixels, kit::book::tile_pixels(7, 1, level.id, level.size.width, level.size.height, 0, 0));
    auto again = session->tile(*first_sheet, level.id, 0, 0);
    ASSERT_TRUE(again);
    // The first tile is still held, so equal addresses mean the second request returned the same
    // object, not an equal copy.
    EXPECT_EQ(tile->get(), again->get());

    auto page = session->export_page(*first_sheet);
    ASSERT_TRUE(page) << page.error().display();
    auto exported = session->export_tile(*page, level.id, 0, 0);
    ASSERT_TRUE(exported) << exported.error().display();
    // Export goes through its own page handle but must give the same pixels as the viewed tile.
    EXPECT_EQ(exported->pixels, (*tile)->pixels);
    // A sheet without drawings has no links; BXCN sheets carry no layout to read them from.
    auto links = session->book_sheet_links(*first_sheet, {});
    // The string view makes this compare characters; two plain char pointers would compare
    // addresses.
    if (std::string_view(form.name) == "BXPK") {
      ASSERT_TRUE(links) << links.error().display();
      EXPECT_TRUE(links->links.empty());
    } else {
      ASSERT_FALSE(links);
      EXPECT_EQ(links.error().kind, ErrorKind::Unsupported);
    }

    auto preview = session->project_preview({});
    ASSERT_TRUE(preview) << preview.error().display();
    EXPECT_NE(preview->image, nullptr);
    EXPECT_LE(preview->image->width, 1024u);
  }
}

TEST(BimxSession, ModelOpensByDefaultWhenNoSheetPayloadExists) {
  kit::book::Book book;
  book.models.push_back({});
  auto session = ContentSession::open_with(content_test::memory(kit::book::bxpk(book)), 0, nullptr);
  ASSERT_TRUE(session) << session.error().display();
  ASSERT_TRUE(session->default_entry());
  EXPECT_TRUE(std::holds_alternative<entry::Model>(session->catalog()[*session->default_entry()].kind));
  // A book without sheets has no tile revision, and a file name it does not hold gets no title.
  EXPECT_FALSE(session->tile_revision());
  EXPECT_FALSE(session->file_title("x.skp"));
  ASSERT_TRUE(session->bimx_document());
  EXPECT_EQ((*session->bimx_document())->catalog().entries.size(), session->catalog().size());
}

}  // namespace
