/*
 * Checks the reductions that average in linear light: sRGB codes go through a lookup table, are
 * weighted and summed, and are encoded back. The same rules are tested for RGB, for RGBA with
 * colour weighted by alpha, and for project thumbnails made by repeated halving.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vornet-content/imaging/mips.hpp"

using namespace vornet::content;
using namespace vornet::content::mips;
using vornet::document::Raster;

TEST(LinearTable, EndsAndSegments) {
  const Table& t = linear_lut();
  EXPECT_EQ(t[0], 0.0);
  EXPECT_EQ(t[255], 1.0);
  // Codes 10 and 11 lie on either side of the sRGB curve's change from straight line to power
  // function.
  EXPECT_DOUBLE_EQ(t[10], 10.0 / 255.0 / 12.92);
  EXPECT_DOUBLE_EQ(t[11], std::pow((11.0 / 255.0 + 0.055) / 1.055, 2.4));
  // The table is one shared object, not built per call.
  EXPECT_EQ(&linear_lut(), &t);
  // Every code survives the trip through linear light and back.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(encode_srgb(t[i]), i) << i;
}

TEST(MipReduce, AveragesInLinearLight) {
  const std::vector<std::uint8_t> bw = {0, 0, 0, 255, 255, 255};
  auto half = reduce(bw, 2, 1, 1, 1, {});
  ASSERT_TRUE(half);
  EXPECT_EQ(*half, (std::vector<std::uint8_t>{188, 188, 188}));

  // 3 x 3 to 2 x 2: the middle column and row count half as much as the outer ones.
  std::vector<std::uint8_t> grid(27, 0);
  for (int j = 0; j < 3; ++j) grid[(j * 3 + 1) * 3] = 255;  // red middle column
  auto quarter = reduce(grid, 3, 3, 2, 2, {});
  ASSERT_TRUE(quarter);
  const std::uint8_t third = encode_srgb(1.0 / 3.0);  // weight 1 of 3 along x
  for (int p = 0; p < 4; ++p) EXPECT_EQ((*quarter)[p * 3], third);

  // Same size copies.
  std::vector<std::uint8_t> ramp(256 * 3);
  for (int i = 0; i < 256 * 3; ++i) ramp[i] = static_cast<std::uint8_t>(i / 3);
  EXPECT_EQ(*reduce(ramp, 256, 1, 256, 1, {}), ramp);

  int rows = 0;
  auto stopped = reduce(ramp, 16, 16, 8, 8, [&] { return ++rows > 3; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), Error(ErrorKind::Cancelled, "content preparation canceled"));
}

TEST(MipReduce, RgbaWeightsColourByAlpha) {
  // Only the opaque pixel gives colour, so red stays 255, while alpha is the plain mean 63.75,
  // rounded to 64.
  const std::vector<std::uint8_t> one_red = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0};
  EXPECT_EQ(*reduce_rgba(one_red, 2, 2, 1, 1, {}), (std::vector<std::uint8_t>{255, 0, 0, 64}));
  // With no alpha at all there is no weight to divide by, and the result is all zero.
  const std::vector<std::uint8_t> clear = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 9, 9, 9, 0};
  EXPECT_EQ(*reduce_rgba(clear, 2, 2, 1, 1, {}), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(ProjectThumbnail, HalvesUntilItFitsAndRefusesBadRasters) {
  const auto raster = [](std::uint32_t w, std::uint32_t h) {
    return Raster{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 77)};
  };
  auto wide = project_thumbnail(raster(4096, 1024), {});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, 1024u);
  EXPECT_EQ(wide->height, 256u);
  EXPECT_EQ(wide->pixels[0], 77);
  auto odd = project_thumbnail(raster(2001, 1500), {});
  ASSERT_TRUE(odd);
  // An odd side rounds up when halved: 2001 becomes 1001.
  EXPECT_EQ(odd->width, 1001u);
  EXPECT_EQ(odd->height, 750u);
  auto small = raster(300, 200);
  EXPECT_EQ(project_thumbnail(small, {})->pixels, small.pixels);

  const Error bad(ErrorKind::Malformed, "Invalid project preview pixels");
  EXPECT_EQ(project_thumbnail(raster(4097, 1), {}).error(), bad);
  // Both sides are below 4096, but the area is just past that of the 4096 x 1024 raster accepted
  // above.
  EXPECT_EQ(project_thumbnail(raster(2049, 2049), {}).error(), bad);
  auto short_one = raster(10, 10);
  short_one.pixels.pop_back();
  EXPECT_EQ(project_thumbnail(short_one, {}).error(), bad);
  EXPECT_EQ(project_thumbnail(raster(2048, 10), [] { return true; }).error().kind, ErrorKind::Cancelled);
}
