// A real PDF sheet through the whole pipeline (helper tile, display tile,
// reduction, BC7 image, KTX2 and back) compared with `mutool draw` of the same
// region: both sides render with the same engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "../memory_source.hpp"
#include "../pdf_launch.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-image/blocks.hpp"

using namespace vornet::content;
using namespace vornet::content::imaging;
namespace fs = std::filesystem;

namespace {

// The program's path from PATH (the kit's runner does not search it).
std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
  }
  return std::nullopt;
}

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::string rgb;
};

// One page drawn by mutool at `dpi` as binary PPM.
std::optional<Picture> mutool_page(const fs::path& mutool, const fs::path& pdf, std::uint32_t page, double dpi) {
  auto r = kit::run_process({mutool.string(), "draw", "-q", "-r", std::to_string(dpi), "-c", "rgb", "-F", "pnm", "-o", "-",
                             pdf.string(), std::to_string(page)});
  if (r.exit_code != 0) return std::nullopt;
  std::istringstream in(r.out);
  std::string magic;
  int maxval = 0;
  Picture p;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return std::nullopt;
  p.rgb.assign(std::istreambuf_iterator<char>(in), {});
  if (p.rgb.size() != std::size_t{p.width} * p.height * 3) return std::nullopt;
  return p;
}

}  // namespace

TEST(PdfPipeline, Bc7TilesMatchMutoolOfTheSameRegion) {
  auto samples = kit::samples_dir();
  const auto launch = content_test::build_tree_launch();
  if (!samples || !launch) GTEST_SKIP() << "sample files or the PDF helper are not present";
  auto mutool = find_program("mutool");
  if (!mutool) GTEST_SKIP() << "mutool is not installed";
  const fs::path pdf = *samples / "pdf" / "wren-assembly-manual.pdf";
  auto session = ContentSession::open_with(std::make_unique<content_test::MemorySource>(kit::read_file(pdf)), 1 << 24, &*launch);
  ASSERT_TRUE(session) << session.error().display();

  std::map<std::uint64_t, std::optional<Picture>> drawn_pages;  // every case uses level 2
  struct Case {
    std::uint64_t page;  // zero-based entry
    DisplayTile tile;
    bool small_text;
  };
  // Title lettering on page 1 and line drawings on page 4, at display level 2.
  // Small labels are the one place where the helper and mutool place glyphs a
  // pixel apart (the helper's page is scaled to whole pixels per axis), so that
  // tile is held to the pipeline's own loss only.
  for (const Case c : {Case{0, {2, 1, 1}, false}, Case{3, {2, 2, 1}, false}, Case{3, {2, 2, 2}, true},
                       Case{3, {2, 3, 1}, false}}) {
    SCOPED_TRACE(::testing::Message() << "page " << c.page << " tile " << c.tile.column << "," << c.tile.row);
    auto plan = session->plan(c.page);
    ASSERT_TRUE(plan);
    const auto& level = (*plan)->levels.at(c.tile.level);
    auto& drawn = drawn_pages[c.page];
    if (!drawn) drawn = mutool_page(*mutool, pdf, static_cast<std::uint32_t>(c.page + 1), level.scale);
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->width, level.size.width);

    auto image = encode_sheet(*session, c.page, c.tile, vornet::image::Format::Bc7, {});
    ASSERT_TRUE(image) << image.error().display();
    auto ktx = image->to_ktx2();
    ASSERT_TRUE(ktx);
    auto back = vornet::image::SheetImage::from_ktx2(*ktx);
    ASSERT_TRUE(back);
    auto decoded = vornet::image::decode_blocks(vornet::image::BlockFormat::Bc7, back->data, back->width, back->height);
    ASSERT_TRUE(decoded);

    auto padded = padded_rect(c.tile, (*plan)->display_size(c.tile.level));
    ASSERT_TRUE(padded);
    SessionPixels px(*session);
    auto raw = reduce_tile(px, c.page, c.tile, {});
    ASSERT_TRUE(raw);
    double raw_sum = 0, enc_sum = 0;
    double sum = 0, mean = 0, spread = 0;
    const std::size_t n = std::size_t{padded->width} * padded->height;
    for (std::uint32_t y = 0; y < padded->height; ++y) {
      for (std::uint32_t x = 0; x < padded->width; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          const double want = static_cast<std::uint8_t>(
              drawn->rgb[(std::size_t{padded->y + y} * drawn->width + padded->x + x) * 3 + ch]);
          const double got = (*decoded)[(std::size_t{y} * padded->width + x) * 4 + ch];
          sum += (want - got) * (want - got);
          const double r = raw->pixels[(std::size_t{y} * padded->width + x) * 3 + ch];
          raw_sum += (want - r) * (want - r);
          enc_sum += (got - r) * (got - r);
          mean += want;
          spread += want * want;
        }
      }
    }
    mean /= double(n * 3);
    spread = spread / double(n * 3) - mean * mean;
    EXPECT_GT(spread, 100.0) << "the region should hold drawing, not blank paper";
    const double mse = sum / double(n * 3);
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    const auto db = [](double mse) { return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse); };
    // What reduction, compression and the KTX2 trip lose against the helper's own pixels.
    EXPECT_GE(db(enc_sum / double(n * 3)), 45.0);
    if (!c.small_text) {
      EXPECT_GE(psnr, 35.0) << "helper against mutool: " << db(raw_sum / double(n * 3)) << " dB";
    }
    RecordProperty("psnr_page" + std::to_string(c.page) + "_" + std::to_string(c.tile.column) + "_" +
                       std::to_string(c.tile.row),
                   std::to_string(psnr));
  }
}
