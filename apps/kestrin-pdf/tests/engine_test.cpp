// The engine over the real engine library, on documents written by the test:
// open failures, sizes and rotation, labels, links and tile placement.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <functional>
#include <thread>
#include <chrono>

#include <gtest/gtest.h>

#include "open_pages.hpp"
#include "pdf_fixture.hpp"
#include "pdfium_engine.hpp"
#include "kestrin_build_paths.hpp"
#include "kit/raster_sheet.hpp"

namespace kestrin_pdf {
namespace {

using testing::black_pages;
using testing::PdfBuilder;
using testing::ref;
using vornet_pdf::protocol::Failure;

FPDF_PAGE fake_handle(std::uintptr_t n) { return reinterpret_cast<FPDF_PAGE>(n); }

TEST(OpenPages, KeepsTheTwoMostRecentlyUsed) {
  open_pages::OpenPages pages;
  EXPECT_FALSE(pages.lookup(3).has_value());
  EXPECT_FALSE(pages.insert(3, fake_handle(3)).has_value());
  EXPECT_FALSE(pages.insert(5, fake_handle(5)).has_value());
  EXPECT_EQ(pages.lookup(3), fake_handle(3));
  // Page 3 was used last, so page 5 falls out.
  EXPECT_EQ(pages.insert(7, fake_handle(7)), fake_handle(5));
  EXPECT_FALSE(pages.lookup(5).has_value());
  EXPECT_EQ(pages.take_all(), (std::vector<FPDF_PAGE>{fake_handle(3), fake_handle(7)}));
}

std::vector<std::uint8_t> utf16(std::u16string text, bool terminate = true) {
  std::vector<std::uint8_t> out;
  if (terminate) text.push_back(0);
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return out;
}

TEST(Utf16Label, DecodesTrimsAndReplaces) {
  EXPECT_EQ(utf16_label(utf16(u"  A-1 ")), "A-1");
  EXPECT_EQ(utf16_label(utf16(u"\u3000ii\u00A0")), "ii");
  EXPECT_EQ(utf16_label(utf16(u"\U0001F600")), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_label(utf16(std::u16string(u"a") + char16_t(0xD800) + u"b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf16_label(utf16(std::u16string(1, char16_t(0xDC00)))), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16_label(utf16(std::u16string(u"ab\0cd", 5))), "ab");
  auto odd = utf16(u"x", false);
  odd.push_back('y');
  EXPECT_EQ(utf16_label(odd), "x");
  EXPECT_EQ(utf16_label(utf16(u"   ")), "");
}

using Rgb = std::array<int, 3>;

// A page of side x side points covered by one image, which `add_image` adds
// (returning its object), drawn after the content operators `paint`.
std::vector<std::uint8_t> one_image_page(int side, const std::function<int(PdfBuilder&)>& add_image,
                                         const std::string& paint = "") {
  const std::string size = std::to_string(side);
  PdfBuilder pdf;
  const int catalog = pdf.reserve(), pages = pdf.reserve();
  const int image = add_image(pdf);
  const int content = pdf.add_stream(paint + "q " + size + " 0 0 " + size + " 0 0 cm /Im Do Q");
  const int page = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 " + size + " " + size +
                           "] /Resources << /XObject << /Im " + ref(image) + " >> >> /Contents " + ref(content) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return pdf.finish(catalog);
}

// The colours at the middles of the four quarters (top left, top right,
// bottom left, bottom right) of a page drawn drawn x drawn.
void expect_quarters(const std::vector<std::uint8_t>& pixels, int drawn, const std::array<Rgb, 4>& want) {
  for (int q = 0; q < 4; ++q) {
    const int x = q % 2 == 0 ? drawn / 4 : drawn * 3 / 4, y = q < 2 ? drawn / 4 : drawn * 3 / 4;
    const std::uint8_t* px = pixels.data() + (std::size_t(y) * drawn + x) * 4;  // blue, green, red
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[2 - i], want[q][i], 3) << "quarter " << q << " channel " << i;
  }
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto library = load_pdfium(PDFIUM_LIBRARY);
    ASSERT_TRUE(library.has_value()) << library.error();
    (*library)->FPDF_InitLibrary();
    library_ = *library;
    engine_ = std::make_unique<PdfiumEngine>(std::move(*library));
  }
  PdfiumEngine& engine() { return *engine_; }
  // The largest difference of any byte between `whole`, page 0 drawn at
  // size x size, and the same page drawn again in tiles of tile x tile; -1
  // when a tile could not be drawn.
  int largest_tile_difference(const std::vector<std::uint8_t>& whole, int size, int tile) {
    int largest = 0;
    for (int ty = 0; ty < size; ty += tile)
      for (int tx = 0; tx < size; tx += tile) {
        auto drawn = engine().render(0, Placement{tile, tile, -tx, -ty, size, size});
        if (!drawn) return -1;
        for (int y = 0; y < tile; ++y)
          for (int i = 0; i < tile * 4; ++i)
            largest = std::max(largest, std::abs(int{(*drawn)[std::size_t(y) * tile * 4 + std::size_t(i)]} -
                                                 int{whole[(std::size_t(ty + y) * size + tx) * 4 + std::size_t(i)]}));
      }
    return largest;
  }
  // The library's count of whole decodings of large images so far, or of
  // the reductions made from them.
  unsigned long image_decodes(bool reductions = false) const {
    auto count = reinterpret_cast<unsigned long (*)(int)>(::dlsym(library_->handle, "KP_ImageDecodes"));
    return count == nullptr ? 0 : count(reductions ? 1 : 0);
  }

 private:
  std::shared_ptr<const PdfiumLibrary> library_;
  std::unique_ptr<PdfiumEngine> engine_;
};

TEST_F(Engine, RefusesWhatIsNoPdf) {
  const std::string not_pdf = "this is a plain text file, not a drawing set";
  EXPECT_EQ(engine().open(std::vector<std::uint8_t>(not_pdf.begin(), not_pdf.end())), std::unexpected(Failure::Malformed));
  EXPECT_EQ(engine().open({}), std::unexpected(Failure::Malformed));
  EXPECT_EQ(engine().page(0), std::unexpected(Failure::Internal));
  EXPECT_EQ(engine().label(0), std::unexpected(Failure::Internal));
  // A readable document after failed attempts is served normally.
  EXPECT_EQ(engine().open(black_pages(2, 200, 100)), 2u);
}

TEST_F(Engine, PageSizesFollowTheRotation) {
  auto doc = black_pages(5, 200, 100, [](int i, const std::vector<int>&) {
    const char* rotate[] = {"", "/Rotate 90", "/Rotate -90", "/Rotate 180", "/Rotate 450"};
    return std::string(rotate[i]);
  });
  ASSERT_EQ(engine().open(doc), 5u);
  const PageInfo expected[] = {{200, 100, 0, 1}, {100, 200, 1, 1}, {100, 200, 3, 1}, {200, 100, 2, 1}, {100, 200, 1, 1}};
  for (std::uint32_t i = 0; i < 5; ++i) {
    auto info = engine().page(i);
    ASSERT_TRUE(info.has_value());
    EXPECT_NEAR(info->width, expected[i].width, 0.01) << i;
    EXPECT_NEAR(info->height, expected[i].height, 0.01) << i;
    EXPECT_EQ(info->rotation, expected[i].rotation) << i;
  }
  EXPECT_EQ(engine().page(5), std::unexpected(Failure::Malformed));
  EXPECT_EQ(engine().page(0x80000000u), std::unexpected(Failure::InvalidRequest));
}

// /Rotate counts whole quarter turns cut toward zero, so values between quarter
// turns neither report nor draw a turn that the integer rule does not give.
TEST_F(Engine, RotationsBetweenQuarterTurnsCountWholeTurns) {
  const struct {
    const char* entry;
    float width, height;
    std::uint8_t rotation;
  } cases[] = {{"/Rotate 45", 200, 100, 0},  {"/Rotate 135", 100, 200, 1}, {"/Rotate -90", 100, 200, 3},
               {"/Rotate 450", 100, 200, 1}, {"/Rotate 269", 200, 100, 2}, {"/Rotate -45", 200, 100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // A black block in the page's lower-left corner shows how the drawing is turned.
    testing::PdfBuilder pdf;
    int catalog = pdf.reserve(), pages = pdf.reserve(), content = pdf.add_stream("0 0 0 rg 0 0 40 20 re f");
    int page = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 200 100] " + c.entry +
                       " /Contents " + ref(content) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
    ASSERT_EQ(engine().open(pdf.finish(catalog)), 1u);
    auto info = engine().page(0);
    ASSERT_TRUE(info.has_value());
    EXPECT_NEAR(info->width, c.width, 0.01);
    EXPECT_NEAR(info->height, c.height, 0.01);
    EXPECT_EQ(info->rotation, c.rotation);

    const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
    auto pixels = engine().render(0, Placement{w, h, 0, 0, w, h});
    ASSERT_TRUE(pixels.has_value());
    auto black = [&](int x, int y) { return (*pixels)[static_cast<std::size_t>(y * w + x) * 4] < 128; };
    // Where the page's lower-left corner lands after the turn, seen on screen.
    const int corner_x[] = {5, 5, w - 6, w - 6}, corner_y[] = {h - 6, 5, 5, h - 6};
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(black(corner_x[r], corner_y[r]), r == c.rotation) << "corner of turn " << r;
    }
  }
}

// Sizes are in points whatever the page's /UserUnit says; a unit that is no
// positive number counts as the default, so the page keeps the size of its box
// and is drawn upright.
TEST_F(Engine, PageSizesAreInPointsWhateverTheUserUnit) {
  const char* units[] = {"/UserUnit 2",   "/UserUnit -3", "/UserUnit -2.5", "/UserUnit 0",
                         "/UserUnit /Big", "/UserUnit 5 0 R", "/UserUnit 0.5"};
  for (const char* unit : units) {
    SCOPED_TRACE(unit);
    // A black block in the lower-left corner shows how the page is drawn.
    PdfBuilder pdf;
    int catalog = pdf.reserve(), pages = pdf.reserve(), content = pdf.add_stream("0 0 0 rg 0 0 40 20 re f");
    int page = pdf.reserve();
    pdf.add("-4");  // object 5, the indirect unit
    pdf.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 200 100] " + unit + " /Contents " +
                      ref(content) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
    ASSERT_EQ(engine().open(pdf.finish(catalog)), 1u);
    auto info = engine().page(0);
    ASSERT_TRUE(info.has_value());
    EXPECT_NEAR(info->width, 200, 0.01);
    EXPECT_NEAR(info->height, 100, 0.01);
    EXPECT_EQ(info->rotation, 0);
    auto pixels = engine().render(0, Placement{200, 100, 0, 0, 200, 100});
    ASSERT_TRUE(pixels.has_value());
    auto black = [&](int x, int y) { return (*pixels)[static_cast<std::size_t>(y * 200 + x) * 4] < 128; };
    EXPECT_TRUE(black(5, 94));
    EXPECT_FALSE(black(194, 5));
    EXPECT_FALSE(black(100, 50));
  }
}

TEST_F(Engine, LabelsFromTheNumberTree) {
  const std::string long_prefix(2100, 'p');
  const std::string labels =
      "/PageLabels << /Kids [ << /Nums [1 << /P (  A-1 ) >> 2 << /S /R /St 4 >>] >>"
      " << /Nums [3 << /S /a /St 27 /P (x-) >> 5 << /S /D >> 6 << /P (" + long_prefix + ") >>"
      " 7 << /P <FEFF00E9> /S /r /St 9 >> 8 << >>] >> ] >>";
  ASSERT_EQ(engine().open(black_pages(9, 100, 100, labels)), 9u);
  const std::optional<std::string> expected[] = {
      std::nullopt, "A-1", "IV", "x-aa", "x-bb", "1",
      std::nullopt,  // longer than the engine's label limit
      "\xC3\xA9ix", std::nullopt,
  };
  for (std::uint32_t i = 0; i < 9; ++i) {
    auto label = engine().label(i);
    ASSERT_TRUE(label.has_value()) << i;
    EXPECT_EQ(*label, expected[i]) << i;
  }
  EXPECT_EQ(engine().label(0x80000000u), std::unexpected(Failure::InvalidRequest));
}

TEST_F(Engine, LinksWithTheirTargets) {
  auto page_extra = [](int i, const std::vector<int>& pages) -> std::string {
    if (i != 0) return "";
    return "/Annots ["
           " << /Subtype /Link /Rect [10 10 50 30] /Dest [" + ref(pages[2]) + " /XYZ 0 0 0] >>"
           " << /Subtype /Link /Rect [0 0 5 5] /A << /S /URI /URI (http://example.com) >> >>"
           " << /Subtype /Link /Rect [60 70 20 40] /A << /S /GoTo >> >>"
           " << /Subtype /Link /Rect [1 1 2 2] /Dest [" + ref(pages[0] + 1000) + " /Fit] >>"
           " << /Subtype /Text /Rect [1 1 9 9] >>"
           " << /Subtype /Link /Rect [0 90 100 100] /Dest (chapter) >>"
           " << /Subtype /Link /Rect [0 0 1 1] /A << /S /Launch /F (x.exe) >> >>"
           " << /Subtype /Link /Rect [5 5 6 6] /A << /S /GoTo /D /named >> >>"
           " << /Subtype /Link /Dest [" + ref(pages[1]) + " /Fit] >>"
           "]";
  };
  const std::string catalog =
      "/Names << /Dests << /Names [(chapter) [4 0 R /Fit]] >> >> /Dests << /named << /D [5 0 R /Fit] >> >>";
  // Objects 1 and 2 are the catalog and the page tree, 3 the content stream, 4.. the pages.
  ASSERT_EQ(engine().open(black_pages(3, 100, 100, page_extra, catalog)), 3u);
  auto links = engine().links(0);
  ASSERT_TRUE(links.has_value());
  const std::vector<PageLink> expected = {
      {10, 70, 50, 90, 2},
      {20, 30, 60, 60, std::nullopt},  // go-to without destination
      {1, 98, 2, 99, std::nullopt},    // destination is no page of the document
      {0, 0, 100, 10, 0},              // named destination from the name tree
      {5, 94, 6, 95, 1},               // named destination from the catalog's dictionary
  };
  ASSERT_EQ(links->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*links)[i], expected[i]) << i;
  EXPECT_TRUE(engine().links(1)->empty());
}

