// The plan canvas and its navigation and controls on the headless harness:
// wheel zoom about the pointer, arrow pans, the zoom readout, the compact
// "More" menu, and a steady sheet that asks for no repaint.
#include "sheet_rig.hpp"

#include <chrono>
#include <cmath>
#include <thread>

using sheet_test::SheetRig;
namespace cmd = sheet_test::cmd;

namespace {

TEST(PlanCanvas, WheelZoomsAboutThePointerAndArrowsPan) {
  SheetRig r;
  const auto before = r.placement();
  const gui::Vec2 pointer = before.origin + gui::Vec2{100, 80};
  const gui::Vec2 under = before.to_sheet(pointer);
  r.h.move_to(pointer);
  r.h.wheel({0, 50});
  r.settle();
  const auto after = r.placement();
  EXPECT_NEAR(after.scale() / before.scale(), std::exp(0.25f), 1e-3);
  // The sheet point under the pointer stays under it.
  const gui::Vec2 still = after.to_sheet(pointer);
  EXPECT_NEAR(still.x, under.x, 0.05);
  EXPECT_NEAR(still.y, under.y, 0.05);
  EXPECT_FALSE(r.app().state().sheet_view.fitted);

  // One wheel burst of 5000 points zooms by e^5 at most.
  const float zoom = r.app().state().sheet_view.zoom;
  r.h.wheel({0, 5000});
  r.settle();
  EXPECT_LE(r.app().state().sheet_view.zoom, std::min(zoom * std::exp(5.0f), 8.0f) + 1e-3f);

  r.focus_canvas();
  const auto held = r.placement();
  r.h.key(gui::Key::ArrowLeft);
  r.settle();
  EXPECT_NEAR(r.placement().origin.x - held.origin.x, 64, 0.5);
  r.h.key(gui::Key::ArrowUp);
  r.settle();
  EXPECT_NEAR(r.placement().origin.y - held.origin.y, 64, 0.5);
  // F fits the sheet again.
  r.h.key(gui::Key::F);
  r.settle();
  EXPECT_TRUE(r.app().state().sheet_view.fitted);
}

TEST(PlanCanvas, ShiftWheelPansAndCtrlPlusIsLeftAlone) {
  SheetRig r;
  r.focus_canvas();
  r.h.key(gui::Key::Num1);  // Pixel 1:1, so a pan is not clamped away
  r.settle();
  const auto before = r.placement();
  r.h.move_to(before.rect().center());
  r.h.push(gui::ev::Wheel{{0, 40}, {false, false, true, false}});
  r.settle();
  const auto after = r.placement();
  EXPECT_FLOAT_EQ(after.scale(), before.scale());
  EXPECT_NE(after.origin.y, before.origin.y);
  const float zoom = r.app().state().sheet_view.zoom;
  r.h.key(gui::Key::Plus, {false, true, false, false});
  r.settle();
  EXPECT_FLOAT_EQ(r.app().state().sheet_view.zoom, zoom);
  r.h.key(gui::Key::Plus);
  r.settle();
  EXPECT_GT(r.app().state().sheet_view.zoom, zoom);
}

TEST(PlanControls, ReadoutAndCompactMenu) {
  SheetRig r({1200, 800});  // a window 1200 points wide: compact
  const auto at = r.placement();
  const std::string fitted = vornet::ui::canvas::pixel_zoom_label(at.scale() * 100);
  EXPECT_NE(r.node(fitted), nullptr) << fitted;
  EXPECT_EQ(r.node("Pixel 1:1"), nullptr);  // behind "More"
  r.h.click("More");
  r.settle();
  r.h.click("Pixel 1:1");
  r.settle();
  EXPECT_NE(r.node("100% px"), nullptr);
  EXPECT_FALSE(r.app().state().sheet_view.fitted);
  r.h.click("Fit");
  r.settle();
  EXPECT_TRUE(r.app().state().sheet_view.fitted);
}

TEST(PlanControls, WideCanvasShowsEveryControl) {
  SheetRig r({1700, 900}, false);
  EXPECT_NE(r.node("Pixel 1:1"), nullptr);
  EXPECT_NE(r.node("Previous sheet"), nullptr);
  EXPECT_EQ(r.node("More"), nullptr);
  const auto& next = r.h.get("Next sheet");
  EXPECT_TRUE(next.info.enabled);
  EXPECT_FALSE(r.h.get("Previous sheet").info.enabled);
  r.h.click("Next sheet");
  r.settle();
  EXPECT_EQ(r.count<cmd::ShowAdjacentSheet>(), 1);
}

// The window's width decides first: a window up to 1200 points wide is
// compact; a wider one is compact only while the canvas beside the browser is
// narrower than 720 points.
TEST(PlanControls, CompactFollowsTheWindowWidthAndTheCanvas) {
  struct Case {
    gui::Vec2 window;
    bool browser;
    bool compact;
  };
  const Case cases[] = {
      {{1200, 800}, true, true},
      {{1201, 800}, true, false},
      {{1280, 800}, true, false},
      {{1000, 800}, false, true},
      {{1700, 900}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.x << " wide, browser " << c.browser);
    SheetRig r(c.window, c.browser);
    const float canvas = r.placement().canvas.width();
    ASSERT_TRUE(c.compact || canvas >= 720) << canvas;
    EXPECT_EQ(r.node("More") != nullptr, c.compact);
    EXPECT_EQ(r.node("Pixel 1:1") != nullptr, !c.compact);
    EXPECT_EQ(r.node("Previous sheet") != nullptr, !c.compact);
  }
}

TEST(PixelZoomLabel, DropsATrailingZero) {
  EXPECT_EQ(vornet::ui::canvas::pixel_zoom_label(100), "100% px");
  EXPECT_EQ(vornet::ui::canvas::pixel_zoom_label(12.5f), "12.5% px");
  EXPECT_EQ(vornet::ui::canvas::pixel_zoom_label(37.46f), "37.5% px");
}

TEST(PlanCanvas, SteadySheetAsksForNoRepaint) {
  SheetRig r;
  // The browser's thumbnails come from a worker and rightly keep the desk
  // polling until they are in; a steady sheet is one whose thumbnails are.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (r.app().browser_thumbnails_pending() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.settle();
  }
  ASSERT_FALSE(r.app().browser_thumbnails_pending());
  const int before = r.sheets.updates;
  r.h.step();
  std::string causes;
  for (const auto& c : r.h.output().repaint_causes) causes += c + "; ";
  EXPECT_TRUE(std::isinf(r.h.output().repaint_after)) << causes;
  EXPECT_GT(r.sheets.updates, before);  // the presenter is told the placement every frame
}

}  // namespace
