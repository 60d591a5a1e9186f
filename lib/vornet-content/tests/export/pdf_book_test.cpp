// A BIMx book built from the format rules, exported as one drawing set with
// its outline and its sheet links, then read back by the PDF tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/core.h>

#include "../memory_source.hpp"
#include "kit/bimx_book.hpp"
#include "kit/temp_env.hpp"
#include "pdf_fixture.hpp"
#include "vornet-content/export/destination.hpp"
#include "vornet-content/export/sheet_pdf.hpp"
#include "vornet-content/session.hpp"

namespace pdf_book_test {

using namespace vornet::content;
using namespace pdf_fixture;
namespace book = kit::book;
namespace links = vornet::document::links;
namespace fs = std::filesystem;

namespace {

// Three sheets: the first links to a drawing on the second; the second is
// large enough for several image cells; the third has a title outside ASCII.
book::Book three_sheets() {
  book::Book b;
  book::Sheet ground;
  ground.seed = 11;
  ground.number = "A-101";
  ground.name = "Ground floor";
  book::Drawing plan;
  plan.id = book::guid(70);
  plan.name = "Ground plan";
  book::LinkSpot to_detail;
  to_detail.guid = book::guid(88);
  plan.links = {to_detail};
  ground.drawings = {plan};
  b.sheets.push_back(ground);

  book::Sheet sections;
  sections.seed = 12;
  sections.number = "A-201";
  sections.name = "Sections";
  sections.width = 12;  // 1200 x 800 pixels at 100 dpi: three by two cells
  sections.height = 8;
  book::Drawing detail;
  detail.id = book::guid(88);
  detail.frame = "0.05;0.05;0.15;0.12";
  sections.drawings = {detail};
  b.sheets.push_back(sections);

  book::Sheet details;
  details.seed = 13;
  details.number = "A-301";
  details.name = "Детали";
  b.sheets.push_back(details);
  return b;
}

// A link region on the paper (metres, y up) as a hotspot (metres, y down).
std::array<double, 2> down(const links::Point& p, double paper_height) { return {p.x, paper_height - p.y}; }

}  // namespace

TEST(PdfBook, KitBookExportsAsADrawingSetWithOutlineAndLinks) {
  if (!have("qpdf") || !have("pdfinfo") || !have("pdftoppm")) GTEST_SKIP() << "PDF tools are not installed";
  auto opened = ContentSession::open_with(content_test::memory(book::bxpk(three_sheets())), 25'165'824, nullptr);
  ASSERT_TRUE(opened) << opened.error().display();
  ContentSession& session = *opened;

  // The sheets in catalog order, each with its export level and tiles.
  std::vector<sheet_pdf::SetPage> pages;
  std::vector<std::uint64_t> entries;
  std::vector<vornet::bimx::raster::Descriptor> descriptors;
  for (std::uint64_t e = 0; e < session.catalog().size(); ++e) {
    if (!std::holds_alternative<vornet::document::entry::Sheet>(session.catalog()[e].kind)) continue;
    entries.push_back(e);
    auto d = session.export_page(e);
    ASSERT_TRUE(d) << d.error().display();
    descriptors.push_back(*d);
  }
  ASSERT_EQ(entries.size(), 3U);
  std::map<std::uint64_t, std::size_t> page_of;
  for (std::size_t i = 0; i < entries.size(); ++i) page_of[entries[i]] = i;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto plan = session.plan(entries[i]);
    ASSERT_TRUE(plan) << plan.error().display();
    sheet_pdf::SetPage page;
    page.title = session.catalog()[entries[i]].title.value_or("Sheet");
    page.plan = **plan;
    const auto* descriptor = &descriptors[i];
    page.tiles = [&session, descriptor](std::uint64_t level, std::uint32_t c, std::uint32_t r)
        -> std::expected<vornet::document::SharedRaster, sheet_raster::TileError> {
      auto t = session.export_tile(*descriptor, level, c, r);
      if (!t) return std::unexpected(sheet_raster::TileError{true, t.error().display()});
      return std::make_shared<const vornet::document::Raster>(std::move(*t));
    };
    pages.push_back(std::move(page));
  }