TEST_F(Engine, LinksStopAfterSixteenThousandAnnotations) {
  auto page_extra = [](int, const std::vector<int>&) {
    std::string annots = "/Annots [";
    for (int i = 0; i < 20000; ++i) annots += "<</Subtype/Link/Rect[1 1 2 2]/A<</S/GoTo>>>>";
    return annots + "]";
  };
  ASSERT_EQ(engine().open(black_pages(1, 100, 100, page_extra)), 1u);
  auto links = engine().links(0);
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->size(), 16384u);
}

TEST_F(Engine, TilesArePlacedOnThePageAndBackedWithWhite) {
  ASSERT_EQ(engine().open(black_pages(1, 1000, 10)), 1u);
  auto pixels = engine().render(0, Placement{1024, 8, -512, 0, 1000, 10});
  ASSERT_TRUE(pixels.has_value());
  ASSERT_EQ(pixels->size(), 1024u * 8u * 4u);
  for (std::size_t y = 0; y < 8; ++y) {
    for (std::size_t x = 0; x < 1024; ++x) {
      const std::uint8_t* px = pixels->data() + (y * 1024 + x) * 4;
      ASSERT_EQ(px[3], 255) << x << "," << y;
      const std::uint8_t want = x < 488 ? 0 : 255;  // page pixels 512..999, then white
      ASSERT_EQ(px[0], want) << x << "," << y;
      ASSERT_EQ(px[1], want) << x << "," << y;
      ASSERT_EQ(px[2], want) << x << "," << y;
    }
  }
  EXPECT_EQ(engine().render(0, Placement{-1, 8, 0, 0, 1000, 10}), std::unexpected(Failure::ResourceLimit));
}

