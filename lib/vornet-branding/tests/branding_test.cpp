// The embedded artwork: sizes as the interface expects them, premultiplication
// by the rounding rule, resampling that never makes a colour brighter than
// its coverage, and a four-entry cache that drops the oldest size.
#include <gtest/gtest.h>

#include "vornet-branding/branding.hpp"

namespace {

using namespace vornet::branding;

TEST(Branding, EmbeddedImagesHaveTheirSizes) {
  auto i = icon();
  ASSERT_TRUE(i) << i.error();
  EXPECT_EQ(i->width, 256u);
  EXPECT_EQ(i->height, 256u);
  for (auto slot : {Artwork::Slot::HeaderLight, Artwork::Slot::HeaderDark}) {
    auto art = Artwork::embedded(slot);
    ASSERT_TRUE(art) << art.error();
    EXPECT_EQ((*art)->width(), 424u);
    EXPECT_EQ((*art)->height(), 120u);
  }
  auto home = Artwork::embedded(Artwork::Slot::Home);
  ASSERT_TRUE(home);
  EXPECT_EQ((*home)->width(), 1792u);
  EXPECT_EQ((*home)->height(), 2000u);
  EXPECT_EQ(Artwork::embedded(Artwork::Slot::Home)->get(), home->get()) << "decoded once";
}

TEST(Branding, DamagedImageIsNamed) {
  const std::uint8_t junk[] = {1, 2, 3};
  auto d = decode(junk);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("Cannot read embedded Kestrin image: ")) << d.error();
}

TEST(Branding, PremultiplyRounds) {
  EXPECT_EQ(premultiply(200, 0), 0);
  EXPECT_EQ(premultiply(200, 255), 200);
  EXPECT_EQ(premultiply(255, 128), 128);
  EXPECT_EQ(premultiply(100, 51), 20);  // 100 * 51 / 255 = 20
  EXPECT_EQ(premultiply(1, 127), 0);
}

TEST(Branding, FilteringKeepsCoverageAndCachesFourSizes) {
  Image straight{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0)};
  // A hard-edged opaque white square in a transparent field: ringing must not
  // push colour above alpha, and transparent corners stay zero.
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x)
      for (int c = 0; c < 4; ++c) straight.rgba[(y * 8 + x) * 4 + c] = 255;
  auto art = Artwork::from(straight);
  EXPECT_EQ(art->filtered(8, 8).rgba, straight.rgba) << "its own size is a copy";
  auto small = art->filtered(5, 5);
  ASSERT_EQ(small.rgba.size(), 5u * 5 * 4);
  for (std::size_t i = 0; i < small.rgba.size(); i += 4)
    for (int c = 0; c < 3; ++c) EXPECT_LE(small.rgba[i + c], small.rgba[i + 3]);
  auto large = art->filtered(21, 13);
  EXPECT_EQ(large.width, 21u);
  EXPECT_EQ(large.height, 13u);
  EXPECT_EQ(std::vector<std::uint8_t>(large.rgba.begin(), large.rgba.begin() + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  (void)art->filtered(3, 3);
  (void)art->filtered(4, 4);
  EXPECT_EQ(art->cached(), 4u);
  (void)art->filtered(6, 6);
  EXPECT_EQ(art->cached(), 4u) << "a fifth size drops the oldest";
  EXPECT_EQ(Artwork::from(Image{})->filtered(3, 2).rgba, std::vector<std::uint8_t>(3 * 2 * 4, 0));
}

}  // namespace
