/*
 * Checks the PDF writer from its lowest layer up: numbered objects and their offset table, the
 * placement of one sheet's image cells, text and overlay operators, and a whole drawing set. The
 * lower tests compare bytes written to a memory sink or strings returned directly. The drawing set
 * is saved to a temporary directory, checked by external PDF tools, rendered back to pixels and
 * compared with the formula that produced its tiles. That test is skipped when qpdf, pdfinfo or
 * pdftoppm is absent.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdf_fixture.hpp"
#include "vornet-content/export/sheet_pdf.hpp"

namespace pdf_export_test {

using namespace vornet::content;
using namespace vornet::content::sheet_pdf;
namespace fs = std::filesystem;
namespace document = vornet::document;
using namespace pdf_fixture;

namespace {
// Removes the directory with everything in it on destruction, so a failed ASSERT that returns
// early leaves nothing behind.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kestrin-pdf-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(PdfObjects, TableAndTrailerBytes) {
  Memory out;
  auto o = Objects::make(out);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->position(), 15U);
  const std::int32_t pages[] = {3};
  // Takes objects 1 and 2 for the catalog and the page tree, so reservations start at 3. The page
  // list names object 3 before it is reserved, and the next lines must make that number come true.
  ASSERT_TRUE(o->document(pages, std::nullopt));
  ASSERT_EQ(*o->reserve(), 3);
  ASSERT_EQ(*o->reserve(), 4);
  // Numbers 1 to 4 exist at this point; 0 and 5 are the nearest ones outside.
  EXPECT_EQ(o->object_at(0, "<<>>").error().text, "PDF object was not reserved");
  EXPECT_EQ(o->object_at(5, "<<>>").error().text, "PDF object was not reserved");
  ASSERT_TRUE(o->object_at(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>"));
  EXPECT_EQ(o->object_at(3, "<<>>").error().text, "PDF object was written twice");
  ASSERT_TRUE(o->stream_at(4, "", std::span<const std::uint8_t>()));
  // Taken before finish, because the table starts at this offset and startxref has to repeat it.
  const auto xref_at = o->position();
  ASSERT_TRUE(o->finish());
  const std::string text = out.text();
  EXPECT_EQ(text.substr(15, 8), "1 0 obj\n");  // first object at offset 15
  const auto x = text.find("xref\n");
  EXPECT_EQ(x, xref_at);
  // Five entries: the free entry 0 and objects 1 to 4. Each entry is exactly 20 bytes, so 5 + 4 +
  // 20 = 29 characters reach the end of the first one.
  EXPECT_EQ(text.substr(x, 29), "xref\n0 5\n0000000000 65535 f \n");
  EXPECT_NE(text.find("0000000015 00000 n \n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n"));

  Memory other;
  auto unwritten = Objects::make(other);
  // A number that was reserved but never given a body would leave the table without an offset, so
  // finish refuses.
  ASSERT_TRUE(unwritten->reserve());
  EXPECT_EQ(unwritten->finish().error().text, "PDF contains an unwritten object");
}

TEST(PdfObjects, ReservationLimit) {
  Memory out;
  auto o = Objects::make(out);
  // All kMaxObjects reservations must succeed; only the one after them fails.
  for (std::size_t i = 0; i < kMaxObjects; ++i) ASSERT_TRUE(o->reserve());
  EXPECT_EQ(o->reserve().error().text, "PDF object count limit exceeded");
}

TEST(PdfPage, GridAndPlacement) {
  // 5.08 m is 200 inches or 14400 points, the largest side accepted; one millimetre more is
  // refused.
  EXPECT_EQ(SheetPdf::make(plan(100, 100, 5.081, 1)).error().kind, Refusal::Kind::TooLarge);
  EXPECT_TRUE(SheetPdf::make(plan(100, 100, 5.08, 1)));
  document::Plan none = plan(100, 100, 1, 1);
  none.paper = std::string("no paper published");
  // When the paper holds a text instead of a size, that text becomes the reason for the refusal.
  EXPECT_EQ(SheetPdf::make(none).error().reason, "no paper published");
  EXPECT_EQ(SheetPdf::make(plan(32769, 10, 1, 1)).error().kind, Refusal::Kind::TooLarge);
  document::Plan empty;
  empty.paper = document::PaperSize{1, 1};
  // Here the paper is valid but there is no level to draw.
  EXPECT_EQ(SheetPdf::make(empty).error().kind, Refusal::Kind::Nothing);

  const auto a4 = *SheetPdf::make(plan(1000, 700, 0.210, 0.297));
  EXPECT_NEAR(a4.page[0], 595.28, 0.01);
  EXPECT_NEAR(a4.page[1], 841.89, 0.01);
  // Cells are 512 pixels wide, so 1000 pixels need two columns, and 700 pixels need two rows.
  EXPECT_EQ(a4.columns, 2U);
  EXPECT_EQ(a4.rows, 2U);
  // The argument numbers the first cell's image, so the four cells are T10 to T13.
  const auto s = a4.content_stream(10);
  // Bottom-right cell (488 x 188 px) ends at the page's right edge and bottom.
  std::istringstream in(s.substr(s.rfind("q ")));
  std::string q;
  double cw, b, c, ch, x, y;
  in >> q >> cw >> b >> c >> ch >> x >> y;
  // The cell starts at 512/1000 of the page width and spans the other 488/1000. PDF measures y
  // upwards, so the bottom row sits at 0.
  EXPECT_NEAR(x + cw, a4.page[0], 1e-3);
  EXPECT_NEAR(y, 0, 1e-6);
  EXPECT_NE(s.find("/T13 Do"), std::string::npos);
  const auto one = *SheetPdf::make(plan(512, 512, 0.1, 0.1));
  EXPECT_EQ(one.content_stream(5), fmt::format("q {} 0 0 {} 0 0 cm /T5 Do Q", static_cast<float>(one.page[0]),
                                               static_cast<float>(one.page[1])));
}

TEST(PdfPage, TitlesAndOverlay) {
  // ASCII titles stay literal, with parentheses escaped. Other titles become UTF-16 in
  // hexadecimal, led by the byte order mark FEFF.
  EXPECT_EQ(text_string("A-101 (Plan)"), "(A-101 \\(Plan\\))");
  EXPECT_EQ(text_string("Straße"), "<FEFF005300740072006100DF0065>");
  EXPECT_TRUE(text_string("é").starts_with("<FEFF00E9"));
  vornet::content::marks::Marks m;
  ASSERT_TRUE(m.stroke({{1, 2}}, false, vornet::content::marks::rgba(255, 0, 0, 255), 1));
  ASSERT_TRUE(m.fill({{{0, 0}, {1, 0}, {1, 1}}}, vornet::content::marks::rgba(0, 0, 255, 23)));
  const auto ops = sheet_pdf::marks::overlay_operations(m, 100);
  // The matrix turns millimetres into points (72 / 25.4 = 2.8346457) and flips y to run down from
  // the page top at 100. The dot is a line from a point to itself, visible only because of the
  // round caps set by 1 J.
  EXPECT_TRUE(ops.starts_with("q 2.8346457 0 0 -2.8346457 0 100 cm 1 J 1 j /A255 gs 1 0 0 RG 1 w 1 2 m 1 2 l S /A23 gs"))
      << ops;
  EXPECT_TRUE(ops.ends_with(" f Q"));
  // The distinct alphas are reported because the operators refer to graphics states named after
  // them, such as A23.
  EXPECT_EQ(sheet_pdf::marks::overlay(m, 100)->alphas, (std::set<std::uint8_t>{23, 255}));
}

TEST(PdfDrawingSet, OraclesAcceptTheFileAndPagesMatchTheSheets) {
  if (!have("qpdf") || !have("pdfinfo") || !have("pdftoppm")) GTEST_SKIP() << "PDF tools are not installed";
  TempDir dir;
  vornet::content::marks::Marks m;
  // A solid red square 20 mm wide whose centre is 30 mm from the left and 40 mm from the top.
  ASSERT_TRUE(m.fill({{{20, 30}, {40, 30}, {40, 50}, {20, 50}}}, vornet::content::marks::rgba(255, 0, 0, 255)));
  std::vector<SetPage> pages;
  pages.push_back({"A-101 Ground floor", plan(1100, 800, 0.297, 0.216), tiles(1100, 800), &m});
  pages.push_back({"Schnitt Ä–Ä", plan(600, 600, 0.2, 0.2), tiles(600, 600), nullptr});
  pages.push_back({"Детали", plan(300, 500, 0.1, 0.16667), tiles(300, 500), nullptr});
  Memory out;
  std::size_t progress = 0;
  ASSERT_TRUE(write_set(out, pages, SetOptions{true, nullptr, [&](std::size_t d, std::size_t) { progress = d; }}));
  EXPECT_EQ(progress, 3U);
  const auto file = dir.path / "set.pdf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tools open it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.bytes.data()),
                                              static_cast<std::streamsize>(out.bytes.size()));
  // run appends the exit status when a command fails, so this exact match also proves that qpdf
  // returned 0.
  EXPECT_EQ(run("qpdf --check " + file.string() + " 2>&1"),
            "checking " + file.string() +
                "\nPDF Version: 1.7\nFile is not encrypted\nFile is not linearized\nNo syntax or stream encoding "
                "errors found; the file may still contain\nerrors that qpdf cannot detect\n");
  const auto info = run("pdfinfo -f 1 -l 3 " + file.string() + " 2>&1");
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    1 size:  841.89 x 612.283 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  566.929 x 566.929 pts"), std::string::npos) << info;
  if (have("mutool")) {
    const auto outline = run("mutool show " + file.string() + " outline 2>&1");
    EXPECT_NE(outline.find("A-101 Ground floor"), std::string::npos) << outline;
    EXPECT_NE(outline.find("Детали"), std::string::npos) << outline;
  }
  // Rasterise each page at its sheet's own pixel size and compare.
  const std::uint32_t sizes[3][2] = {{1100, 800}, {600, 600}, {300, 500}};
  for (int i = 0; i < 3; ++i) {
    const auto prefix = dir.path / ("page" + std::to_string(i));
    // One device pixel per sheet pixel, so the rendered page can be compared without resampling it
    // here.
    run(fmt::format("pdftoppm -png -f {} -l {} -singlefile -scale-to-x {} -scale-to-y {} {} {}", i + 1, i + 1,
                    sizes[i][0], sizes[i][1], file.string(), prefix.string()));
    const auto img = read_png(prefix.string() + ".png");
    // read_png returns a zero size on failure, so these checks also stop the test when rendering
    // went wrong.
    ASSERT_EQ(img.w, sizes[i][0]);
    ASSERT_EQ(img.h, sizes[i][1]);
    double se = 0;
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < img.h; ++y) {
      for (std::uint32_t x = 0; x < img.w; ++x) {
        // Leave the mark out of the comparison on the first page.
        if (i == 0 && x >= 70 && x <= 155 && y >= 105 && y <= 190) continue;
        for (int k = 0; k < 3; ++k) {
          // Compares against the formula itself, not the tiles, so a cell placed in the wrong spot
          // counts as an error too.
          const double d = img.rgb[(static_cast<std::size_t>(y) * img.w + x) * 3 + k] - picture(x, y, k);
          se += d * d;
          ++count;
        }
      }
    }
    // 35 dB corresponds to a mean squared error of about 20.6, or roughly 4.5 grey levels. An
    // exact match divides by zero and gives infinity, which passes.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(count)));
    EXPECT_GT(psnr, 35) << "page " << i + 1;
    if (i == 0) {
      // The mark: 1100 px over 297 mm, so its centre (30, 40) mm is at about (111, 148) px.
      const auto* p = img.rgb.data() + (static_cast<std::size_t>(148) * img.w + 111) * 3;
      EXPECT_EQ(p[0], 255);
      EXPECT_EQ(p[1], 0);
      EXPECT_EQ(p[2], 0);
    }
  }
}

TEST(PdfDrawingSet, RefusalsAndCancellation) {
  Memory out;
  EXPECT_EQ(write_set(out, {}, SetOptions{}).error(), "PDF drawing set must contain between 1 and 4096 pages");
  std::vector<SetPage> pages;
  pages.push_back({"A", plan(1100, 800, 0.297, 0.216), tiles(1100, 800), nullptr});
  int checks = 0;
  // The callback says stop from its fourth call on. With a single page in the set, the writer has
  // to ask at least four times while working on it, not just once per page.
  EXPECT_EQ(write_set(out, pages, SetOptions{true, [&] { return ++checks > 3; }, nullptr}).error(),
            "PDF export canceled");
}

}  // namespace pdf_export_test