// A page of many overlapping filled triangles: drawn as one large bitmap
// (split into bands drawn at once) it has the pixels it has when drawn as
// small tiles, each in one pass, but for the edge smoothing's own variance.
TEST_F(Engine, ALargeBitmapHasThePixelsOfItsSmallTiles) {
  std::string content;
  std::uint32_t seed = 7;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  auto at = [&] { return std::to_string(next() % 51200 / 100.0); };
  for (int i = 0; i < 1500; ++i) {
    content += std::to_string(next() % 100 / 100.0) + " 0.2 0.6 rg " + at() + " " + at() + " m " + at() + " " + at() +
               " l " + at() + " " + at() + " l f\n";
  }
  content += "0.9 0.3 0.1 rg 100 100 m 400 130 l 250 420 l f\n";
  PdfBuilder pdf;
  const int catalog = pdf.reserve(), pages = pdf.reserve();
  const int stream = pdf.add_stream(content);
  const int page = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 512 512] /Contents " + ref(stream) +
                           " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  ASSERT_EQ(engine().open(pdf.finish(catalog)), 1u);

  constexpr int kSide = 1024, kTile = 256;
  auto whole = engine().render(0, Placement{kSide, kSide, 0, 0, kSide, kSide});
  ASSERT_TRUE(whole.has_value());
  // The band threads are kept from one drawing to the next: a second drawing
  // by the same threads gives the same bytes.
  auto again = engine().render(0, Placement{kSide, kSide, 0, 0, kSide, kSide});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again == *whole);
  std::size_t inked = 0, differing = 0;
  int largest = 0;
  for (int ty = 0; ty < kSide; ty += kTile) {
    for (int tx = 0; tx < kSide; tx += kTile) {
      auto tile = engine().render(0, Placement{kTile, kTile, -tx, -ty, kSide, kSide});
      ASSERT_TRUE(tile.has_value());
      for (int y = 0; y < kTile; ++y) {
        const std::uint8_t* a = tile->data() + static_cast<std::size_t>(y) * kTile * 4;
        const std::uint8_t* b = whole->data() + (static_cast<std::size_t>(ty + y) * kSide + tx) * 4;
        for (int i = 0; i < kTile * 4; ++i) {
          const int d = std::abs(int{a[i]} - int{b[i]});
          differing += d != 0;
          largest = std::max(largest, d);
        }
        for (int x = 0; x < kTile; ++x) inked += a[x * 4] != 255 || a[x * 4 + 1] != 255 || a[x * 4 + 2] != 255;
      }
    }
  }
  // The engine's edge smoothing is not exact across tile edges: a shape cut
  // by a tile edge may shift its coverage by a few steps, and no more.
  EXPECT_LE(largest, 40);
  EXPECT_LT(differing, std::size_t{kSide} * kSide * 4 / 50);
  // The shapes cover much of the page.
  EXPECT_GT(inked, std::size_t{kSide} * kSide / 8);
}

