/*
 * Exports pages from the sample PDFs as one drawing set and compares the result with its source
 * tiles. Each file is opened in a ContentSession through the PDF helper, and its pages become
 * SetPages whose tile callbacks call back into that session. The published file is then checked by
 * qpdf and pdfinfo, and page_psnr measures each page against the same callbacks. The sessions
 * therefore have to stay alive and in place until the last comparison.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/core.h>

#include "../memory_source.hpp"
#include "../pdf_launch.hpp"
#include "kit/temp_env.hpp"
#include "pdf_fixture.hpp"
#include "vornet-content/export/sheet_pdf.hpp"
#include "vornet-content/session.hpp"

namespace pdf_samples_test {

using namespace vornet::content;
namespace fs = std::filesystem;
namespace document = vornet::document;

namespace {

// Returns standard output alone, and an empty string if the command can't be started. The exit
// status is dropped, so a caller who needs it has to print it from within the command.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

using pdf_fixture::read_png;

// The exported level: 75 dpi keeps the test quick while every tile still goes
// through the helper, the page writer and back through poppler.
constexpr std::uint64_t kLevel = 3;
}  // namespace

TEST(PdfSampleSets, BothSamplesExportAsOneDrawingSet) {
  auto samples = kit::samples_dir();
  const auto launch = content_test::build_tree_launch();
  if (!samples || !launch) GTEST_SKIP() << "sample files or the PDF helper are not present";
  // command -v prints one line per tool found, so a count of 3 means that all are installed.
  // Searching for the digit tolerates padding around the number.
  if (output_of("for t in qpdf pdfinfo pdftoppm; do command -v $t; done | wc -l").find('3') == std::string::npos) GTEST_SKIP() << "no PDF tools";
  // Every sample PDF, in name order.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(*samples / "pdf"))
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  // Directory iteration has no defined order. Sorting keeps page numbers, and with them the
  // failure messages, the same from run to run.
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 2u);
  std::vector<ContentSession> sessions;
  for (const fs::path& file : files) {
    auto s = ContentSession::open_with(std::make_unique<content_test::MemorySource>(kit::read_file(file)), 1 << 24,
                                       &*launch);
    ASSERT_TRUE(s) << s.error().display();
    sessions.push_back(std::move(*s));
  }
  std::vector<sheet_pdf::SetPage> pages;
  // Starts after all sessions are stored, because the callbacks below keep pointers into the
  // vector. Adding a session later could move the others and leave those pointers dangling.
  for (auto& s : sessions) {
    // At most five pages are taken from each file.
    for (std::uint64_t e = 0; e < s.catalog().size() && e < 5; ++e) {
      auto plan = s.plan(e);
      ASSERT_TRUE(plan) << plan.error().display();
      // Works on a copy, so that dropping levels leaves the session's own plan as it is.
      document::Plan p = **plan;
      ASSERT_GT(p.levels.size(), kLevel);
      // Removing the three levels ahead of it makes kLevel the front one, which the comparison
      // below reads. The assertion above ensures that at least one level remains.
      p.levels.erase(p.levels.begin(), p.levels.begin() + kLevel);
      ContentSession* session = &s;
      sheet_pdf::SetPage page;
      // Untitled pages are named by one-based position, so the first entry becomes "Page 1".
      page.title = s.catalog()[e].title.value_or(fmt::format("Page {}", e + 1));
      page.plan = std::move(p);
      // Session pointer and entry index are captured by value, as both loop variables are gone
      // when write_set calls this. The page keeps the callback, which serves the quality check
      // later.
      page.tiles = [session, e](std::uint64_t level, std::uint32_t c, std::uint32_t r)
          -> std::expected<document::SharedRaster, sheet_raster::TileError> {
        auto t = session->tile(e, level, c, r);
        if (!t) return std::unexpected(sheet_raster::TileError{true, t.error().display()});
        return *t;
      };
      pages.push_back(std::move(page));
    }
  }
  // mkdtemp writes the chosen name into the template, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/kestrin-set-XXXXXX";
  const fs::path tmp = mkdtemp(tmpl);
  const fs::path file = tmp / "set.pdf";
  {
    auto out = exporting::NewFile::create(file);
    ASSERT_TRUE(out);
    ASSERT_TRUE(sheet_pdf::write_set(*out, pages, sheet_pdf::SetOptions{true, nullptr, nullptr}));
    ASSERT_TRUE(out->publish());
  }
  // The shell appends the exit status to the text, since output_of does not return it.
  const auto check = output_of("qpdf --check " + file.string() + " 2>&1; echo exit=$?");
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  EXPECT_NE(check.find("exit=0"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  const auto info = output_of("pdfinfo " + file.string());
  EXPECT_NE(info.find(fmt::format("Pages:           {}", pages.size())), std::string::npos) << info;

  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& level = pages[i].plan.levels.front();
    const auto prefix = tmp / fmt::format("p{}", i);
    // Poppler counts pages from one, the vector from zero.
    const auto psnr = pdf_fixture::page_psnr(file, i + 1, level, pages[i].tiles, prefix);
    ASSERT_TRUE(psnr) << psnr.error();
    // Text edges show poppler's quarter-pixel rounding of the cell edges
    // (about 27-36 dB as drawn); with each cell let sit where poppler put it,
    // every page matches. A missing, blank or misplaced page measures far lower.
    EXPECT_GE(psnr->aligned, 35) << "page " << i + 1 << " " << pages[i].title;
    EXPECT_GE(psnr->plain, 25) << "page " << i + 1 << " " << pages[i].title;
    std::printf("page %zu (%ux%u): %.1f dB, cells aligned %.1f dB\n", i + 1, level.size.width, level.size.height,
                psnr->plain, psnr->aligned);
  }
  // Setting the variable to any value, even an empty one, keeps the folder for inspection.
  if (std::getenv("KESTRIN_KEEP_EXPORT") == nullptr) fs::remove_all(tmp);
}

}  // namespace pdf_samples_test
