// The measuring tool through the desk: the panel's width, calibrating from a
// known length and measuring a known dimension, the refusal line, the
// magnifier cycle and the Escape order.
#include "sheet_rig.hpp"

#include <vornet-desk/measure/labels.hpp>

using sheet_test::SheetRig;
namespace cmd = sheet_test::cmd;
namespace vm = sheet_test::vm;

namespace {

void measure_on(SheetRig& r) {
  r.focus_canvas();
  r.h.key(gui::Key::M);
  r.settle();
  ASSERT_TRUE(r.app().state().sheet_tools.measuring.active);
}

TEST(MeasurePanel, WidthFollowsTheCanvas) {
  // Content width W (browser hidden): clamp(W - 48, 160, 500).
  const std::pair<float, float> cases[] = {{150, 160}, {400, 352}, {1000, 500}};
  for (auto [width, expected] : cases) {
    SheetRig r({width, 700}, false);
    r.app().dispatch(cmd::Measure{vm::edit::Mode{true}});
    r.settle();
    auto area = r.h.ctx().area_rect(gui::Id::from("measure-panel"));
    ASSERT_TRUE(area) << width;
    EXPECT_NEAR(area->width(), expected, 0.5) << width << " " << r.desk->content_area().width();
  }
}

TEST(MeasureTool, CalibrateThenMeasureAKnownDimension) {
  SheetRig r;
  r.set_unit(vornet::app::settings::MeasurementUnit::AutoMetric);
  measure_on(r);
  r.app().dispatch(cmd::Measure{vm::edit::StartCalibration{}});
  r.settle();
  EXPECT_NE(r.node("Calibrate from a length"), nullptr);
  // 100 raster pixels at 100 dpi: 25.4 mm on paper, said to be 2.54 m.
  r.click_pixel(100, 300);
  r.click_pixel(200, 300);
  ASSERT_NE(r.node("Enter the real distance between the two points."), nullptr);
  r.h.type("2.54");
  r.settle();
  EXPECT_NE(r.node("2.5 cm on paper · sets Custom to 1:100"), nullptr);
  r.h.click("Apply");
  r.settle();
  const vm::Scale scale = vornet::app::application::measurement_scale(r.app());
  ASSERT_TRUE(std::holds_alternative<vm::Scale::Custom>(scale.kind));
  EXPECT_DOUBLE_EQ(scale.factor(), 100);
  EXPECT_NE(r.node("Calibrated from 2.54 m"), nullptr);

  // A 300-pixel line is 7.62 m at the calibrated scale.
  r.click_pixel(150, 350);
  r.click_pixel(450, 350);
  const auto* sheet = vornet::app::application::measurements(r.app());
  ASSERT_TRUE(sheet && sheet->unfinished);
  ASSERT_EQ(sheet->unfinished->points.size(), 2u);
  auto target = vornet::app::application::measurement_target(r.app());
  ASSERT_TRUE(target);
  const double metres = sheet->unfinished->metrics(target->geometry, scale).total;
  EXPECT_NEAR(metres, 7.62, 7.62 * 0.005);
  EXPECT_NE(r.node("2 points · Σ 7.62 m"), nullptr);
  // A double-click finishes the outline instead of zooming.
  const float zoom = r.app().state().sheet_view.zoom;
  r.h.key(gui::Key::Escape);
  r.settle();
  EXPECT_EQ(vornet::app::application::measurements(r.app())->measurements.size(), 1u);
  EXPECT_EQ(r.app().state().sheet_view.zoom, zoom);
  // The finished measurement's labels are kept for the pointer.
  EXPECT_FALSE(r.desk->widgets().measure.label_rects.empty());
}

TEST(MeasureTool, ShowsTheRefusalInItsOwnWords) {
  SheetRig r;
  measure_on(r);
  r.app().dispatch(cmd::Measure{vm::edit::AddPoint{{100000, 5}}});
  r.settle();
  EXPECT_NE(r.node("Measurement point is outside the drawing"), nullptr);
  EXPECT_EQ(r.node("Measurement limit reached. Finish or delete a measurement first."), nullptr);
  r.click_pixel(300, 350);  // an accepted step clears the line
  EXPECT_EQ(r.node("Measurement point is outside the drawing"), nullptr);
}

TEST(MeasureTool, KeysCycleTheMagnifierAndEscapeUnwinds) {
  SheetRig r;
  measure_on(r);
  using M = vornet::app::settings::MeasurementMagnifier;
  const M cycle[] = {M::AtPointer, M::Off, M::BesidePointer};
  for (M expected : cycle) {
    r.h.key(gui::Key::L);
    r.settle();
    EXPECT_EQ(r.app().state().settings.measurement_magnifier, expected);
  }
  r.click_pixel(50, 300);
  r.click_pixel(150, 300);
  r.click_pixel(150, 380);
  r.h.key(gui::Key::Backspace);  // undoes the last point
  r.settle();
  EXPECT_EQ(vornet::app::application::measurements(r.app())->unfinished->points.size(), 2u);
  r.h.key(gui::Key::Escape);  // finishes
  r.settle();
  r.app().dispatch(cmd::Measure{vm::edit::SelectPoint{0, 1}});
  r.settle();
  EXPECT_NE(r.node("Point 2 of 2 · 1 segment"), nullptr);
  EXPECT_FALSE(r.h.get("Remove point").info.enabled);
  r.h.key(gui::Key::Delete);  // two points: nothing to remove
  r.settle();
  EXPECT_EQ(vornet::app::application::measurements(r.app())->measurements.at(0).points.size(), 2u);
  r.h.key(gui::Key::Escape);  // clears the point, keeps the measurement selected
  r.settle();
  EXPECT_NE(r.node("Measurement selected"), nullptr);
  r.h.key(gui::Key::Escape);  // clears the selection
  r.settle();
  EXPECT_TRUE(r.app().state().sheet_tools.measuring.active);
  r.h.key(gui::Key::Escape);  // ends measuring
  r.settle();
  EXPECT_FALSE(r.app().state().sheet_tools.measuring.active);
}

TEST(MeasureTool, ArrowsNudgeWhileMeasuring) {
  SheetRig r;
  measure_on(r);
  const auto at = r.placement();
  const gui::Vec2 p = at.pixel_centre({200, 340});
  r.h.move_to(p);
  r.settle();
  const auto origin = r.placement().origin;
  r.h.key(gui::Key::ArrowRight, {false, false, true, false});
  r.h.key(gui::Key::Enter);
  r.settle();
  EXPECT_EQ(r.placement().origin.x, origin.x);  // no pan
  const auto* sheet = vornet::app::application::measurements(r.app());
  ASSERT_TRUE(sheet && sheet->unfinished);
  EXPECT_EQ(sheet->unfinished->points.at(0), (vm::RasterPoint{210, 340}));
}

}  // namespace