// A picture of four coloured quarters on its page, drawn at its own size and
// then smaller, each as one bitmap and as four tiles: every drawing shows the
// quarters in their colours, and the tiles have the pixels of the whole
// drawing. (The picture is decoded once, whole, and each drawing and tile
// draws from that.)
TEST_F(Engine, APictureDrawnInTilesAtEverySizeHasThePixelsOfItsWholeDrawing) {
  constexpr int kSide = 512;
  const std::string side = std::to_string(kSide);
  std::string pixels(std::size_t{kSide} * kSide * 3, '\0');
  const std::array<Rgb, 4> quarters = {{{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {240, 220, 30}}};
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const Rgb& c = quarters[std::size_t((y < kSide / 2 ? 0 : 2) + (x < kSide / 2 ? 0 : 1))];
      for (int i = 0; i < 3; ++i) pixels[(std::size_t(y) * kSide + x) * 3 + std::size_t(i)] = static_cast<char>(c[std::size_t(i)]);
    }
  ASSERT_EQ(engine().open(one_image_page(kSide, [&](PdfBuilder& pdf) {
              return pdf.add_stream(pixels, "/Type /XObject /Subtype /Image /Width " + side + " /Height " + side +
                                                " /ColorSpace /DeviceRGB /BitsPerComponent 8");
            })),
            1u);

  // PDF images run from the top: the first row is the top of the page.
  for (const int drawn : {512, 128, 40}) {
    SCOPED_TRACE(drawn);
    auto whole = engine().render(0, Placement{drawn, drawn, 0, 0, drawn, drawn});
    ASSERT_TRUE(whole.has_value());
    expect_quarters(*whole, drawn, quarters);
    const int largest = largest_tile_difference(*whole, drawn, drawn / 2);
    EXPECT_GE(largest, 0);
    EXPECT_LE(largest, 2);
  }
}

