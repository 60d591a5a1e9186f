// Box reduction of RGBA pictures.
#include "vornet-image/shrink.hpp"

#include <gtest/gtest.h>

namespace shrink_test {

TEST(ShrinkRgba, EachPixelIsTheMeanOfItsBlockAndPartialBlocksAreDropped) {
  // 5 x 3 pixels, red = 10 * x + y, green = 255 - red, blue = x, alpha = 200 + y.
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      const auto r = static_cast<std::uint8_t>(10 * x + y);
      rgba.insert(rgba.end(), {r, static_cast<std::uint8_t>(255 - r), static_cast<std::uint8_t>(x),
                               static_cast<std::uint8_t>(200 + y)});
    }
  const auto small = vornet::image::shrink_rgba(rgba, 5, 3, 2);
  ASSERT_EQ(small.size(), 2u * 1 * 4);
  // Block (0..1, 0..1): red 0, 10, 1, 11 -> 5 (5.5 rounded down); alpha 200, 201 -> 200.
  EXPECT_EQ(small[0], 5);
  EXPECT_EQ(small[1], 249);  // 255 - 5.5 = 249.5, rounded down
  EXPECT_EQ(small[2], 0);    // x 0, 1 -> 0.5
  EXPECT_EQ(small[3], 200);
  // Block (2..3, 0..1): red 20, 30, 21, 31 -> 25.
  EXPECT_EQ(small[4], 25);
  EXPECT_EQ(small[6], 2);  // x 2, 3 -> 2.5
}

TEST(ShrinkRgba, RefusesWhatItCannotReduce) {
  std::vector<std::uint8_t> rgba(4 * 4 * 4, 7);
  EXPECT_TRUE(vornet::image::shrink_rgba(rgba, 4, 4, 0).empty());
  EXPECT_TRUE(vornet::image::shrink_rgba(std::span(rgba).first(4 * 4 * 3), 4, 4, 2).empty()) << "too few pixels";
  EXPECT_EQ(vornet::image::shrink_rgba(rgba, 4, 4, 1), rgba);
  EXPECT_EQ(vornet::image::shrink_rgba(rgba, 4, 4, 4), (std::vector<std::uint8_t>{7, 7, 7, 7}));
}

}  // namespace shrink_test
