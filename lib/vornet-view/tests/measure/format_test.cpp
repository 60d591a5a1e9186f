/*
 * Pins down the texts shown for lengths, areas and angles, and the positions tried for their
 * labels. The format tests cover the choice of unit, rounding, and the handling of negative or NaN
 * input. The layout tests follow a LabelRequest from its ordered list of candidate boxes to
 * LabelLayout, which remembers what it has placed, so the order of the place calls within a test
 * decides the later results.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vornet-view/measure/format.hpp"
#include "vornet-view/measure/layout.hpp"

using namespace vornet::view::measure;

TEST(MeasureFormat, Units) {
  EXPECT_EQ(length_unit_from_id("mm"), LengthUnit::Millimetres);
  EXPECT_EQ(length_unit_from_id("ft-in"), LengthUnit::FeetInches);
  // Unit ids are case-sensitive, whereas the region codes below match in either case.
  EXPECT_FALSE(length_unit_from_id("Mm"));
  EXPECT_EQ(regional_default("us"), LengthUnit::FeetInches);
  EXPECT_EQ(regional_default("MM"), LengthUnit::FeetInches);
  EXPECT_EQ(regional_default("Lr"), LengthUnit::FeetInches);
  // Only the two-letter code is recognised, so a three-letter one falls back to the metric
  // default, as does a missing region.
  EXPECT_EQ(regional_default("USA"), LengthUnit::AutoMetric);
  EXPECT_EQ(regional_default(std::nullopt), LengthUnit::AutoMetric);
  for (auto u : {LengthUnit::AutoMetric, LengthUnit::Millimetres, LengthUnit::Metres, LengthUnit::FeetInches,
                 LengthUnit::Inches}) {
    EXPECT_EQ(length_unit_from_id(length_unit_id(u)), u);
  }
}

// Trailing zeros are dropped after rounding, so 12.500 becomes 12.5. Halves round away from zero,
// where printf would normally turn 2.5 into 2, and a negative value that rounds to zero loses its
// minus sign.
TEST(MeasureFormat, Decimal) {
  EXPECT_EQ(format::decimal(12.5, 3), "12.5");
  EXPECT_EQ(format::decimal(3.0, 1), "3");
  EXPECT_EQ(format::decimal(1234.5678, 0), "1235");
  EXPECT_EQ(format::decimal(-0.04, 1), "0");
  EXPECT_EQ(format::decimal(2.5, 0), "3");
  EXPECT_EQ(format::decimal(-2.5, 0), "-3");
  EXPECT_EQ(format::decimal(100, 0), "100");  // no stripping without a '.'
  EXPECT_EQ(format::decimal(1e7, 2), "10000000");
}

TEST(MeasureFormat, Lengths) {
  struct Case {
    LengthUnit unit;
    double metres;
    Quantity expect;
  };
  // The automatic unit is chosen with rounding in mind: 0.9996 m would read 100 cm at one decimal,
  // so it becomes 1 m, while 0.9994 m stays at 99.9 cm. NaN is shown as 0.
  const Case cases[] = {
      {LengthUnit::AutoMetric, 0.9996, {"1", ValueUnit::Metres}},
      {LengthUnit::AutoMetric, 0.9994, {"99.9", ValueUnit::Centimetres}},
      {LengthUnit::AutoMetric, 12.3456, {"12.346", ValueUnit::Metres}},
      {LengthUnit::Millimetres, 0.0125, {"13", ValueUnit::Millimetres}},
      {LengthUnit::Metres, 2.0, {"2", ValueUnit::Metres}},
      {LengthUnit::Metres, std::nan(""), {"0", ValueUnit::Metres}},
      {LengthUnit::Inches, 1.0, {"39.4", ValueUnit::Inches}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::get<Quantity>(format::length(c.unit, c.metres)), c.expect) << c.metres;
  }
  // 1.8288 m is 72 inches, a whole number of feet. A quotient slightly below 72 must not come out
  // as 5 ft 12 in.
  EXPECT_EQ(std::get<FeetAndInches>(format::length(LengthUnit::FeetInches, 1.8288)),
            (FeetAndInches{{"6", ValueUnit::Feet}, {"0", ValueUnit::Inches}}));
  EXPECT_EQ(std::get<FeetAndInches>(format::length(LengthUnit::FeetInches, -2)),
            (FeetAndInches{{"0", ValueUnit::Feet}, {"0", ValueUnit::Inches}}));
  // 3 m is 118.11 inches: 9 ft takes 108 and leaves 10.11, shown as 10.1.
  EXPECT_EQ(std::get<FeetAndInches>(format::length(LengthUnit::FeetInches, 3.0)),
            (FeetAndInches{{"9", ValueUnit::Feet}, {"10.1", ValueUnit::Inches}}));
}

TEST(MeasureFormat, AreasAndAngles) {
  EXPECT_EQ(format::area(LengthUnit::AutoMetric, 0.5), (Quantity{"5000", ValueUnit::SquareCentimetres}));
  // As with lengths, the switch to the larger unit comes just below 1, between 0.9994 and 0.9996.
  EXPECT_EQ(format::area(LengthUnit::AutoMetric, 0.9996), (Quantity{"1", ValueUnit::SquareMetres}));
  EXPECT_EQ(format::area(LengthUnit::AutoMetric, 0.9994), (Quantity{"9994", ValueUnit::SquareCentimetres}));
  // Areas do not follow the length unit literally: millimetres give square metres, and inches give
  // square feet.
  EXPECT_EQ(format::area(LengthUnit::Millimetres, 0.5), (Quantity{"0.5", ValueUnit::SquareMetres}));
  EXPECT_EQ(format::area(LengthUnit::Inches, 1), (Quantity{"10.76", ValueUnit::SquareFeet}));
  EXPECT_EQ(format::area(LengthUnit::Metres, -3), (Quantity{"0", ValueUnit::SquareMetres}));
  EXPECT_EQ(format::angle(89.96), (Quantity{"90", ValueUnit::Degrees}));
  EXPECT_EQ(format::angle(45.25), (Quantity{"45.3", ValueUnit::Degrees}));
}

// Without a direction, the boxes stack around the anchor: centred, then alternately down and up in
// steps of the height plus 4. With a direction, they step out along it on both sides.
TEST(MeasureLayout, CandidateCounts) {
  LabelRequest none;
  none.size[0] = 40;
  none.size[1] = 10;
  const auto c = none.candidates();
  ASSERT_EQ(c.size(), 5U);
  EXPECT_EQ(c[0], (LabelBox{-20, -5, 20, 5}));
  EXPECT_EQ(c[1], (LabelBox{-20, 9, 20, 19}));   // down by h + 4
  EXPECT_EQ(c[4], (LabelBox{-20, -33, 20, -23}));  // up by 2(h + 4)

  LabelRequest total;
  total.size[0] = 40;
  total.size[1] = 10;
  total.primary.direction[0] = 1;
  total.alternate = LabelPlacement{{100, 0}, {0, 0}};
  // The primary direction gives four boxes. An alternate without a direction adds the five stacked
  // ones, and one with a direction adds four, hence 9 and then 8.
  EXPECT_EQ(total.candidates().size(), 9U);
  total.alternate = LabelPlacement{{100, 0}, {0, 1}};
  const auto t = total.candidates();
  ASSERT_EQ(t.size(), 8U);
  // e = 40, r1 = 28: first box centred 28 units right of the anchor.
  EXPECT_EQ(t[0], (LabelBox{8, -5, 48, 5}));
  EXPECT_EQ(t[1], (LabelBox{-48, -5, -8, 5}));
  EXPECT_EQ(t[2], (LabelBox{52, -5, 92, 5}));  // r1 + e + 4 = 72
  // Angle labels step further back on the opposite side.
  total.kind = LabelKind::Angle;
  // The box behind the anchor is now centred at -44, where the total label had it at -28.
  EXPECT_EQ(total.candidates()[1], (LabelBox{-64, -5, -24, 5}));
}

TEST(MeasureLayout, PlacementAvoidsOverlap) {
  LabelLayout layout;
  EXPECT_FALSE(layout.taken({0, 0, 10, 10}));
  LabelRequest r;
  r.size[0] = 10;
  r.size[1] = 10;
  ASSERT_EQ(layout.place(r), (LabelBox{-5, -5, 5, 5}));
  // Three units apart: free; one and a half: taken.
  EXPECT_FALSE(layout.taken({8, -5, 18, 5}));
  // Boxes need not touch to collide: a gap of 1.5 units is refused, while the gap of 3 above is
  // accepted.
  EXPECT_TRUE(layout.taken({6.5F, -5, 16.5F, 5}));
  // Far away across cells.
  EXPECT_FALSE(layout.taken({1000, 1000, 1010, 1010}));
  // The second identical request moves down one step.
  EXPECT_EQ(layout.place(r), (LabelBox{-5, 9, 5, 19}));
  EXPECT_EQ(layout.place(r), (LabelBox{-5, -19, 5, -9}));
  // A box straddling cell borders is still found.
  LabelRequest wide;
  wide.size[0] = 300;
  wide.size[1] = 10;
  wide.primary.anchor[1] = 100;
  ASSERT_TRUE(layout.place(wide));
  LabelRequest under = wide;
  under.primary.anchor[0] = 140;
  // The wide box spans x from -150 to 150 and this one from -10 to 290, so they overlap and the
  // second moves down by 10 + 4.
  EXPECT_EQ(layout.place(under)->min_y, 100 - 5 + 14);
  // Angle labels with no free candidate are left out; other kinds overlap.
  for (int i = 0; i < 3; ++i) layout.place(r);
  // By now the boxes at offsets 0, 14, -14, 28 and -28 are all occupied, so no candidate is left
  // for a request at this anchor.
  LabelRequest angle = r;
  angle.kind = LabelKind::Angle;
  EXPECT_FALSE(layout.place(angle));
  EXPECT_EQ(layout.place(r), (LabelBox{-5, -5, 5, 5}));
}

TEST(MeasureLayout, SearchBudget) {
  LabelLayout layout;
  LabelRequest r;
  r.size[0] = 4;
  r.size[1] = 4;
  for (std::uint32_t i = 0; i < LabelLayout::kSearchBudget; ++i) {
    // Anchors 100 units apart keep the 4-unit boxes clear of each other, so each request succeeds
    // at its first candidate and costs one attempt.
    r.primary.anchor[0] = static_cast<float>(i) * 100;
    ASSERT_TRUE(layout.place(r));
  }
  EXPECT_EQ(layout.attempts(), LabelLayout::kSearchBudget);
  // Over budget: first candidate even though it overlaps, Angle not placed.
  r.primary.anchor[0] = 0;
  EXPECT_EQ(layout.place(r), (LabelBox{-2, -2, 2, 2}));
  r.kind = LabelKind::Angle;
  r.primary.anchor[0] = 1e6F;
  EXPECT_FALSE(layout.place(r));
  // Requests made over budget are not searched, so the counter stays where it was.
  EXPECT_EQ(layout.attempts(), LabelLayout::kSearchBudget);
}
