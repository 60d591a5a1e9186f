// Tiles lent to the reply pipe instead of copied into it: a reply the viewer
// has not read yet must keep its pixels while the helper draws the next tile.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "pdf_fixture.hpp"
#include "vornet-pdf/helper.hpp"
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

}  // namespace
}  // namespace kestrin_pdf
