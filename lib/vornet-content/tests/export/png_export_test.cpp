/*
 * Tests the export of a sheet as a PNG and the file destination such an export is written to. A
 * plan becomes a SheetRaster grid, whose write_png pulls tiles from a callback, draws optional
 * marks and sends the encoded image to an Output. The tile pixels are computed from their sheet
 * position, so decoding the image shows whether each sampled pixel landed in the right place.
 * NewFile is tested apart from the raster: a file appears under its name only through publish, and
 * an existing one is left alone.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vornet-content/export/destination.hpp"
#include "vornet-content/export/sheet_raster.hpp"

namespace png_export_test {

using namespace vornet::content;
using namespace vornet::content::sheet_raster;
namespace fs = std::filesystem;
namespace document = vornet::document;

namespace {
// The level gets the arbitrary number 7, which differs from its index 0. The tile source checks
// for it and so notices if the index is passed instead.
document::Plan plan(std::uint32_t w, std::uint32_t h) {
  document::Plan p;
  p.levels.push_back(document::Level{7, 1.0, {w, h}});
  return p;
}

// Tiles whose pixels encode their sheet position.
TileSource pattern(const SheetRaster& r, int* fetched = nullptr) {
  // The grid is captured by reference and must outlive the returned source. The counter is
  // optional and is raised once for each request.
  return [&r, fetched](std::uint64_t level, std::uint32_t c, std::uint32_t row)
             -> std::expected<document::SharedRaster, TileError> {
    EXPECT_EQ(level, 7U);
    if (fetched) ++*fetched;
    const auto [w, h] = r.tile_size(c, row);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        auto* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 3;
        // Red and green hold the low bytes of the position and blue the next four bits of each, so
        // positions stay distinct up to 4096 pixels each way. For pixel (1099, 1029) the bytes are
        // 75, 5 and 4 + 4 x 16 = 68.
        const std::uint32_t gx = c * kTile + x, gy = row * kTile + y;
        p[0] = static_cast<std::uint8_t>(gx);
        p[1] = static_cast<std::uint8_t>(gy);
        p[2] = static_cast<std::uint8_t>((gx >> 8U) + (gy >> 8U) * 16);
      }
    }
    return std::make_shared<const document::Raster>(*document::Raster::make(w, h, std::move(px)));
  };
}

// This sink accepts every write, so a failing export in these tests comes from the raster code or
// the tile source.
class Memory final : public exporting::Output {
 public:
  std::vector<std::uint8_t> bytes;
  std::expected<void, exporting::IoError> write(std::span<const std::uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
};

struct Decoded {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded decode(const std::vector<std::uint8_t>& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  Decoded d;
  // Failure leaves width and height at zero, which the size assertions in the tests catch before
  // any pixel is read.
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return d;
  // The format has to be set after the header is read, since reading fills it in, and before the
  // buffer is sized, since the size depends on it.
  img.format = PNG_FORMAT_RGB;
  d.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, d.rgb.data(), 0, nullptr)) return {};
  d.w = img.width;
  d.h = img.height;
  return d;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/kestrin-export-XXXXXX";
    path = mkdtemp(tmpl);
  }
  // Runs when an assertion ends the test early too, so no folder is left behind.
  ~TempDir() { fs::remove_all(path); }
};
}  // namespace

TEST(SheetRasterGrid, Eligibility) {
  EXPECT_EQ(SheetRaster::make(document::Plan{}).error(), Ineligible::NoRaster);
  // Tiles are 512 pixels wide and high. 32768 each way gives 64 x 64 = 4096 tiles, which is still
  // accepted, while one more pixel adds a column and makes 4160. An empty side is refused with the
  // same reason.
  EXPECT_TRUE(SheetRaster::make(plan(32768, 32768)));
  EXPECT_EQ(SheetRaster::make(plan(32769, 32768)).error(), Ineligible::TooManyTiles);
  EXPECT_EQ(SheetRaster::make(plan(0, 10)).error(), Ineligible::TooManyTiles);
  const auto r = *SheetRaster::make(plan(513, 1));
  EXPECT_EQ(r.columns, 2U);
  // The last column holds just what remains: 513 - 512 = 1 pixel.
  EXPECT_EQ(r.tile_size(1, 0), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(r.png_working_bytes(), 513U * 9 * 3);
  const auto big = *SheetRaster::make(plan(1500, 1500));
  // Tile (1, 0) of this sheet covers x 512 to 1023 and must be a full 512 wide, so one missing
  // column is enough to be refused.
  const auto thin = document::Raster::make(511, 512, std::vector<std::uint8_t>(511 * 512 * 3));
  EXPECT_EQ(big.validate_tile(1, 0, *thin).error(), "Source tile dimensions disagree with the sheet grid");
}

TEST(SheetRasterPng, WritesTheWholeSheetInStrips) {
  const auto r = *SheetRaster::make(plan(1100, 1030));
  Memory out;
  int fetched = 0;
  std::uint64_t last = 0;
  // The first argument counts finished tiles, and the second hands back the 42 given as the last
  // field of the control.
  Control control{nullptr, [&](std::uint64_t done, std::uint64_t second) {
                    last = done;
                    EXPECT_EQ(second, 42U);
                  },
                  42};
  ASSERT_TRUE(r.write_png(out, std::nullopt, pattern(r, &fetched), control));
  // 1100 x 1030 needs three columns and three rows, and each of the nine tiles is requested once.
  // The last ones are just 76 wide and 6 high.
  EXPECT_EQ(fetched, 9);
  EXPECT_EQ(last, 9U);
  const auto d = decode(out.bytes);
  ASSERT_EQ(d.w, 1100U);
  ASSERT_EQ(d.h, 1030U);
  // Rows 511 and 512 lie on both sides of a strip boundary, and 1029 is the last row. Column 513
  // is in the second tile, 1099 at the right edge.
  for (std::uint32_t y : {0U, 511U, 512U, 1029U}) {
    for (std::uint32_t x : {0U, 513U, 1099U}) {
      const auto* p = d.rgb.data() + (static_cast<std::size_t>(y) * 1100 + x) * 3;
      EXPECT_EQ(p[0], static_cast<std::uint8_t>(x));
      EXPECT_EQ(p[1], static_cast<std::uint8_t>(y));
      EXPECT_EQ(p[2], static_cast<std::uint8_t>((x >> 8U) + (y >> 8U) * 16));
    }
  }
}

TEST(SheetRasterPng, MarksAcrossAStripBoundary) {
  const auto r = *SheetRaster::make(plan(600, 1024));
  marks::Marks m;
  // Sheet of 60 x 102.4 mm: 10 px per mm; a square from y = 49 mm to 53 mm spans rows 490..530.
  ASSERT_TRUE(m.fill({{{10, 49}, {20, 49}, {20, 53}, {10, 53}}}, marks::rgba(255, 0, 0, 255)));
  Memory out;
  ASSERT_TRUE(r.write_png(out, MarksOnSheet{&m, {60, 102.4}}, pattern(r), Control{}));
  const auto d = decode(out.bytes);
  ASSERT_EQ(d.h, 1024U);
  auto px = [&](std::uint32_t x, std::uint32_t y) { return d.rgb.data() + (static_cast<std::size_t>(y) * 600 + x) * 3; };
  // The rows straddle the boundary at 512 and stay inside the square's edges at 490 and 530, where
  // blending could alter the colour. Column 150 is 15 mm, the middle of the square.
  for (std::uint32_t y : {491U, 511U, 512U, 528U}) {
    EXPECT_EQ(px(150, y)[0], 255) << y;
    EXPECT_EQ(px(150, y)[1], 0) << y;
  }
  // 540 is 28 above 512, so the source's green byte here is 28.
  EXPECT_EQ(px(150, 540)[1], static_cast<std::uint8_t>(540));  // untouched source below
}

TEST(SheetRasterPng, CancelAndSourceErrors) {
  const auto r = *SheetRaster::make(plan(1024, 512));
  Memory out;
  int fetched = 0;
  // Turns true once the first of two tiles has been delivered. The count of one below shows that
  // the second tile is not requested any more.
  Control cancel{[&] { return fetched == 1; }, nullptr, 0};
  auto e = r.write_png(out, std::nullopt, pattern(r, &fetched), cancel);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, exporting::IoKind::Interrupted);
  EXPECT_EQ(e.error().text, "Export canceled");
  EXPECT_EQ(fetched, 1);

  TileSource failing = [](std::uint64_t, std::uint32_t, std::uint32_t)
      -> std::expected<document::SharedRaster, TileError> { return std::unexpected(TileError{true, "gone"}); };
  // The source's own text has to reach the caller unchanged.
  e = r.write_png(out, std::nullopt, failing, Control{});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text, "gone");

  TileSource wrong = [](std::uint64_t, std::uint32_t, std::uint32_t)
      -> std::expected<document::SharedRaster, TileError> {
    return std::make_shared<const document::Raster>(
        *document::Raster::make(511, 512, std::vector<std::uint8_t>(511 * 512 * 3)));
  };
  // A tile of the wrong size ends the export with the message validate_tile gives, so the check is
  // applied to fetched tiles as well.
  e = r.write_png(out, std::nullopt, wrong, Control{});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text, "Source tile dimensions disagree with the sheet grid");
}

TEST(ExportDestination, NoOverwriteAndNoLeftovers) {
  TempDir dir;
  const auto target = dir.path / "sheet.png";
  {
    std::ofstream(target) << "old";
  }
  auto refused = exporting::NewFile::create(target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            target.string() + " already exists; Kestrin never overwrites files, choose another name");
  EXPECT_EQ(exporting::NewFile::create("relative.png").error().text, "Use an absolute path; relative.png is relative");

  // Dropped without publishing (a cancelled or failed export): nothing left.
  const auto fresh = dir.path / "fresh.png";
  {
    // The inner scope destroys the unpublished file before the folder is counted. The one
    // remaining entry is sheet.png.
    auto f = exporting::NewFile::create(fresh);
    ASSERT_TRUE(f);
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_TRUE(f->write(bytes));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);

  // A file appearing under the name during the export is never replaced.
  auto racing = exporting::NewFile::create(fresh);
  ASSERT_TRUE(racing);
  std::ofstream(fresh) << "theirs";
  const auto lost = racing->publish();
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().text.ends_with("already exists; Kestrin never overwrites files, choose another name"));
  // The object lives until the end of the test, so its unfinished data is dropped explicitly
  // before the folder is counted. Two entries remain: sheet.png and the file written by the other
  // side.
  racing->discard();
  std::ifstream in(fresh);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "theirs");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 2);

  // A vanished folder fails at creation; a normal export publishes whole.
  EXPECT_EQ(exporting::NewFile::create(dir.path / "gone" / "x.png").error().kind, exporting::IoKind::Gone);
  auto ok = exporting::NewFile::create(dir.path / "ok.png");
  ASSERT_TRUE(ok);
  std::vector<std::uint8_t> big(100'000, 7);
  ASSERT_TRUE(ok->write(big));
  ASSERT_TRUE(ok->publish());
  EXPECT_EQ(fs::file_size(dir.path / "ok.png"), 100'000U);
}

}  // namespace png_export_test
