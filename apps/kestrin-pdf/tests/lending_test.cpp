// Tiles lent to the reply pipe instead of copied into it: a reply the viewer
// has not read yet must keep its pixels while the helper draws the next tile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "pdf_fixture.hpp"
#include "pdfium_engine.hpp"
#include "pdfium_library.hpp"
#include "vornet-pdf/helper.hpp"
#include "vornet-pdf/reader.hpp"
#include "vornet-pdf/serve.hpp"
#include "kestrin_build_paths.hpp"

namespace kestrin_pdf {
namespace {

using namespace std::chrono_literals;
namespace protocol = vornet_pdf::protocol;

// The BGRA pixel at (x, y) of a tile `width` pixels wide.
std::array<std::uint8_t, 4> pixel(const protocol::response::Pixels& tile, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = tile.data.data() + (std::size_t{y} * tile.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(Lending, RepliesLeftUnreadKeepTheirPixels) {
  // One black page of 300 x 300 points, drawn at one pixel per point.
  auto doc = std::make_shared<const std::vector<std::uint8_t>>(testing::black_pages(1, 300, 300));
  auto started = vornet_pdf::helper::Helper::start(
      vornet_pdf::helper::HelperCommand{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}}, doc, std::chrono::seconds(30));
  ASSERT_TRUE(started.has_value()) << started.error().text();
  auto& helper = *started->helper;
  // Two tiles of 256 KiB asked for at once; both replies fit the pipe, so the
  // helper draws the second while the first still waits there unread.
  ASSERT_TRUE(protocol::write_request(*helper.input(), protocol::request::Render{0, 0, 0, 256, 256, 1.0}));
  ASSERT_TRUE(protocol::write_request(*helper.input(), protocol::request::Render{0, 200, 200, 256, 256, 1.0}));
  std::this_thread::sleep_for(500ms);
  auto inside = helper.receive(std::chrono::seconds(20));
  auto corner = helper.receive(std::chrono::seconds(20));
  ASSERT_TRUE(inside.has_value()) << inside.error().text();
  ASSERT_TRUE(corner.has_value()) << corner.error().text();
  const auto& first = std::get<protocol::response::Pixels>(*inside);
  const auto& second = std::get<protocol::response::Pixels>(*corner);
  using Px = std::array<std::uint8_t, 4>;
  for (std::uint32_t at : {0u, 99u, 150u, 255u}) EXPECT_EQ(pixel(first, at, at), (Px{0, 0, 0, 255})) << at;
  EXPECT_EQ(pixel(second, 0, 0), (Px{0, 0, 0, 255}));
  EXPECT_EQ(pixel(second, 150, 150), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(second, 255, 255), (Px{255, 255, 255, 255}));
}

// A page of 1,024 x 1,024 points cut into cells of 16 points, each with a colour
// of its own, so that a byte out of place anywhere in a tile shows.
std::vector<std::uint8_t> checkered_page() {
  std::string content;
  char cell[96];
  for (int row = 0; row < 64; ++row) {
    for (int column = 0; column < 64; ++column) {
      std::snprintf(cell, sizeof cell, "%.4f %.4f %.4f rg %d %d 16 16 re f\n", column / 63.0, row / 63.0,
                    ((row * 64 + column) % 7) / 6.0, column * 16, row * 16);
      content += cell;
    }
  }
  testing::PdfBuilder pdf;
  int catalog = pdf.reserve(), pages = pdf.reserve(), stream = pdf.add_stream(content);
  int page = pdf.add("<< /Type /Page /Parent " + testing::ref(pages) + " /MediaBox [0 0 1024 1024] /Contents " +
                     testing::ref(stream) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + testing::ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + testing::ref(pages) + " >>");
  return pdf.finish(catalog);
}

struct TileCase {
  std::uint32_t x, y, size;
  double scale;
};

// Tiles whose replies outgrow the reply pipe (a 512-pixel tile is 1 MiB and its
// frame a few bytes more; a 1,024-pixel one is 4 MiB), at places that cross cells.
const std::vector<TileCase>& large_tiles() {
  static const std::vector<TileCase> cases = {
      {0, 0, 512, 1.0}, {512, 512, 512, 1.0}, {100, 300, 1024, 1.5}, {0, 0, 1024, 1.0}, {700, 20, 512, 2.0},
  };
  return cases;
}

// The same tiles drawn in this process by the same engine: what must arrive.
std::vector<vornet_pdf::Bytes> drawn_here(const std::vector<std::uint8_t>& document) {
  auto library = load_pdfium(PDFIUM_LIBRARY);
  EXPECT_TRUE(library.has_value());
  if (!library) return {};
  (*library)->FPDF_InitLibrary();
  PdfiumEngine engine(std::move(*library));
  EXPECT_TRUE(engine.open(document).has_value());
  std::vector<vornet_pdf::Bytes> out;
  for (const TileCase& t : large_tiles()) {
    auto pixels = vornet_pdf::serve::render(engine, 0, 1, {0, t.x, t.y, t.size, t.size, t.scale});
    EXPECT_TRUE(pixels.has_value());
    // Many cells per tile: the first and last rows differ, and so do both ends of a row.
    if (pixels) {
      const auto view = pixels->data.view();
      const std::size_t row = std::size_t{t.size} * 4;
      EXPECT_FALSE(std::equal(view.begin(), view.begin() + 4, view.end() - 4));
      EXPECT_FALSE(std::equal(view.begin(), view.begin() + 4, view.begin() + static_cast<std::ptrdiff_t>(row - 4)));
    }
    out.push_back(pixels ? std::move(pixels->data) : vornet_pdf::Bytes());
  }
  return out;
}

bool same_bytes(const vornet_pdf::Bytes& a, const vornet_pdf::Bytes& b) {
  return a.size() == b.size() && std::equal(a.view().begin(), a.view().end(), b.view().begin());
}

TEST(Lending, RepliesLargerThanThePipeArriveWholeWhenTheViewerReadsLate) {
  const auto document = checkered_page();
  const auto expected = drawn_here(document);
  ASSERT_EQ(expected.size(), large_tiles().size());
  auto started = vornet_pdf::helper::Helper::start(
      vornet_pdf::helper::HelperCommand{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}},
      std::make_shared<const std::vector<std::uint8_t>>(document), std::chrono::seconds(30));
  ASSERT_TRUE(started.has_value()) << started.error().text();
  auto& helper = *started->helper;
  for (std::size_t i = 0; i < large_tiles().size(); ++i) {
    SCOPED_TRACE(i);
    const TileCase& t = large_tiles()[i];
    ASSERT_TRUE(protocol::write_request(*helper.input(), protocol::request::Render{0, t.x, t.y, t.size, t.size, t.scale}));
    // The helper fills the pipe and must wait for room until the viewer reads.
    std::this_thread::sleep_for(100ms);
    auto reply = helper.receive(std::chrono::seconds(20));
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    const auto* tile = std::get_if<protocol::response::Pixels>(&*reply);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->width, t.size);
    EXPECT_EQ(tile->height, t.size);
    EXPECT_TRUE(same_bytes(tile->data, expected[i]));
  }
}

// A document read into a mapping of its own (as the viewer reads every large
// file) is lent to the helper's request pipe rather than copied into it; one
// on the heap is copied. Both must reach the helper byte for byte.
TEST(Lending, ADocumentLargerThanThePipeReachesTheHelperWholeLentOrCopied) {
  // About 3.6 MB, larger than the request pipe.
  const auto document = kit::pdf::noise_pages(1, 1100);
  ASSERT_GT(document.size(), std::size_t{2} << 20);
  auto library = load_pdfium(PDFIUM_LIBRARY);
  ASSERT_TRUE(library.has_value());
  (*library)->FPDF_InitLibrary();
  PdfiumEngine engine(std::move(*library));
  ASSERT_TRUE(engine.open(document).has_value());
  const vornet_pdf::protocol::request::Render tiles[] = {{0, 0, 0, 512, 512, 1.0}, {0, 588, 588, 512, 512, 1.0}};
  std::vector<vornet_pdf::Bytes> expected;
  for (const auto& t : tiles) {
    auto pixels = vornet_pdf::serve::render(engine, 0, 1, t);
    ASSERT_TRUE(pixels.has_value());
    expected.push_back(std::move(pixels->data));
  }
  auto mapped = std::make_shared<vornet_pdf::Bytes>(vornet_pdf::Bytes::mapped(document.size()));
  std::copy(document.begin(), document.end(), mapped->begin());
  const vornet_pdf::helper::Document ways[] = {
      std::shared_ptr<const vornet_pdf::Bytes>(mapped),
      std::make_shared<const std::vector<std::uint8_t>>(document)};
  EXPECT_TRUE(ways[0].lendable());
  EXPECT_FALSE(ways[1].lendable());
  for (const auto& way : ways) {
    SCOPED_TRACE(way.lendable() ? "lent" : "copied");
    auto reader = vornet_pdf::reader::Reader::open(vornet_pdf::helper::HelperCommand{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}},
                                                   way, {1, 30s, 20s});
    ASSERT_TRUE(reader.has_value()) << reader.error().text();
    for (std::size_t i = 0; i < std::size(tiles); ++i) {
      const auto& t = tiles[i];
      auto tile = reader->render(t.page, t.x, t.y, t.width, t.height, {}, t.scale);
      ASSERT_TRUE(tile.has_value()) << tile.error().text();
      EXPECT_TRUE(same_bytes(tile->pixels, expected[i])) << "tile " << i;
    }
  }
}

