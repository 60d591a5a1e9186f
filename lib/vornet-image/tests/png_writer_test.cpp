// PNG encoding: RGB and RGBA round trips, the optional sRGB chunk, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kit/natural_image.hpp"
#include "vornet-image/png.hpp"

namespace vi = vornet::image;

namespace {

bool has_chunk(const std::vector<std::uint8_t>& png, const char* type) {
  return std::search(png.begin(), png.end(), type, type + 4) != png.end();
}

std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& png, int& channels) {
  auto reader = vi::PngReader::open(png, 1 << 24, vi::PngOutput::AsStored);
  if (!reader) return {};
  channels = (*reader)->header().out_channels;
  std::vector<std::uint8_t> px((*reader)->header().row_bytes * (*reader)->header().height);
  if (!(*reader)->read(px)) return {};
  return px;
}

}  // namespace

TEST(PngEncode, RoundTripsRgbAndRgba) {
  const auto rgb = kit::natural_rgb(37, 11);
  auto plain = vi::encode_png(rgb, 37, 11, 3);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(has_chunk(*plain, "sRGB"));
  int channels = 0;
  EXPECT_EQ(decode(*plain, channels), rgb);
  EXPECT_EQ(channels, 3);

  auto rgba = kit::natural_rgba(5, 8);
  rgba[3] = 0;
  auto with_srgb = vi::encode_png(rgba, 5, 8, 4, {.srgb_chunk = true});
  ASSERT_TRUE(with_srgb);
  EXPECT_TRUE(has_chunk(*with_srgb, "sRGB"));
  EXPECT_EQ(decode(*with_srgb, channels), rgba);
  EXPECT_EQ(channels, 4);
}

TEST(PngEncode, Refusals) {
  const std::vector<std::uint8_t> px(12, 0);
  EXPECT_FALSE(vi::encode_png(px, 2, 2, 2));   // neither RGB nor RGBA
  EXPECT_FALSE(vi::encode_png(px, 2, 2, 4));   // 16 bytes needed
  EXPECT_FALSE(vi::encode_png(px, 0, 4, 3));   // no pixels
  EXPECT_TRUE(vi::encode_png(px, 2, 2, 3));
}
