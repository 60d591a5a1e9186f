// The cut-out's size rule and label texts, and the element summary's grouping check.
#include <gtest/gtest.h>

#include "vornet-control-exec/arms.hpp"
#include "vornet-control-exec/cutout.hpp"
#include "vornet-base/base64.hpp"
#include "vornet-image/png.hpp"

namespace {

using namespace vornet::control;
using namespace vornet::control::exec;

TEST(CutoutFit, KeepsProportionsWithinTheTileBudget) {
  struct Case {
    std::uint64_t w, h;
    std::array<std::uint32_t, 2> size;
  } cases[] = {
      {3000, 1000, {1568, 523}}, {1000, 3000, {523, 1568}}, {10, 10, {320, 320}},
      {0, 0, {32, 32}},          {10000, 1, {1568, 1}},      {1000, 1000, {1092, 1092}},
  };
  for (const auto& c : cases) EXPECT_EQ(cutout::fit(c.w, c.h), c.size) << c.w << "x" << c.h;
}

TEST(CutoutLabels, FixedDecimalsAndUnits) {
  cutout::MetricLabels labels;
  EXPECT_EQ(labels.angle(90), "90.0°");
  EXPECT_EQ(labels.area(0), "0.00 m²");
  EXPECT_EQ(labels.total(2), "Σ 2.000 m");
  EXPECT_EQ(labels.length(1.23456), "1.235 m");
}

TEST(CutoutEncode, WritesAnOpaqueRgbaPngOfTheSize) {
  std::vector<std::uint8_t> rgb(3 * 2 * 3, 0);
  rgb[0] = 255;  // the first pixel red
  auto text = cutout::encode(rgb, 3, 2);
  ASSERT_TRUE(text) << text.error();
  auto bytes = vornet::base64_decode(*text);
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 24u);
  // IHDR: width 3, height 2, 8 bits, colour type 6 (RGBA).
  EXPECT_EQ((*bytes)[19], 3);
  EXPECT_EQ((*bytes)[23], 2);
  EXPECT_EQ((*bytes)[24], 8);
  EXPECT_EQ((*bytes)[25], 6);
  EXPECT_FALSE(cutout::encode(rgb, 4, 2));  // pixels and size disagree
}

TEST(SummaryGrouping, GroupPropertyOnlyWithPropertyGrouping) {
  using Kind = vornet::app::element_search::Grouping::Kind;
  const std::string key = "Zone Number";
  const GroupBy property = GroupBy::Property, floor = GroupBy::Floor;
  EXPECT_EQ(arms::grouping(nullptr, nullptr)->kind, Kind::None);
  EXPECT_EQ(arms::grouping(&floor, nullptr)->kind, Kind::Floor);
  EXPECT_EQ(arms::grouping(&property, &key)->property, key);
  EXPECT_EQ(arms::grouping(nullptr, &key).error(), "group_property needs group_by property");
  EXPECT_EQ(arms::grouping(&floor, &key).error(), "group_property needs group_by property");
  EXPECT_EQ(arms::grouping(&property, nullptr).error(), "group_by property needs group_property");
}

}  // namespace