// Several callers sharing one and two helpers get every tile exactly as one
// engine in this process draws it, whichever helper drew it.
TEST(Lending, TilesThroughOneOrTwoHelpersMatchTheEngineInProcess) {
  const auto document = checkered_page();
  const auto expected = drawn_here(document);
  ASSERT_EQ(expected.size(), large_tiles().size());
  for (std::uint32_t helpers : {1u, 2u}) {
    SCOPED_TRACE(helpers);
    auto reader = vornet_pdf::reader::Reader::open(
        vornet_pdf::helper::HelperCommand{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}},
        std::make_shared<const std::vector<std::uint8_t>>(document), {helpers, 30s, 20s});
    ASSERT_TRUE(reader.has_value()) << reader.error().text();
    constexpr std::size_t kRounds = 4;
    std::atomic<std::size_t> next{0}, wrong{0}, failed{0};
    std::vector<std::thread> callers;
    for (std::uint32_t c = 0; c < helpers + 1; ++c) {
      callers.emplace_back([&] {
        for (std::size_t n; (n = next++) < kRounds * large_tiles().size();) {
          const std::size_t i = n % large_tiles().size();
          const TileCase& t = large_tiles()[i];
          auto tile = reader->render(0, t.x, t.y, t.size, t.size, {}, t.scale);
          if (!tile) {
            ++failed;
          } else if (tile->width != t.size || tile->height != t.size || !same_bytes(tile->pixels, expected[i])) {
            ++wrong;
          }
        }
      });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(failed.load(), 0u);
    EXPECT_EQ(wrong.load(), 0u);
  }
}

}  // namespace
}  // namespace kestrin_pdf