// A sheet of Flate-compressed scans drawn as its overview and then in tiles
// at two sizes: each scan is decoded once for all of them and reduced once
// for each size it is drawn at (to an eighth, a half and not at all),
// however many tiles, and every tile has the pixels of the
// whole drawing at its size. Closing the document gives the decodings up:
// opened again, it decodes its scans afresh.
TEST_F(Engine, EachScanOfASheetIsDecodedOnceForAllItsTilesAndSizes) {
  const kit::pdf::RasterSheetShape shape{.columns = 3, .rows = 2, .strip_width = 300, .strip_height = 320, .jpegs = 1};
  const auto sheet = kit::pdf::raster_sheet(shape);
  const auto scans = static_cast<unsigned long>(shape.columns * shape.rows);
  const unsigned long before = image_decodes(), reduced = image_decodes(true);
  ASSERT_EQ(engine().open(sheet), 1u);
  ASSERT_TRUE(engine().render(0, Placement{120, 120, 0, 0, 120, 120}).has_value());
  EXPECT_EQ(image_decodes() - before, scans);
  EXPECT_EQ(image_decodes(true) - reduced, scans);
  for (const int size : {512, 1024}) {
    SCOPED_TRACE(size);
    auto whole = engine().render(0, Placement{size, size, 0, 0, size, size});
    ASSERT_TRUE(whole.has_value());
    const int largest = largest_tile_difference(*whole, size, 256);
    EXPECT_GE(largest, 0);
    EXPECT_LE(largest, 2);
  }
  EXPECT_EQ(image_decodes() - before, scans);
  EXPECT_EQ(image_decodes(true) - reduced, 3 * scans);

  ASSERT_EQ(engine().open(black_pages(1, 100, 100)), 1u);
  ASSERT_EQ(engine().open(sheet), 1u);
  ASSERT_TRUE(engine().render(0, Placement{120, 120, 0, 0, 120, 120}).has_value());
  EXPECT_EQ(image_decodes() - before, 2 * scans);
}

