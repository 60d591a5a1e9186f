// A helper the viewer stops asking gives back what it held to draw: the pages
// it kept open and the images it decoded for them. The viewer rests on a
// settled sheet with its helpers beside it, and their memory counts as the
// viewer's for as long as it does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/pdf_builder.hpp"
#include "kit/raster_sheet.hpp"
#include "kit/temp_env.hpp"
#include "vornet-pdf/helper.hpp"
#include "vornet-pdf/protocol.hpp"
#include "kestrin_build_paths.hpp"

namespace kestrin_pdf {
namespace {

using namespace std::chrono_literals;
namespace protocol = vornet_pdf::protocol;

std::uint64_t resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Draws `request` with `helper`: the tile's pixels, or none (and a failure).
protocol::response::Pixels draw(vornet_pdf::helper::Helper& helper, const protocol::request::Render& request) {
  EXPECT_TRUE(protocol::write_request(*helper.input(), request));
  auto reply = helper.receive(20s);
  if (!reply) {
    ADD_FAILURE() << reply.error().text();
    return {};
  }
  auto* pixels = std::get_if<protocol::response::Pixels>(&*reply);
  if (pixels == nullptr) {
    ADD_FAILURE() << "the tile came back as another reply";
    return {};
  }
  return std::move(*pixels);
}

struct RestCase {
  const char* name;
  std::vector<std::uint8_t> document;
  protocol::request::Render tile;
  std::uint64_t decoded_kib;  // what drawing the tile decoded
};

TEST(Resting, AQuietHelperGivesBackTheImagesItDecodedAndStillDraws) {
  // Under the address sanitizer freed blocks wait in its quarantine instead of
  // going back; without one, they go as they would in the shipped helper.
  const char* given = std::getenv("ASAN_OPTIONS");
  kit::ScopedEnv sanitizer("ASAN_OPTIONS", std::string(given ? given : "") + ":quarantine_size_mb=0");
  // One page of a 2,000 x 2,000 pixel RGB image: 12 MB in the file, as much
  // again for the stream's bytes the library reads, and 16 MB decoded; a tile
  // of it as the view asks for one.
  constexpr int kSide = 2000;
  // And a scanned sheet of six strips drawn as one block of 2,048 pixels a
  // side, as disk warming asks for it: the helper's band threads draw it and
  // decode the strips, in heaps of their own.
  kit::pdf::RasterSheetShape sheet;
  sheet.columns = 3;
  sheet.rows = 2;
  sheet.jpegs = 0;
  const RestCase cases[] = {
      {"a tile of a large image", kit::pdf::noise_pages(1, kSide), {0, 700, 900, 256, 256, 1.0},
       std::uint64_t{kSide} * kSide * 4 / 1024},
      {"a block of a scanned sheet", kit::pdf::raster_sheet(sheet), {0, 0, 0, 2048, 2048, 150.0 / 72.0},
       std::uint64_t{6} * 969 * 1000 * 3 / 1024},
  };
  for (const RestCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = std::make_shared<const std::vector<std::uint8_t>>(c.document);
    auto started = vornet_pdf::helper::Helper::start(
        vornet_pdf::helper::HelperCommand{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}}, doc, 30s);
    ASSERT_TRUE(started.has_value()) << started.error().text();
    auto& helper = *started->helper;
    ASSERT_TRUE(helper.pid().has_value());

    const auto first = draw(helper, c.tile);
    const std::uint64_t drawing = resident_kib(*helper.pid());
    // Quiet for longer than the helper waits before it rests.
    std::this_thread::sleep_for(7s);
    const std::uint64_t resting = resident_kib(*helper.pid());
    ASSERT_GT(drawing, 0u);
    EXPECT_LE(resting + c.decoded_kib, drawing) << "resident " << drawing << " KiB drawing, " << resting
                                                << " KiB resting";

    // The page opens again for the next tile, which is drawn as before.
    const auto again = draw(helper, c.tile);
    EXPECT_EQ(again.width, first.width);
    EXPECT_EQ(again.height, first.height);
    EXPECT_FALSE(first.data.empty());
    EXPECT_TRUE(again.data == first.data) << "the tile drawn after the rest differs";
  }
}

}  // namespace
}  // namespace kestrin_pdf
