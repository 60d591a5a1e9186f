#include <gtest/gtest.h>

#include <cmath>

#include "vornet-view/sheet/view.hpp"

using namespace vornet::view::sheet;

namespace {
ViewMetrics metrics(float cw, float ch, float vw = 1000, float vh = 800, float ppp = 1) {
  return ViewMetrics{{cw, ch}, {vw, vh}, ppp};
}
}  // namespace

TEST(SheetView, StepZoomLadder) {
  // Fit zoom 0.3: 968 points across a 3226.67-pixel sheet.
  const auto m = metrics(968.0F / 0.3F, 100);
  View v;
  EXPECT_NEAR(v.effective_zoom(m), 0.3F, 1e-5);
  v.step_zoom(true, m);
  EXPECT_FALSE(v.fitted);
  EXPECT_EQ(v.zoom, 1.0F / 3);
  v.step_zoom(false, m);
  EXPECT_EQ(v.zoom, 0.25F);

  View lowest{0.1F, {0, 0}, false};
  lowest.step_zoom(false, m);
  EXPECT_EQ(lowest.zoom, 0.1F);
  View highest{8, {0, 0}, false};
  highest.step_zoom(true, m);
  EXPECT_EQ(highest.zoom, 8.0F);
  // Every ladder step is reached from the one below.
  View climb{0.1F, {0, 0}, false};
  for (std::size_t i = 1; i < kZoomSteps.size(); ++i) {
    climb.step_zoom(true, m);
    EXPECT_EQ(climb.zoom, kZoomSteps[i]);
  }
}

TEST(SheetView, PanZoomAndConstrain) {
  const auto m = metrics(10'000, 800);
  View v;
  v.pan({1e-8F, -1e-8F}, m);
  EXPECT_TRUE(v.fitted);
  v.pan({1, 0}, m);
  EXPECT_FALSE(v.fitted);
  EXPECT_NEAR(v.zoom, m.fit_scale(), 1e-6);

  // At zoom 1 on a 1000-point viewport, panning stops with 256 points of sheet in view.
  View z{1, {0, 0}, false};
  z.pan({-1e7F, 0}, m);
  EXPECT_EQ(z.offset.x, (10'000.0F + 1000) / 2 - 256);

  // Wheel zoom out from 0.2 stops at the fit zoom when it is below 0.1, else at 0.1.
  const auto wide = metrics(1000.0F / 0.05F * 0.968F, 100);
  View a{0.2F, {0, 0}, false};
  for (int i = 0; i < 50; ++i) a.zoom_at({0, 0}, wide, 0.5F);
  EXPECT_NEAR(a.zoom, wide.fit_scale(), 1e-6);
  const auto narrow = metrics(1936, 100);  // fit 0.5
  View b{0.2F, {0, 0}, false};
  for (int i = 0; i < 50; ++i) b.zoom_at({0, 0}, narrow, 0.5F);
  EXPECT_EQ(b.zoom, 0.1F);

  // The point under the anchor stays there.
  View c{1, {0, 0}, false};
  c.zoom_at({100, 50}, metrics(100'000, 100'000), 2);
  EXPECT_EQ(c.zoom, 2.0F);
  EXPECT_NEAR(c.offset.x, 50, 1e-4);
  EXPECT_NEAR(c.offset.y, 25, 1e-4);
  View unchanged = c;
  c.zoom_at({0, 0}, metrics(0, 100), 2);
  c.zoom_at({NAN, 0}, metrics(100, 100), 2);
  EXPECT_EQ(c, unchanged);
}

TEST(SheetView, FramingAndValidity) {
  EXPECT_TRUE((View{8, {0, 0}, false}).valid());
  EXPECT_FALSE((View{8.000001F, {0, 0}, false}).valid());
  EXPECT_FALSE((View{0, {0, 0}, false}).valid());
  EXPECT_FALSE((View{1, {2e9F, 0}, false}).valid());

  const auto m = metrics(4000, 3000);
  const View f = View::framed({1000, 1000}, {2000, 1500}, m);
  EXPECT_FALSE(f.fitted);
  EXPECT_EQ(f.zoom, 1.0F);
  EXPECT_EQ(f.offset, (Vec2{-500, -250}));
  EXPECT_EQ(View::framed({10, 10}, {10, 20}, m), View{});
  EXPECT_EQ(View::framed({0, 0}, {NAN, 20}, m), View{});
}

TEST(SheetView, FrameSourceAndPaperPolygons) {
  // A region covering 95% of the page gives nothing.
  EXPECT_FALSE(frame_source({0, 0, 0.95, 1}, {1, 1}, {1000, 1000}));
  // Clipped to the paper first, then a 2% margin: [0, 0.5] x [0.5, 1] of a 1 x 1 paper.
  auto r = frame_source({-1, 0.5, 0.5, 2}, {1, 1}, {1000, 1000});
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->min.x, -10, 1e-3);
  EXPECT_NEAR(r->min.y, -10, 1e-3);
  EXPECT_NEAR(r->max.x, 510, 1e-3);
  EXPECT_NEAR(r->max.y, 510, 1e-3);
  EXPECT_FALSE(frame_source({0, 0, 0.1, NAN}, {1, 1}, {1000, 1000}));

  const paper::Mapping map{100, 100, 2, 1};
  const std::vector<paper::Point> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto poly = map.polygon(square);
  ASSERT_TRUE(poly);
  EXPECT_EQ(poly->points[0], (Vec2{0, 100}));  // y flips
  EXPECT_EQ(poly->bounds, (DisplayRect{{0, 0}, {100, 100}}));
  EXPECT_FALSE(map.polygon(std::vector<paper::Point>{{0, 0}, {1, 1}}));
  EXPECT_FALSE(map.polygon(std::vector<paper::Point>(65, paper::Point{0, 0})));
  EXPECT_FALSE(map.polygon(std::vector<paper::Point>{{0, 0}, {1, 1}, {2, 2}}));  // one line
  EXPECT_FALSE(map.polygon(std::vector<paper::Point>{{0, 0}, {1, 0}, {1e8, 1}}));
}
