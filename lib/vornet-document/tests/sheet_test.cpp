/*
 * Checks the display sizes of a plan against small ladders of stored levels, then the lookup by id
 * and the size check of Raster::make.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vornet-document/raster.hpp"
#include "vornet-document/sheet.hpp"

using namespace vornet::document;

namespace {
Plan ladder() {
  Plan plan;
  plan.levels = {Level{10, 300, {1001, 701}}, Level{11, 150, {500, 350}}, Level{12, 75, {250, 175}}};
  return plan;
}
}  // namespace

TEST(Plan, DisplaySizeHalvesLevelByLevel) {
  const Plan plan = ladder();
  struct Case {
    std::uint32_t level;
    Size size;
  };
  const Case cases[] = {
      {0, {1001, 701}},
      {1, {500, 350}},  // the stored size, not 501 x 351
      {2, {250, 175}},
      {3, {125, 88}},  // halves rounded up from the last stored size
      {4, {63, 44}},
      {10, {1, 1}},
      {32, {1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan.display_size(c.level), c.size) << "level " << c.level;
  EXPECT_EQ(plan.display_size(40), plan.display_size(32));
  EXPECT_EQ(plan.display_size(UINT32_MAX), plan.display_size(32));
  EXPECT_EQ(Plan{}.display_size(0), Size{});
  EXPECT_EQ(Plan{}.display_size(5), Size{});
}

TEST(Plan, StoredLevelsMatchOnlyAtExactPowerOfTwoScales) {
  Plan plan;
  // 149.99 is not half of 300; 37.5 is a quarter of 150 after two halvings.
  plan.levels = {Level{0, 300, {1000, 800}}, Level{1, 149.99, {10, 10}}, Level{2, 37.5, {111, 99}}};
  // Level 1 has scale 150, which 149.99 misses, so the size is halved instead of becoming 10 x 10.
  EXPECT_EQ(plan.display_size(1), (Size{500, 400}));
  // Level 2 is computed as 250 x 200 at scale 75; level 3 reaches 37.5 and takes the stored size.
  EXPECT_EQ(plan.display_size(3), (Size{111, 99}));
  EXPECT_EQ(plan.display_size(4), (Size{56, 50}));
  // Within a relative 2^-52, a stored scale counts as equal.
  const double one_ulp_up = std::nextafter(0.15, 1.0);
  // Near 0.15 neighbouring doubles lie about 2.8e-17 apart and the tolerance is about 3.3e-17, so
  // one step still matches and two do not.
  Plan close;
  close.levels = {Level{0, 0.3, {1000, 1000}}, Level{1, one_ulp_up, {7, 7}}};
  EXPECT_EQ(close.display_size(1), (Size{7, 7}));
  Plan apart;
  apart.levels = {Level{0, 0.3, {1000, 1000}}, Level{1, std::nextafter(one_ulp_up, 1.0), {7, 7}}};
  EXPECT_EQ(apart.display_size(1), (Size{500, 500}));
  // A plan whose first level has zero size stays at zero.
  Plan empty_size;
  empty_size.levels = {Level{0, 10, {0, 0}}};
  EXPECT_EQ(empty_size.display_size(3), (Size{0, 0}));
}

TEST(Plan, SourceLevelLooksUpTheFirstMatchingId) {
  Plan plan = ladder();
  // A second level with id 11 goes last; getting scale 150 back shows that the first one wins.
  plan.levels.push_back(Level{11, 1, {1, 1}});
  ASSERT_NE(plan.source_level(11), nullptr);
  EXPECT_EQ(plan.source_level(11)->scale, 150);
  EXPECT_EQ(plan.source_level(99), nullptr);
}

TEST(Raster, PixelCountMustMatch) {
  EXPECT_TRUE(Raster::make(2, 3, std::vector<std::uint8_t>(18)).has_value());
  EXPECT_FALSE(Raster::make(2, 3, std::vector<std::uint8_t>(17)).has_value());
  // The area exceeds a third of the 64-bit range, so it is refused before the multiplication by 3
  // could wrap.
  EXPECT_FALSE(Raster::make(UINT32_MAX, UINT32_MAX, {}).has_value());
  // Zero area needs zero bytes, so an empty raster is valid.
  EXPECT_TRUE(Raster::make(0, 5, {}).has_value());
  const auto r = Raster::make(1, 1, std::vector<std::uint8_t>{1, 2, 3});
  // bytes() reports capacity, which may exceed the three bytes stored.
  EXPECT_GE(r->bytes(), 3u);
}