// The first call for a sheet of scans draws one pixel of its margin, which
// meets none of them: the scans are decoded all the same, while the engine
// waits for its next call, and the overview drawn next decodes none again.
TEST_F(Engine, TheScansOfASheetAreDecodedAheadOfTheTilesThatNeedThem) {
  const kit::pdf::RasterSheetShape shape{.columns = 2, .rows = 2, .strip_width = 400, .strip_height = 400, .jpegs = 0};
  const auto scans = static_cast<unsigned long>(shape.columns * shape.rows);
  const unsigned long before = image_decodes();
  ASSERT_EQ(engine().open(kit::pdf::raster_sheet(shape)), 1u);
  ASSERT_TRUE(engine().render(0, Placement{1, 1, 0, 0, 200, 200}).has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (image_decodes() - before < scans && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(image_decodes() - before, scans);
  ASSERT_TRUE(engine().render(0, Placement{200, 200, 0, 0, 200, 200}).has_value());
  EXPECT_EQ(image_decodes() - before, scans);
}

// Images of every kind whose decoding is kept and reduced for each size (the
// Flate ones): colours, an indexed palette, an inverted grey, a stencil mask
// painted in the fill colour and a picture with a soft mask that hides one
// quarter. Each draws its four quarters' colours at every size, whole and in
// tiles alike.
TEST_F(Engine, FlateImagesOfEveryKindDrawTheirColoursAtEverySize) {
  constexpr int kSide = 256;
  const std::string side = std::to_string(kSide);
  // The value of each sample of a quarter (0 top left, 1 top right, 2 bottom left, 3 bottom right).
  auto quarters = [&](int channels, auto value) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        for (int c = 0; c < channels; ++c) out.push_back(value((y < kSide / 2 ? 0 : 2) + (x < kSide / 2 ? 0 : 1), c));
    return out;
  };
  const Rgb colours[4] = {{{230, 30, 30}}, {{30, 200, 40}}, {{40, 60, 220}}, {{240, 220, 30}}};
  const std::string image = "/Type /XObject /Subtype /Image /Width " + side + " /Height " + side + " /Filter /FlateDecode ";
  struct Kind {
    std::string name;
    std::function<int(PdfBuilder&)> add;  // adds the image object
    std::string paint;                    // before the image is drawn
    std::array<Rgb, 4> seen;
    unsigned long images = 1;  // Flate images drawn, each decoded once
  };
  std::vector<std::uint8_t> mask_bits;  // the top left and bottom right quarters painted (0 paints)
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; x += 8) mask_bits.push_back((y < kSide / 2) == (x < kSide / 2) ? 0x00 : 0xFF);
  const std::vector<Kind> kinds = {
      {"colours",
       [&](PdfBuilder& pdf) {
         return pdf.add_stream(kit::pdf::flate_encoded(quarters(3, [&](int q, int c) { return colours[q][c]; })),
                               image + "/ColorSpace /DeviceRGB /BitsPerComponent 8");
       },
       "", {colours[0], colours[1], colours[2], colours[3]}},
      {"palette",
       [&](PdfBuilder& pdf) {
         return pdf.add_stream(kit::pdf::flate_encoded(quarters(1, [](int q, int) { return 3 - q; })),
                               image + "/ColorSpace [/Indexed /DeviceRGB 3 <E61E1E 1EC828 283CDC F0DC1E>] /BitsPerComponent 8");
       },
       "", {colours[3], colours[2], colours[1], colours[0]}},
      {"inverted grey",
       [&](PdfBuilder& pdf) {
         return pdf.add_stream(kit::pdf::flate_encoded(quarters(1, [](int q, int) { return q * 80; })),
                               image + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]");
       },
       "", {{{255, 255, 255}, {175, 175, 175}, {95, 95, 95}, {15, 15, 15}}}},
      {"stencil mask",
       [&](PdfBuilder& pdf) {
         return pdf.add_stream(kit::pdf::flate_encoded(mask_bits), image + "/ImageMask true /BitsPerComponent 1");
       },
       "0.1 0.2 0.6 rg ", {{{26, 51, 153}, {255, 255, 255}, {255, 255, 255}, {26, 51, 153}}}},
      {"soft mask",
       [&](PdfBuilder& pdf) {
         const int mask = pdf.add_stream(kit::pdf::flate_encoded(quarters(1, [](int q, int) { return q == 1 ? 0 : 255; })),
                                         image + "/ColorSpace /DeviceGray /BitsPerComponent 8");
         return pdf.add_stream(kit::pdf::flate_encoded(quarters(3, [&](int q, int c) { return colours[q][c]; })),
                               image + "/ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask " + ref(mask));
       },
       "", {colours[0], {{255, 255, 255}}, colours[2], colours[3]}, 2},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_EQ(engine().open(one_image_page(kSide, kind.add, kind.paint)), 1u);
    const unsigned long before = image_decodes();
    for (const int drawn : {256, 96, 24}) {
      SCOPED_TRACE(drawn);
      auto whole = engine().render(0, Placement{drawn, drawn, 0, 0, drawn, drawn});
      ASSERT_TRUE(whole.has_value());
      expect_quarters(*whole, drawn, kind.seen);
      const int largest = largest_tile_difference(*whole, drawn, drawn / 2);
      EXPECT_GE(largest, 0);
      EXPECT_LE(largest, 2);
    }
    EXPECT_EQ(image_decodes() - before, kind.images);
  }
}