  // The sheet links as the export driver hands them over.
  std::vector<std::vector<sheet_pdf::links::Hotspot>> hotspots(pages.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto found = session.book_sheet_links(entries[i], {});
    ASSERT_TRUE(found) << found.error().display();
    const double h = found->paper.height;
    for (const auto& link : found->links) {
      const auto* to = std::get_if<links::Destination>(&link.primary);
      if (!to || !page_of.contains(to->page.entry)) continue;
      sheet_pdf::links::Hotspot spot;
      for (const auto& p : link.region) spot.points.push_back(down(p, h));
      spot.target = page_of[to->page.entry];
      if (to->drawing) {
        if (const auto* f = std::get_if<std::array<double, 4>>(&to->drawing->frame)) {
          const double th = to->drawing->paper.height;
          spot.target_rect = std::array<double, 4>{(*f)[0], th - (*f)[3], (*f)[2], th - (*f)[1]};
        }
      }
      hotspots[i].push_back(std::move(spot));
    }
  }
  ASSERT_EQ(hotspots[0].size(), 1U);
  EXPECT_EQ(hotspots[0][0].target, 1U);

  kit::TempDir dir("kestrin-pdf-book");
  const fs::path file = dir / "book.pdf";
  {
    auto out = exporting::NewFile::create(file);
    ASSERT_TRUE(out) << out.error().text;
    const sheet_pdf::SetLinks set_links{{}, hotspots};
    auto written = sheet_pdf::write_set(*out, pages, sheet_pdf::SetOptions{true, nullptr, nullptr}, &set_links);
    ASSERT_TRUE(written) << written.error();
    ASSERT_TRUE(out->publish());
  }

  const auto check = run("qpdf --check " + file.string() + " 2>&1");
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  EXPECT_EQ(check.find("[exit"), std::string::npos) << check;

  // Page count and sizes: the published paper, 6 x 4 and 12 x 8 inches.
  const auto info = run("pdfinfo -f 1 -l 3 " + file.string() + " 2>&1");
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    1 size:  432 x 288 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  864 x 576 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    3 size:  432 x 288 pts"), std::string::npos) << info;

  // The outline names every sheet in order; the link leads from page 1 to
  // page 2, zoomed onto the detail's frame.
  const auto json = run("qpdf --json --json-key=outlines --json-key=pages " + file.string() + " 2>&1");
  const auto first = json.find(pages[0].title), second = json.find(pages[1].title);
  EXPECT_NE(first, std::string::npos) << json;
  EXPECT_NE(second, std::string::npos) << json;
  EXPECT_LT(first, second);
  if (have("mutool")) {
    const auto outline = run("mutool show " + file.string() + " outline 2>&1");
    EXPECT_NE(outline.find("Детали"), std::string::npos) << outline;
  }
  // Page 1 carries the one link, a go-to action to page 2 (object 4).
  const auto page1 = run("qpdf --show-object=3 " + file.string() + " 2>&1");
  EXPECT_NE(page1.find("/Annots"), std::string::npos) << page1;
  const auto page2 = run("qpdf --show-object=4 " + file.string() + " 2>&1");
  EXPECT_EQ(page2.find("/Annots"), std::string::npos) << page2;
  const auto bytes = kit::read_file(file);
  const std::string raw(bytes.begin(), bytes.end());
  EXPECT_NE(raw.find("/Subtype /Link"), std::string::npos);
  EXPECT_NE(raw.find("[4 0 R /FitR"), std::string::npos);

  // Every page matches its sheet's pixels.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& level = pages[i].plan.levels.front();
    const auto psnr = page_psnr(file, i + 1, level, pages[i].tiles, dir / fmt::format("p{}", i));
    ASSERT_TRUE(psnr) << psnr.error();
    EXPECT_GE(psnr->plain, 35) << "page " << i + 1;
  }
}

}  // namespace pdf_book_test
