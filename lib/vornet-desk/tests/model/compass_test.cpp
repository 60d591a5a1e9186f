// The viewing compass: heading text, docks, the menu and dragging to a dock.
#include <vornet-desk/model/compass.hpp>

#include "model/model_rig.hpp"

namespace {

namespace compass = vornet::ui::compass;
using compass::CompassDock;
using compass::CompassStyle;
using model_test::Rig;
namespace cmd = model_test::cmd;


// Bearings round to whole degrees with halves going up (180.5 gives 181), and 360 wraps to 000, so
// 359.6 reads "000° N". Sectors are 45 degrees wide and centred on their direction. A bearing on a
// boundary belongs to the next sector clockwise: 22.4 is still N and 22.5 is NE, 337.4 is NW and
// 337.5 is N.
TEST(CompassText, DegreesAndSectors) {
  struct Case {
    double bearing;
    std::string text;
  };
  Rig rig({}, true);
  for (const auto& c : {Case{359.6, "000\u00b0 N"}, Case{45, "045\u00b0 NE"}, Case{337.5, "338\u00b0 N"},
                        Case{337.4, "337\u00b0 NW"}, Case{180.5, "181\u00b0 S"}, Case{22.4, "022\u00b0 N"},
                        Case{22.5, "023\u00b0 NE"}, Case{270, "270\u00b0 W"}})
    EXPECT_EQ(compass::caption(rig.h.ctx(), c.bearing), c.text) << c.bearing;
  EXPECT_EQ(compass::caption(rig.h.ctx(), std::nullopt), "\u2014");
}

TEST(CompassPlacement, DocksPromptAndNearest) {
  const gui::Rect v{{100, 100}, {900, 700}};
  const gui::Vec2 size{72, 100};
  // The margins differ by dock. Lower right keeps 24 from the right edge (900 - 24 - 72 = 804) but
  // 108 from the bottom (700 - 108 - 100 = 492). Upper right keeps 80 from the right (748) and 24
  // from the top (124).
  EXPECT_EQ(compass::docked(CompassDock::LowerRight, v, size, {}).min, (gui::Vec2{804, 492}));
  EXPECT_EQ(compass::docked(CompassDock::UpperRight, v, size, {}).min, (gui::Vec2{748, 124}));
  // A prompt reaching down to 200 pushes the compass to 8 below it, at 208. One ending at 110
  // would ask only for 118, so the usual top of 124 stands.
  EXPECT_EQ(compass::docked(CompassDock::UpperLeft, v, size, gui::Rect{{120, 110}, {300, 200}}).min,
            (gui::Vec2{124, 208}));
  EXPECT_EQ(compass::docked(CompassDock::UpperLeft, v, size, gui::Rect{{120, 100}, {300, 110}}).min,
            (gui::Vec2{124, 124}));
  // The view's centre is (500, 400). The exact centre counts as right and lower, so a tie lands on
  // LowerRight.
  EXPECT_EQ(compass::nearest(v, {501, 399}), CompassDock::UpperRight);
  EXPECT_EQ(compass::nearest(v, {500, 400}), CompassDock::LowerRight);
  EXPECT_EQ(compass::nearest(v, {499, 401}), CompassDock::LowerLeft);
  EXPECT_EQ(compass::nearest(v, {120, 120}), CompassDock::UpperLeft);
  EXPECT_EQ(compass::rounded_outline(v, 16).size(), 29u);
}

TEST(Compass, AbsentWithoutNorth) {
  Rig rig;
  EXPECT_EQ(rig.h.node("Viewing compass \u2014"), nullptr);
  for (const auto& n : rig.h.output().access.nodes) EXPECT_EQ(n.info.label.rfind("Viewing compass", 0), std::string::npos);
}

// Searches by prefix because the rest of the label is the heading, which changes with the camera.
// The result points into the harness's output, so look it up again after running frames, as the
// drag test does.
const gui::AccessNode* compass_node(const Rig& rig) {
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.label.rfind("Viewing compass ", 0) == 0) return &n;
  return nullptr;
}

TEST(Compass, ReadsTheHeadingAndDragsToADock) {
  Rig rig({}, true);
  const auto* node = compass_node(rig);
  ASSERT_NE(node, nullptr);
  auto bearing = rig.app().compass_bearing();
  ASSERT_TRUE(bearing);
  EXPECT_EQ(node->info.label, "Viewing compass " + compass::caption(rig.h.ctx(), bearing));
  const gui::Rect v = rig.view();
  EXPECT_NEAR(node->bounds.max.x, v.max.x - 24, 1);
  const gui::Vec2 from = node->bounds.center();
  rig.h.press(from);
  rig.h.step();
  rig.h.move_to(from - gui::Vec2{20, 20});
  rig.h.step();
  rig.h.move_to(gui::Vec2{v.min.x + 100, v.min.y + 100});
  rig.h.step();
  rig.h.step();
  rig.h.release(gui::Vec2{v.min.x + 100, v.min.y + 100});
  rig.settle();
  // The whole gesture sends one dock command; the positions passed on the way send none.
  auto docks = rig.sent<cmd::SetCompassDock>();
  ASSERT_EQ(docks.size(), 1u);
  EXPECT_EQ(docks[0].dock, CompassDock::UpperLeft);
  node = compass_node(rig);
  ASSERT_NE(node, nullptr);
  EXPECT_NEAR(node->bounds.min.x, v.min.x + 24, 1);
}

TEST(Compass, MenuChangesStyleAndOffersResetAwayFromHome) {
  Rig rig({}, true);
  // Finds the compass afresh on each call, since its place and label change between the two
  // openings. A failed assertion leaves only this lambda, so callers check for a menu entry
  // afterwards.
  auto open_menu = [&] {
    const auto* node = compass_node(rig);
    ASSERT_NE(node, nullptr);
    rig.h.push(gui::ev::PointerButton{node->bounds.center(), gui::PointerButton::Secondary, true, {}});
    rig.h.push(gui::ev::PointerButton{node->bounds.center(), gui::PointerButton::Secondary, false, {}});
    rig.settle();
  };
  open_menu();
  ASSERT_NE(rig.h.node("Heading strip"), nullptr);
  // The compass is still at its home dock, LowerRight, so there is nothing to reset.
  EXPECT_EQ(rig.h.node("Reset position"), nullptr);
  rig.h.click("Heading strip");
  rig.settle();
  ASSERT_EQ(rig.sent<cmd::SetCompassStyle>().size(), 1u);
  EXPECT_EQ(rig.app().state().settings.compass_style, CompassStyle::HeadingStrip);
  EXPECT_EQ(rig.h.node("Heading strip"), nullptr);
  rig.app().dispatch(cmd::SetCompassDock{CompassDock::LowerLeft});
  rig.settle();
  open_menu();
  ASSERT_NE(rig.h.node("Reset position"), nullptr);
  rig.h.click("Reset position");
  rig.settle();
  EXPECT_EQ(rig.app().state().settings.compass_dock, CompassDock::LowerRight);
}

}  // namespace
