#include <gtest/gtest.h>

#include <cmath>

#include "vornet-view/measure/session.hpp"
#include "vornet-view/measure/snap.hpp"

namespace measure_session_test {

using namespace vornet::view::measure;

namespace {
const SheetGeometry kGeo = *SheetGeometry::make(1000, 1000, 1.0, 1.0);  // 1 mm pixels

struct Fixture {
  Session session;
  std::optional<std::string> apply(const MeasureEdit& e) { return session.apply(7, kGeo, e); }
  SheetMeasurements& sheet() { return session.sheets.at(7); }
  void draw(std::initializer_list<RasterPoint> pts, bool close) {
    for (auto p : pts) EXPECT_FALSE(apply(edit::AddPoint{p}));
    EXPECT_FALSE(close ? apply(edit::Close{}) : apply(edit::Finish{}));
  }
};
}  // namespace

TEST(MeasureSession, DrawingAndLimits) {
  Fixture f;
  EXPECT_EQ(f.apply(edit::AddPoint{{1000, 5}}), "Measurement point is outside the drawing");
  EXPECT_TRUE(f.session.sheets.empty());  // empty records vanish even after a failure
  EXPECT_FALSE(f.apply(edit::AddPoint{{1, 1}}));
  EXPECT_FALSE(f.apply(edit::AddPoint{{1, 1}}));  // same as last point: ignored
  EXPECT_EQ(f.sheet().unfinished->points.size(), 1U);
  EXPECT_FALSE(f.apply(edit::Finish{}));  // one point: discarded silently
  EXPECT_TRUE(f.session.sheets.empty());

  f.draw({{1, 1}, {10, 1}}, true);  // Close with 2 points finishes open
  ASSERT_EQ(f.sheet().measurements.size(), 1U);
  EXPECT_FALSE(f.sheet().measurements[0].closed);

  for (std::size_t i = 1; i < kMaxMeasurements; ++i) f.sheet().measurements.push_back(f.sheet().measurements[0]);
  EXPECT_EQ(f.apply(edit::AddPoint{{2, 2}}), "A drawing keeps at most 256 measurements; delete one first");

  Fixture g;
  for (std::uint32_t i = 0; i < kMaxPoints; ++i) ASSERT_FALSE(g.apply(edit::AddPoint{{i % 1000, i / 1000}}));
  EXPECT_EQ(g.apply(edit::AddPoint{{500, 500}}), "A measurement has at most 1024 points; finish it first");
  EXPECT_FALSE(g.apply(edit::Finish{}));
  EXPECT_EQ(g.apply(edit::InsertPoint{0, 0, {900, 900}}), "A measurement has at most 1024 points");
}

TEST(MeasureSession, FinishFailureKeepsUnfinishedOpen) {
  Fixture f;
  f.draw({{1, 1}, {10, 1}}, false);
  f.sheet().measurements.resize(kMaxMeasurements, f.sheet().measurements[0]);
  f.sheet().unfinished = Measurement{{{1, 1}, {5, 5}, {1, 9}}, false};
  EXPECT_FALSE(f.apply(edit::Mode{true}));
  EXPECT_EQ(f.apply(edit::Close{}), "A drawing keeps at most 256 measurements; delete one first");
  ASSERT_TRUE(f.sheet().unfinished);
  EXPECT_FALSE(f.sheet().unfinished->closed);
  EXPECT_TRUE(f.apply(edit::Mode{false}));
  EXPECT_TRUE(f.session.active);  // kept on while finishing fails
}

TEST(MeasureSession, EditingPoints) {
  Fixture f;
  f.draw({{0, 0}, {100, 0}, {100, 100}}, true);
  EXPECT_EQ(f.apply(edit::SelectPoint{0, 3}), "Unknown measurement or point");
  EXPECT_FALSE(f.apply(edit::SelectPoint{0, 2}));
  // First and last are neighbours in a closed outline.
  EXPECT_EQ(f.apply(edit::MovePoint{0, 0, {100, 100}}), "A point cannot join its neighbour");
  EXPECT_EQ(f.apply(edit::MovePoint{0, 0, {2000, 0}}), "Measurement point is outside the drawing");
  // Insert on the closing side; the selected later point shifts.
  EXPECT_FALSE(f.apply(edit::InsertPoint{0, 2, {50, 50}}));
  EXPECT_EQ(f.sheet().measurements[0].points.size(), 4U);
  EXPECT_EQ(f.sheet().measurements[0].points[3], (RasterPoint{50, 50}));
  EXPECT_EQ(f.sheet().selection, (Selection{0, 2}));
  EXPECT_EQ(f.apply(edit::InsertPoint{0, 0, {0, 0}}), "A point cannot join its neighbour");
  EXPECT_EQ(f.apply(edit::InsertPoint{0, 4, {1, 1}}), "Unknown measurement or point");
  // Remove down to an open two-point measurement.
  EXPECT_FALSE(f.apply(edit::RemovePoint{0, 3}));
  EXPECT_FALSE(f.apply(edit::RemovePoint{0, 0}));
  EXPECT_EQ(f.sheet().selection, (Selection{0, 1}));
  EXPECT_FALSE(f.sheet().measurements[0].closed);
  EXPECT_EQ(f.apply(edit::RemovePoint{0, 0}), "A measurement keeps at least two points");
  // Open polyline: no closing side, ends are not neighbours.
  EXPECT_EQ(f.apply(edit::InsertPoint{0, 1, {3, 3}}), "Unknown measurement or point");

  f.draw({{500, 500}, {600, 500}}, false);
  EXPECT_FALSE(f.apply(edit::Select{1}));
  EXPECT_FALSE(f.apply(edit::Delete{5}));
  EXPECT_EQ(f.sheet().selection, (Selection{1, std::nullopt}));
  EXPECT_FALSE(f.apply(edit::Delete{0}));
  EXPECT_EQ(f.sheet().selection, (Selection{0, std::nullopt}));
  EXPECT_FALSE(f.apply(edit::Select{9}));
  EXPECT_FALSE(f.sheet().selection);
}

TEST(MeasureSession, Dragging) {
  Fixture f;
  f.draw({{0, 0}, {100, 0}, {100, 100}}, true);
  const auto original = f.sheet().measurements[0];
  // Dragging a point onto its neighbour stays put silently.
  EXPECT_FALSE(f.apply(edit::BeginDrag{HandleKind::Point, 0, 0, {5, 5}}));
  EXPECT_EQ(f.sheet().drag_anchor(), (RasterPoint{100, 100}));  // first of a ring: last point
  EXPECT_FALSE(f.apply(edit::DragTo{{100, 0}}));
  EXPECT_EQ(f.sheet().measurements[0].points[0], (RasterPoint{5, 5}));
  EXPECT_FALSE(f.apply(edit::CancelDrag{}));
  EXPECT_EQ(f.sheet().measurements[0], original);
  EXPECT_EQ(f.sheet().selection, (Selection{0, 0}));

  // Drag an inserted midpoint, then cancel: the new point goes away.
  EXPECT_FALSE(f.apply(edit::BeginDrag{HandleKind::Side, 1, 0, {100, 50}}));
  EXPECT_EQ(f.sheet().measurements[0].points.size(), 4U);
  EXPECT_FALSE(f.apply(edit::SetScale{Scale{Scale::Drawing{50}}}));  // keeps the drag
  EXPECT_FALSE(f.apply(edit::DragTo{{120, 50}}));
  EXPECT_FALSE(f.apply(edit::CancelDrag{}));
  EXPECT_EQ(f.sheet().measurements[0], original);
  EXPECT_EQ(f.sheet().selection, (Selection{0, std::nullopt}));

  // Any other edit ends the drag keeping the moved point.
  EXPECT_FALSE(f.apply(edit::BeginDrag{HandleKind::Point, 1, 0, {110, 0}}));
  EXPECT_FALSE(f.apply(edit::Select{0}));
  EXPECT_FALSE(f.sheet().drag);
  EXPECT_EQ(f.sheet().measurements[0].points[1], (RasterPoint{110, 0}));
  EXPECT_EQ(f.apply(edit::BeginDrag{HandleKind::Point, 9, 0, {1, 1}}), "Unknown measurement or point");
}

TEST(MeasureSession, HitAndHandle) {
  Fixture f;
  f.draw({{0, 0}, {100, 0}}, false);
  f.draw({{0, 10}, {100, 10}}, false);
  // Equal distances: the later measurement wins.
  EXPECT_EQ(f.sheet().hit({50.5F, 5.5F}, 6), 1U);
  EXPECT_EQ(f.sheet().hit({50.5F, 1.5F}, 6), 0U);
  EXPECT_FALSE(f.sheet().hit({50.5F, 50.5F}, 6));
  EXPECT_FALSE(f.sheet().hit({std::nanf(""), 1}, 6));
  f.apply(edit::Select{0});
  EXPECT_EQ(f.sheet().hit({50.5F, 5.5F}, 6), 0U);  // selection first
  EXPECT_EQ(f.sheet().handle({50.5F, 2}, 4, false), (Handle{0, HandleKind::Side, 0}));
  EXPECT_EQ(f.sheet().handle({99, 1}, 4, false), (Handle{0, HandleKind::Point, 1}));
  EXPECT_FALSE(f.sheet().handle({0.5F, 10.5F}, 4, false));
  f.apply(edit::Select{std::nullopt});
  EXPECT_EQ(f.sheet().handle({0.5F, 5.5F}, 6, true), (Handle{1, HandleKind::Point, 0}));
}

TEST(MeasureSession, Calibration) {
  Fixture f;
  EXPECT_EQ(f.apply(edit::Calibrate{5}), "Pick both ends of the known length first");
  EXPECT_FALSE(f.apply(edit::StartCalibration{}));
  EXPECT_TRUE(f.session.active);
  EXPECT_FALSE(f.apply(edit::AddPoint{{0, 0}}));
  EXPECT_FALSE(f.apply(edit::AddPoint{{100, 0}}));  // 0.1 m of paper
  EXPECT_FALSE(f.apply(edit::AddPoint{{200, 0}}));  // third point ignored
  EXPECT_EQ(f.sheet().calibration_points()->size(), 2U);
  EXPECT_NEAR(*f.sheet().calibration_paper_length(kGeo), 0.1, 1e-12);
  EXPECT_EQ(f.apply(edit::Calibrate{0.05}), "The length gives a scale outside 1:1 to 1:1,000,000");
  EXPECT_FALSE(f.apply(edit::Calibrate{123.456}));  // ratio 1234.56
  EXPECT_FALSE(f.sheet().calibrating);
  EXPECT_EQ(f.sheet().custom, 1235);
  EXPECT_EQ(f.sheet().calibrated, 123.456);
  EXPECT_EQ(f.sheet().scale->factor(), 1235);
  // Same custom value keeps the calibration; another clears it.
  EXPECT_FALSE(f.apply(edit::SetScale{Scale{Scale::Custom{*FreeScale::make(1235)}}}));
  EXPECT_EQ(f.sheet().calibrated, 123.456);
  EXPECT_FALSE(f.apply(edit::SetScale{Scale{Scale::Custom{*FreeScale::make(200)}}}));
  EXPECT_FALSE(f.sheet().calibrated);

  // Clear while calibrating keeps calibrating.
  EXPECT_FALSE(f.apply(edit::StartCalibration{}));
  EXPECT_FALSE(f.apply(edit::AddPoint{{0, 0}}));
  EXPECT_FALSE(f.apply(edit::Clear{}));
  EXPECT_TRUE(f.sheet().calibrating);
  EXPECT_TRUE(f.sheet().calibration_points()->empty());
  EXPECT_FALSE(f.apply(edit::AddPoint{{0, 0}}));
  EXPECT_FALSE(f.apply(edit::AddPoint{{10, 0}}));
  EXPECT_FALSE(f.apply(edit::Calibrate{0.0123456 * 10}));  // ratio 12.3456 → 12.35
  EXPECT_EQ(f.sheet().custom, 12.35);
}

TEST(MeasureSession, Leave) {
  Session s;
  EXPECT_FALSE(s.apply(1, kGeo, edit::AddPoint{{1, 1}}));
  EXPECT_FALSE(s.apply(2, kGeo, edit::SetScale{Scale{Scale::Drawing{100}}}));
  EXPECT_FALSE(s.apply(2, kGeo, edit::AddPoint{{1, 1}}));
  s.leave();
  EXPECT_FALSE(s.sheets.contains(1));
  ASSERT_TRUE(s.sheets.contains(2));
  EXPECT_FALSE(s.sheets.at(2).unfinished);
}

TEST(MeasureSnap, AngleSteps) {
  const auto geo = *SheetGeometry::make(100, 100, 0.1, 0.1);
  auto none = [] { return Candidates{[] { return std::optional<RasterPoint>{}; }, false, std::nullopt}; };
  SnapRequest r{geo, {15.4F, 10.6F}, 2, true, false};
  EXPECT_EQ(snap::aim(r, RasterPoint{10, 10}, none()), (Aim{AngleAim{0, {15, 10}}}));
  r.pointer = {14.9F, 5.2F};
  EXPECT_EQ(snap::aim(r, RasterPoint{10, 10}, none()), (Aim{AngleAim{45, {15, 5}}}));
  r.pointer = {10.5F, 10.5F};  // on the anchor centre: one step in direction 0
  EXPECT_EQ(snap::aim(r, RasterPoint{10, 10}, none()), (Aim{AngleAim{0, {11, 10}}}));
  r.pointer = {-5, 10.5F};  // off the raster: the step still answers
  EXPECT_EQ(snap::aim(r, RasterPoint{10, 10}, none()), (Aim{AngleAim{180, {0, 10}}}));
  // Anchor in the last column, direction 0: no step, free pixel.
  r.pointer = {99.9F, 50.5F};
  EXPECT_EQ(snap::aim(r, RasterPoint{99, 50}, none()), (Aim{PointAim{{99, 50}, SnapKind::Free}}));
  r.pointer = {120, 50.5F};
  EXPECT_FALSE(snap::aim(r, RasterPoint{99, 50}, none()));
}

TEST(MeasureSnap, SnapsThroughTheSheet) {
  Fixture f;
  f.draw({{0, 0}, {100, 0}}, false);
  f.draw({{200, 0}, {300, 0}}, false);
  f.apply(edit::AddPoint{{500, 500}});
  f.apply(edit::AddPoint{{600, 500}});
  // First point of a 2-point unfinished measurement: Point, not First.
  EXPECT_EQ(aim_next(f.sheet(), kGeo, {501, 501}, false, false, 3), (Aim{PointAim{{500, 500}, SnapKind::Point}}));
  // Exact wins over a point in reach.
  EXPECT_EQ(aim_next(f.sheet(), kGeo, {501, 501}, false, true, 3), (Aim{PointAim{{501, 501}, SnapKind::Free}}));
  // The last point is never a candidate.
  EXPECT_EQ(aim_next(f.sheet(), kGeo, {601, 501}, false, false, 3), (Aim{PointAim{{601, 501}, SnapKind::Free}}));
  f.apply(edit::AddPoint{{600, 600}});
  EXPECT_EQ(aim_next(f.sheet(), kGeo, {501, 501}, false, false, 3), (Aim{PointAim{{500, 500}, SnapKind::First}}));
  // Equal distances: the earlier measurement wins.
  EXPECT_EQ(aim_next(f.sheet(), kGeo, {150.5F, 0.5F}, false, false, 60), (Aim{PointAim{{100, 0}, SnapKind::Point}}));
  // Held to a step from the last point: straight up, whole pixels from its centre.
  EXPECT_EQ(aim_next(f.sheet(), kGeo, {600.5F, 520}, true, false, 3), (Aim{AngleAim{90, {600, 519}}}));

  // A drag never snaps to its own neighbours, but does to other measurements.
  f.apply(edit::Finish{});
  EXPECT_FALSE(f.apply(edit::BeginDrag{HandleKind::Point, 1, 0, {90, 0}}));
  EXPECT_EQ(drag_aim(f.sheet(), kGeo, {1, 1}, false, false, 3), (Aim{PointAim{{1, 1}, SnapKind::Free}}));
  EXPECT_EQ(drag_aim(f.sheet(), kGeo, {201, 1}, false, false, 3), (Aim{PointAim{{200, 0}, SnapKind::Point}}));
}

TEST(MeasureSnap, Precision) {
  const auto geo = *SheetGeometry::make(100, 100, 0.1, 0.1);
  Precision p;
  EXPECT_EQ(p.aim({3, 4}).x, 3);
  p.track({{10, 10}, {50, 50}, 2}, geo, true);
  EXPECT_EQ(p.mode(), Precision::Mode::Pointer);
  p.track({{26, 10}, {0, 0}, 2}, geo, true);
  EXPECT_DOUBLE_EQ(p.aim_x(), 51);  // 16 points × 0.125 / 2
  p.placed();
  EXPECT_EQ(p.mode(), Precision::Mode::Pointer);
  p.track({{26, 10}, {0, 0}, 2}, geo, false);  // modifier released
  EXPECT_EQ(p.mode(), Precision::Mode::Inactive);

  p.nudge({3, 3}, {0, 0}, -10, 0, geo);
  EXPECT_EQ(p.mode(), Precision::Mode::Keys);
  EXPECT_EQ(p.aim_x(), 0);
  p.nudge({3, 3}, {0, 0}, 500, 0, geo);
  EXPECT_EQ(p.aim_x(), 99.5);
  p.track({{2, 2}, {0, 0}, 1}, geo, false);  // within 3 points: stays
  EXPECT_EQ(p.mode(), Precision::Mode::Keys);
  p.track({{10, 10}, {0, 0}, 1}, geo, false);
  EXPECT_EQ(p.mode(), Precision::Mode::Inactive);
  p.nudge({3, 3}, {0, 0}, 1, 1, geo);
  p.track({{0, 0}, {0, 0}, 0}, geo, true);  // zoom 0 ends it
  EXPECT_EQ(p.mode(), Precision::Mode::Inactive);
}

}  // namespace measure_session_test