// Four plain scans of 4000 x 3000 pixels, whose decodings together are more
// than the engine keeps: drawn small, each is decoded once and drawn again at
// that size from what the store keeps of it; drawn larger, those whose
// decodings were given up are decoded again, and every scan keeps its colour.
TEST_F(Engine, DecodingsBeyondWhatTheEngineKeepsAreMadeAgain) {
  constexpr int kWidth = 4000, kHeight = 3000;
  const std::array<Rgb, 4> colours = {{{200, 40, 40}, {40, 180, 60}, {50, 70, 210}, {230, 210, 40}}};
  PdfBuilder pdf;
  const int catalog = pdf.reserve(), pages = pdf.reserve();
  std::string content, names;
  for (int i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 3);
    for (std::size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<std::uint8_t>(colours[std::size_t(i)][p % 3]);
    const int image = pdf.add_stream(kit::pdf::flate_encoded(pixels),
                                     "/Type /XObject /Subtype /Image /Width 4000 /Height 3000 /ColorSpace /DeviceRGB "
                                     "/BitsPerComponent 8 /Filter /FlateDecode");
    names += "/S" + std::to_string(i) + " " + ref(image) + " ";
    content += "q 400 0 0 1200 " + std::to_string(i * 400) + " 0 cm /S" + std::to_string(i) + " Do Q\n";
  }
  const int stream = pdf.add_stream(content);
  const int page = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 1600 1200] /Resources << /XObject << " +
                           names + ">> >> /Contents " + ref(stream) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  ASSERT_EQ(engine().open(pdf.finish(catalog)), 1u);
  const unsigned long before = image_decodes();
  // Each scan's middle, on a page drawn `width` pixels wide.
  auto expect_colours = [&](const std::vector<std::uint8_t>& pixels, int width, int height) {
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t* px = pixels.data() + (std::size_t(height / 2) * width + std::size_t(width * (2 * i + 1) / 8)) * 4;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[2 - c], colours[std::size_t(i)][std::size_t(c)], 2) << "scan " << i;
    }
  };
  for (int round = 0; round < 2; ++round) {
    auto small = engine().render(0, Placement{160, 120, 0, 0, 160, 120});
    ASSERT_TRUE(small.has_value());
    expect_colours(*small, 160, 120);
    EXPECT_EQ(image_decodes() - before, 4u);
  }
  auto larger = engine().render(0, Placement{800, 600, 0, 0, 800, 600});
  ASSERT_TRUE(larger.has_value());
  expect_colours(*larger, 800, 600);
  EXPECT_GE(image_decodes() - before, 5u);
  EXPECT_LE(image_decodes() - before, 8u);
}

TEST_F(Engine, ReopeningAfterAnOversizedDocumentClosesTheFirst) {
  // The serve loop refuses documents above its page limit but the engine has
  // opened them; a second open must not leave the first reading freed bytes.
  ASSERT_EQ(engine().open(black_pages(3, 100, 100)), 3u);
  ASSERT_TRUE(engine().page(2).has_value());
  ASSERT_EQ(engine().open(black_pages(1, 50, 60)), 1u);
  auto info = engine().page(0);
  ASSERT_TRUE(info.has_value());
  EXPECT_NEAR(info->width, 50, 0.01);
  EXPECT_EQ(engine().page(2), std::unexpected(Failure::Malformed));
}

}  // namespace
}  // namespace kestrin_pdf

