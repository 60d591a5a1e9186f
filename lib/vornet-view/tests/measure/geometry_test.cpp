/*
 * Checks the arithmetic under the measuring tools: mapping pointer positions to pixels, turning
 * pixel outlines into real lengths, angles and areas, and deriving a scale from a known length.
 * SheetGeometry supplies the paper size of a pixel and Scale the factor from paper to reality;
 * outline_metrics needs both. An absent area or angle stands for a value that has no meaning for
 * the outline, so callers have to test for it before reading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "vornet-view/measure/geometry.hpp"

using namespace vornet::view::measure;

namespace {
// The defaults give 1 mm pixels, since the paper size is in metres. The result is dereferenced
// unchecked, so pass only sizes that make accepts.
SheetGeometry geometry(std::uint32_t w = 1000, std::uint32_t h = 1000, double pw = 1.0, double ph = 1.0) {
  return *SheetGeometry::make(w, h, pw, ph);
}
Scale drawing(std::uint32_t n) { return Scale{Scale::Drawing{n}}; }
}  // namespace

TEST(MeasureGeometry, SheetGeometryChecksRasterThenPaper) {
  struct Case {
    std::uint32_t w, h;
    double pw, ph;
    const char* error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 5.08 m is the largest paper side accepted, and the limit itself is included. The row with no
  // width and a negative paper size has two faults and must report the raster one, which fixes the
  // order of the checks.
  const Case cases[] = {
      {100, 100, 5.08, 5.08, nullptr},
      {100, 100, 5.0800001, 1, "Drawing paper size is unavailable for measurement"},
      {100, 100, 0, 1, "Drawing paper size is unavailable for measurement"},
      {100, 100, 1, -1, "Drawing paper size is unavailable for measurement"},
      {100, 100, inf, 1, "Drawing paper size is unavailable for measurement"},
      {100, 100, std::nan(""), 1, "Drawing paper size is unavailable for measurement"},
      {0, 100, -1, 1, "Drawing has no raster pixels"},
      {100, 0, 1, 1, "Drawing has no raster pixels"},
  };
  for (const auto& c : cases) {
    const auto g = SheetGeometry::make(c.w, c.h, c.pw, c.ph);
    if (c.error) {
      ASSERT_FALSE(g.has_value()) << c.w << " " << c.pw;
      EXPECT_EQ(g.error(), c.error);
    } else {
      ASSERT_TRUE(g.has_value());
      EXPECT_DOUBLE_EQ(g->pixel_size[0], 5.08 / 100);
    }
  }
}

TEST(MeasureGeometry, PixelAt) {
  const auto g = geometry(10, 20);
  // Negative zero counts as zero and lands in the first pixel.
  EXPECT_EQ(g.pixel_at({-0.0F, 0.0F}), (RasterPoint{0, 0}));
  EXPECT_EQ(g.pixel_at({9.99F, 19.5F}), (RasterPoint{9, 19}));
  // Truncating -0.25 to an integer would give 0, a valid pixel, so the sign has to be checked
  // before the conversion.
  EXPECT_FALSE(g.pixel_at({-0.25F, 3.0F}));
  // The far edges are exclusive: with a width of 10, the last column ends just below 10.0.
  EXPECT_FALSE(g.pixel_at({10.0F, 0.0F}));
  EXPECT_FALSE(g.pixel_at({0.0F, 20.0F}));
  EXPECT_FALSE(g.pixel_at({std::nanf(""), 1.0F}));
  EXPECT_FALSE(g.pixel_at({std::numeric_limits<float>::infinity(), 1.0F}));
}

TEST(MeasureGeometry, ScaleFactors) {
  EXPECT_EQ(Scale{}.factor(), 1);
  // A zero denominator acts as 1:1, so lengths do not collapse to zero.
  EXPECT_EQ(drawing(0).factor(), 1);
  EXPECT_EQ(drawing(50).factor(), 50);
  EXPECT_EQ(Scale{Scale::Placed{*FreeScale::make(12.5)}}.factor(), 12.5);
  EXPECT_EQ(Scale{Scale::Custom{*FreeScale::make(1'000'000)}}.factor(), 1'000'000);
  EXPECT_FALSE(FreeScale::make(0.999));
  EXPECT_FALSE(FreeScale::make(1'000'000.5));
  EXPECT_FALSE(FreeScale::make(std::nan("")));
}

TEST(MeasureGeometry, OutlineMetrics) {
  // 1 mm pixels: 1000 pixels across one metre of paper.
  const auto g = geometry();
  // Open polyline of two points, 300 px apart at 1:100 = 30 m.
  const RasterPoint two[] = {{0, 0}, {300, 0}};
  auto m = outline_metrics(two, true, g, drawing(100));  // closed flag ignored with 2 points
  ASSERT_EQ(m.lengths.size(), 1U);
  EXPECT_NEAR(m.lengths[0], 30.0, 1e-9);
  EXPECT_TRUE(m.angles.empty());
  EXPECT_FALSE(m.area);

  // Closed 3-4-5 right triangle (in pixels of 1 mm, at 1:1000 → metres).
  const RasterPoint tri[] = {{0, 0}, {300, 0}, {300, 400}};
  // At 1:1000 a 1 mm pixel stands for 1 m, so the pixel distances can be read directly as metres.
  m = outline_metrics(tri, true, g, drawing(1000));
  ASSERT_EQ(m.lengths.size(), 3U);
  EXPECT_NEAR(m.lengths[0], 300, 1e-9);
  EXPECT_NEAR(m.lengths[1], 400, 1e-9);
  EXPECT_NEAR(m.lengths[2], 500, 1e-9);
  EXPECT_NEAR(m.total, 1200, 1e-9);
  ASSERT_EQ(m.angles.size(), 3U);
  // Angles start at vertex 1 because vertex 0 has a corner only when the outline is closed; its
  // angle then goes last.
  EXPECT_NEAR(*m.angles[0], 90, 1e-9);  // vertex 1
  EXPECT_NEAR(*m.angles[0] + *m.angles[1] + *m.angles[2], 180, 1e-9);
  EXPECT_NEAR(*m.angles[2], std::atan2(400, 300) * 180 / std::numbers::pi, 1e-9);  // vertex 0 last
  ASSERT_TRUE(m.area);
  EXPECT_NEAR(*m.area, 60'000, 1e-6);

  // The same points open still carry the implied polygon's area.
  m = outline_metrics(tri, false, g, drawing(1000));
  // Without the closing side, only the middle vertex has two sides, which leaves one angle.
  EXPECT_EQ(m.lengths.size(), 2U);
  EXPECT_EQ(m.angles.size(), 1U);
  ASSERT_TRUE(m.area);
  EXPECT_NEAR(*m.area, 60'000, 1e-6);

  // Bow-tie: no area, other metrics present.
  const RasterPoint bow[] = {{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  // The first and third sides cross at (5, 5). The two halves have opposite orientation, so the
  // signed area sums to 0, which would be a misleading figure to show.
  m = outline_metrics(bow, true, g, Scale{});
  EXPECT_EQ(m.lengths.size(), 4U);
  EXPECT_EQ(m.angles.size(), 4U);
  EXPECT_FALSE(m.area);

  // A side folding straight back along the previous one.
  const RasterPoint fold[] = {{0, 0}, {10, 0}, {5, 0}, {5, 5}};
  // Neighbouring sides always share an endpoint; here they share the whole stretch from x = 5 to x
  // = 10, which makes the outline not simple.
  m = outline_metrics(fold, true, g, Scale{});
  EXPECT_FALSE(m.area);

  // Repeated point: zero-length side gives an absent angle and no area.
  const RasterPoint dup[] = {{0, 0}, {0, 0}, {5, 5}};
  m = outline_metrics(dup, false, g, Scale{});
  // The slot for the angle stays in the list, empty, so positions still match the vertices.
  ASSERT_EQ(m.angles.size(), 1U);
  EXPECT_FALSE(m.angles[0]);
  EXPECT_FALSE(m.area);
}

TEST(MeasureGeometry, SimpleAndCross) {
  EXPECT_EQ(cross({0, 0}, {1, 0}, {0, 1}), 1);
  EXPECT_EQ(cross({0, 0}, {0, 1}, {1, 0}), -1);
  // The product 9 × 10^18 still fits in a signed 64-bit integer, whose maximum is about 9.22 ×
  // 10^18.
  EXPECT_EQ(cross({0, 0}, {3'000'000'000U, 0}, {0, 3'000'000'000U}), 9'000'000'000'000'000'000LL);
  // The full range gives about 1.8 × 10^19, so the result is clamped to the maximum. Wrapping
  // around could flip the sign, and with it the orientation.
  EXPECT_EQ(cross({0, 0}, {4294967295U, 0}, {0, 4294967295U}), std::numeric_limits<std::int64_t>::max());
  const RasterPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(simple(square));
  // A vertex touching another side.
  const RasterPoint touch[] = {{0, 0}, {10, 0}, {10, 10}, {5, 0}};
  // The last vertex, (5, 0), lies in the middle of the first side; touching is enough to fail,
  // without a crossing.
  EXPECT_FALSE(simple(touch));
  // Closing side folds back over the first side.
  const RasterPoint back[] = {{0, 0}, {10, 0}, {10, 10}, {20, 0}};
  EXPECT_TRUE(simple(std::span(back, 3)));
}

TEST(MeasureGeometry, DistanceTo) {
  const RasterPoint tri[] = {{0, 0}, {10, 0}, {0, 10}};
  // Just outside the closing side (from (0,10) to (0,0), the centres at x = 0.5).
  EXPECT_NEAR(distance_to(tri, true, {0.0F, 5.5F}), 0.5, 1e-6);
  // Open: the nearest of the two other sides.
  const double open = distance_to(tri, false, {0.0F, 5.5F});
  EXPECT_GT(open, 3.0);
  // Through the pixel centres, the slanted side follows x + y = 11, so the point (0, 5.5) is 5.5 /
  // √2, about 3.89, away.
  EXPECT_NEAR(open, std::abs(5.5 - 11.0) / std::sqrt(2.0), 1e-5);
  const RasterPoint one[] = {{3, 4}};
  // The single point counts as its centre, (3.5, 4.5), which is 5 away.
  EXPECT_NEAR(distance_to(one, false, {0.5F, 0.5F}), std::hypot(3, 4), 1e-9);
  // With no points the distance is infinite, so it can never fall within a finite reach.
  EXPECT_TRUE(std::isinf(distance_to({}, false, {0, 0})));
}

TEST(MeasureGeometry, CalibratedScale) {
  struct Case {
    double paper, real;
    std::optional<double> expect;
  };
  // The scale is real length over paper length, rounded to four significant digits: 12.3456 / 0.01
  // = 1234.56 becomes 1235. A ratio below 1, or a paper length that is zero, negative or infinite,
  // yields nothing.
  const Case cases[] = {
      {0.01, 12.3456, 1235}, {0.1, 12.3456, 123.5}, {1, 0.5, std::nullopt}, {0, 5, std::nullopt},
      {1, 1, 1},             {1, 1'000'000, 1'000'000}, {1, 123'456, 123'500}, {1, 1.23456, 1.235},
      {-1, 5, std::nullopt}, {std::numeric_limits<double>::infinity(), 5, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = calibrate::calibrated_scale(c.paper, c.real);
    ASSERT_EQ(got.has_value(), c.expect.has_value()) << c.paper << " " << c.real;
    if (got) {
      // The tolerance grows with the expected value, so large and small scales are held to the
      // same relative precision.
      EXPECT_NEAR(*got, *c.expect, 1e-9 * *c.expect) << c.paper << " " << c.real;
    }
  }
}
