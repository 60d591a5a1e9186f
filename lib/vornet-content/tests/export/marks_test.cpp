/*
 * Checks the list of fills and strokes drawn over an export, and the rasteriser that paints such a
 * list into pixels. The first tests look at what a Marks list accepts and that a refused call
 * leaves its counts as they were. The later ones fill a list, wrap an Image in a canvas, paint,
 * and read single bytes back from the Image. Those bytes are compared exactly, so a change in
 * rounding or blending shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vornet-content/export/marks.hpp"
#include "vornet-content/export/raster.hpp"

namespace marks_test {

using namespace vornet::content::marks;

namespace {
// The first point is not repeated at the end. Each square winds the same way, so overlapping ones
// add up and only a reversed one cuts a hole.
Ring square(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

struct Image {
  std::size_t w, h, ch;
  std::vector<std::uint8_t> px;
  Image(std::size_t w_, std::size_t h_, std::size_t ch_, std::uint8_t fill = 255)
      : w(w_), h(h_), ch(ch_), px(w_ * h_ * ch_, fill) {}
  // The canvas paints straight into px, so the Image must outlive it. The result of make is
  // dereferenced unchecked, so the scale has to be valid.
  raster::Canvas canvas(float scale = 1, float origin_y = 0) {
    return *raster::Canvas::make(px, w, h, ch == 3 ? raster::Format::Rgb : raster::Format::Rgba, scale, scale,
                                 origin_y);
  }
  const std::uint8_t* at(std::size_t x, std::size_t y) const { return px.data() + (y * w + x) * ch; }
};

constexpr std::uint32_t kRed = rgba(255, 0, 0, 255);
}  // namespace

TEST(Marks, FillAndStrokeRules) {
  Marks m;
  // Rings of zero, one and two points enclose no area: the call succeeds but stores no mark.
  EXPECT_TRUE(m.fill({{}, {{0, 0}}, {{0, 0}, {1, 1}}}, kRed));
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(m.fill({{{0, 0}, {1, 0}, {1, 1}}}, kRed));
  EXPECT_EQ(m.marks().size(), 1U);
  EXPECT_TRUE(m.stroke({}, false, kRed, 1));
  // The width is checked even when there are no points to draw.
  EXPECT_EQ(m.stroke({}, false, kRed, 0).error(), "Mark stroke width must be positive");
  for (float w : {-1.0F, std::nanf(""), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(m.stroke({{1, 1}}, false, kRed, w).error(), "Mark stroke width must be positive");
  }
  EXPECT_TRUE(m.stroke({{1, 1}}, false, kRed, 1));  // a single-point dot
  EXPECT_EQ(m.marks().size(), 2U);
  // One bad ring refuses the whole fill, including the valid square before it.
  EXPECT_EQ(m.fill({square(0, 0, 1, 1), {{0, 0}, {std::nanf(""), 1}, {2, 2}}}, kRed).error(),
            "Mark coordinates must be finite");
  EXPECT_EQ(m.marks().size(), 2U);
  // Three points from the triangle and one from the dot; refused and empty calls add none.
  EXPECT_EQ(m.points(), 4U);
}

TEST(Marks, PointBudget) {
  Marks m;
  std::vector<Point> big(kMaxMarkPoints - 10, Point{1, 1});
  ASSERT_TRUE(m.stroke(big, false, kRed, 1));
  // Lands exactly on the limit, which is still allowed; the next single point is not.
  ASSERT_TRUE(m.stroke(std::vector<Point>(10, Point{2, 2}), false, kRed, 1));
  EXPECT_EQ(m.points(), kMaxMarkPoints);
  EXPECT_EQ(m.stroke({{3, 3}}, false, kRed, 1).error(), "Too many measurement marks to export");
  EXPECT_EQ(m.marks().size(), 2U);
  EXPECT_EQ(m.points(), kMaxMarkPoints);
}

TEST(Marks, RoundedRect) {
  const auto r = rounded_rect({0, 0}, {20, 10}, 3);
  // Four corner arcs of seven points each, starting at the right edge below the top-right corner.
  ASSERT_EQ(r.size(), 28U);
  EXPECT_NEAR(r.front().x, 20, 1e-5);
  EXPECT_NEAR(r.front().y, 3, 1e-5);
  EXPECT_NEAR(r.back().x, 20, 1e-5);
  EXPECT_NEAR(r.back().y, 7, 1e-5);
  EXPECT_NEAR(r[6].x, 17, 1e-5);  // end of the top-right arc: top edge
  EXPECT_NEAR(r[6].y, 0, 1e-5);
  // Radius above half the height: a stadium with radius 5.
  const auto s = rounded_rect({0, 0}, {20, 10}, 50);
  // The radius is cut to half the shorter side, 10 / 2 = 5, so the first and last points meet at y
  // = 5.
  EXPECT_NEAR(s.front().y, 5, 1e-5);
  EXPECT_NEAR(s.back().y, 5, 1e-5);
  // Negative radius: the plain rectangle.
  const auto p = rounded_rect({0, 0}, {20, 10}, -1);
  // Each arc collapses onto its corner, so indexes 0, 7, 14 and 27 fall in four different corners.
  EXPECT_EQ(p[0], (Point{20, 0}));
  EXPECT_EQ(p[7], (Point{0, 0}));
  EXPECT_EQ(p[14], (Point{0, 10}));
  EXPECT_EQ(p[27], (Point{20, 10}));
}

TEST(MarkRaster, CanvasChecks) {
  std::vector<std::uint8_t> px(10 * 10 * 3);
  // 10 x 10 x 3 needs 300 bytes; 299 is one short.
  EXPECT_EQ(raster::Canvas::make(std::span(px).first(299), 10, 10, raster::Format::Rgb, 1, 1, 0).error(),
            "Mark canvas does not match its pixel buffer");
  // Width times height overflows size_t here, which must count as a mismatch and not wrap to a
  // small size.
  EXPECT_EQ(raster::Canvas::make(px, std::numeric_limits<std::size_t>::max() / 2, 3, raster::Format::Rgb, 1, 1, 0)
                .error(),
            "Mark canvas does not match its pixel buffer");
  EXPECT_EQ(raster::Canvas::make(px, 10, 10, raster::Format::Rgb, 0, 1, 0).error(),
            "Mark canvas scale must be positive");
  EXPECT_EQ(raster::Canvas::make(px, 10, 10, raster::Format::Rgb, 1, 1, std::nanf("")).error(),
            "Mark canvas scale must be positive");
  EXPECT_TRUE(raster::Canvas::make(px, 10, 10, raster::Format::Rgb, 1, 1, 0));
}

TEST(MarkRaster, CoverageAndCompositing) {
  Image img(40, 40, 3);
  Marks m;
  // Two overlapping squares of one winding at alpha 23: overlap not darker.
  ASSERT_TRUE(m.fill({square(2, 2, 12, 12), square(6, 6, 16, 16)}, rgba(194, 0, 0, 23)));
  // A square with an opposite-winding hole.
  Ring hole = square(24, 24, 30, 30);
  std::reverse(hole.begin(), hole.end());
  ASSERT_TRUE(m.fill({square(20, 20, 34, 34), hole}, kRed));
  // Off-canvas marks change nothing.
  ASSERT_TRUE(m.fill({square(-30, 0, -5, 10)}, kRed));
  ASSERT_TRUE(m.fill({square(0, 100, 10, 110)}, kRed));
  auto c = img.canvas();
  raster::paint(m, c);
  // 255 - (255 - 194) x 23/255 is about 249.5 and is stored as 249.
  EXPECT_EQ(img.at(4, 4)[0], 249);
  EXPECT_EQ(img.at(4, 4)[1], 232);  // 255 - 255 x 23/255
  EXPECT_EQ(img.at(8, 8)[0], 249);  // overlap
  // Blending the squares one after the other would give about 211 here instead of 232.
  EXPECT_EQ(img.at(8, 8)[1], img.at(4, 4)[1]);
  EXPECT_EQ(img.at(21, 21)[0], 255);
  EXPECT_EQ(img.at(21, 21)[1], 0);  // opaque: exactly the colour
  EXPECT_EQ(img.at(27, 27)[1], 255);  // hole unpainted
  // Row 2 is also crossed by the mark left of the canvas, whose coverage must not run on into the
  // row.
  EXPECT_EQ(img.at(38, 2)[1], 255);
  // Half-covered edge pixel: the square from x=20 covers pixel 19 not at all, pixel 20 fully.
  EXPECT_EQ(img.at(19, 25)[1], 255);
}

TEST(MarkRaster, PartialCoverageAndLeftEdge) {
  Image img(10, 4, 4, 0);
  Marks m;
  // From x = -5 to x = 2.5: pixels 0, 1 full, pixel 2 half.
  ASSERT_TRUE(m.fill({square(-5, 0, 2.5F, 4)}, kRed));
  auto c = img.canvas();
  raster::paint(m, c);
  for (std::size_t y = 0; y < 4; ++y) {
    EXPECT_EQ(img.at(0, y)[0], 255);
    EXPECT_EQ(img.at(0, y)[3], 255);
    EXPECT_EQ(img.at(1, y)[0], 255);
    // Half of 255 rounds to 128. Red drops together with alpha, so the colour is stored already
    // multiplied by its coverage.
    EXPECT_EQ(img.at(2, y)[0], 128);
    EXPECT_EQ(img.at(2, y)[3], 128);
    EXPECT_EQ(img.at(3, y)[3], 0);
  }
}

TEST(MarkRaster, StrokeDiscAndStripOrigin) {
  Image img(40, 40, 3);
  Marks m;
  ASSERT_TRUE(m.stroke({{20, 20}}, false, kRed, 10));  // a disc of diameter 10
  auto c = img.canvas();
  raster::paint(m, c);
  EXPECT_EQ(img.at(20, 20)[1], 0);
  EXPECT_EQ(img.at(23, 20)[1], 0);
  // The disc reaches from 15 to 25 on both axes, so pixel 26 lies wholly outside.
  EXPECT_EQ(img.at(26, 20)[1], 255);
  EXPECT_EQ(img.at(20, 13)[1], 255);
  // The same disc drawn into two half-height strips matches the whole canvas.
  Image top(40, 20, 3), bottom(40, 20, 3);
  auto ct = top.canvas(1, 0);
  // Row 0 of this strip is row 20 of the whole picture, which cuts the disc through its centre.
  auto cb = bottom.canvas(1, 20);
  raster::paint(m, ct);
  raster::paint(m, cb);
  EXPECT_TRUE(std::equal(top.px.begin(), top.px.end(), img.px.begin()));
  EXPECT_TRUE(std::equal(bottom.px.begin(), bottom.px.end(), img.px.begin() + 40 * 20 * 3));
  // A closed stroke of a square paints its closing side too.
  Image sq(40, 40, 3);
  Marks s;
  ASSERT_TRUE(s.stroke(square(5, 5, 35, 35), true, kRed, 2));
  auto cs = sq.canvas();
  raster::paint(s, cs);
  // The closing side runs along x = 5 and is 2 wide, covering x from 4 to 6 and so all of pixel 5.
  EXPECT_EQ(sq.at(5, 20)[1], 0);
  EXPECT_EQ(sq.at(20, 20)[1], 255);
}

}  // namespace marks_test