namespace kestrin_pdf {
namespace {

using testing::PdfBuilder;
using testing::ref;
using vornet_pdf::protocol::DocumentInfo;

// One 100 x 100 point page with the given content entry, and the title and
// author entries in the trailer's information dictionary when given.
std::vector<std::uint8_t> one_page(const std::string& contents_entry, const std::string& info_entries = "") {
  PdfBuilder pdf;
  int catalog = pdf.reserve();
  int pages = pdf.reserve();
  int page = pdf.reserve();
  pdf.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 100 100] " + contents_entry + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  std::string trailer;
  if (!info_entries.empty()) trailer = "/Info " + ref(pdf.add("<< " + info_entries + " >>"));
  return pdf.finish(catalog, trailer);
}

TEST_F(Engine, DescribesTheDocumentFromItsInformationDictionary) {
  struct Case {
    const char* name;
    std::string info_entries;
    DocumentInfo want;
  };
  const std::vector<Case> cases = {
      {"none", "", {false, "", ""}},
      {"plain", "/Title (Ground floor plan) /Author (A. Architect)", {false, "Ground floor plan", "A. Architect"}},
      // UTF-16BE with its byte order mark, and white space trimmed.
      {"unicode", "/Title <FEFF00200053006B0069006300650020> /Author (  Ren\\351 )", {false, "Sk" "ice", "Ren\xC3\xA9"}},
      {"not text", "/Title 12 /Author /Name", {false, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(engine().open(one_page("", c.info_entries)), 1u);
    EXPECT_EQ(engine().info(), c.want);
  }
}

TEST_F(Engine, SaysWhenTheFileHadToBeRebuilt) {
  auto whole = black_pages(2, 100, 100);
  ASSERT_EQ(engine().open(whole), 2u);
  ASSERT_TRUE(engine().info().has_value());
  EXPECT_FALSE(engine().info()->repaired);
  // Without its cross-reference table and trailer the file is read by scanning.
  std::string text(whole.begin(), whole.end());
  text.resize(text.rfind("xref"));
  ASSERT_EQ(engine().open(std::vector<std::uint8_t>(text.begin(), text.end())), 2u);
  ASSERT_TRUE(engine().info().has_value());
  EXPECT_TRUE(engine().info()->repaired);
  // Its pages are whole, so they are drawn.
  EXPECT_TRUE(engine().render(1, Placement{50, 50, 0, 0, 50, 50}).has_value());
}

TEST_F(Engine, PagesWhoseContentIsLostAreNotDrawn) {
  const std::string fill = "0 0 0 rg 0 0 100 100 re f";
  const std::string compressed_cut = "x\x9c\xd3\xd5";  // a zlib stream that stops after its first bytes
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> document;
    bool drawn;
  };
  auto with_stream = [](const std::string& data, const std::string& entries) {
    PdfBuilder pdf;
    int catalog = pdf.reserve();
    int pages = pdf.reserve();
    int page = pdf.reserve();
    int content = pdf.add_stream(data, entries);
    pdf.set(page, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 100 100] /Contents " + ref(content) + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
    return pdf.finish(catalog);
  };
  const std::vector<Case> cases = {
      {"whole", [&] { return with_stream(fill, ""); }, true},
      {"no content entry: blank by design", [&] { return one_page(""); }, true},
      {"null content", [&] { return one_page("/Contents null"); }, true},
      {"content object missing", [&] { return one_page("/Contents 40 0 R"); }, false},
      {"content is no stream", [&] { return one_page("/Contents << /Length 3 >>"); }, false},
      {"one of the parts missing", [&] { return one_page("/Contents [40 0 R]"); }, false},
      {"compressed content cut short", [&] { return with_stream(compressed_cut, "/Filter /FlateDecode"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(engine().open(c.document()), 1u);
    auto pixels = engine().render(0, Placement{20, 20, 0, 0, 100, 100});
    if (c.drawn) {
      ASSERT_TRUE(pixels.has_value());
    } else {
      EXPECT_EQ(pixels, std::unexpected(Failure::Malformed));
    }
    // The page stays describable: its size is still known.
    EXPECT_TRUE(engine().page(0).has_value());
    // Asked again (the recording is kept), the answer is the same.
    EXPECT_EQ(engine().render(0, Placement{20, 20, -20, 0, 100, 100}).has_value(), c.drawn);
  }
}

// A page that draws an image object the file does not hold: read as it
// stands, that is the producer's slip and the rest of the page is drawn; in a
// file rebuilt by scanning it is an object lost with the cut, so the page is
// refused.
TEST_F(Engine, MissingObjectsCountAsLostOnlyInRebuiltFiles) {
  const std::string content = "0 0 0 rg 0 0 50 50 re f q 10 0 0 10 0 0 cm /Im0 Do Q";
  PdfBuilder pdf;
  int catalog = pdf.reserve();
  int pages = pdf.reserve();
  int page = pdf.reserve();
  int stream = pdf.add_stream(content);
  pdf.set(page, "<< /Type /Page /Parent " + ref(pages) +
                    " /MediaBox [0 0 100 100] /Resources << /XObject << /Im0 40 0 R >> >> /Contents " + ref(stream) +
                    " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  auto as_it_stands = pdf.finish(catalog);
  ASSERT_EQ(engine().open(as_it_stands), 1u);
  ASSERT_FALSE(engine().info()->repaired);
  auto drawn = engine().render(0, Placement{100, 100, 0, 0, 100, 100});
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ((*drawn)[(90 * 100 + 10) * 4], 0);  // the fill's lower left quarter is black

  std::string cut(as_it_stands.begin(), as_it_stands.end());
  cut.resize(cut.rfind("xref"));
  ASSERT_EQ(engine().open(std::vector<std::uint8_t>(cut.begin(), cut.end())), 1u);
  ASSERT_TRUE(engine().info()->repaired);
  EXPECT_EQ(engine().render(0, Placement{100, 100, 0, 0, 100, 100}), std::unexpected(Failure::Malformed));
}

}  // namespace
}  // namespace kestrin_pdf
