// The 3D view's render size, pointer, wheel and keys, on the whole desk with
// a small room shown.
#include "model/model_rig.hpp"

#include <cmath>

namespace {

using model_test::Rig;
namespace cmd = model_test::cmd;
using vornet::view::Orbit;
using vornet::view::Pan;
using vornet::view::Zoom;

TEST(ModelRenderSize, RoundsScalesAndSaturates) {
  struct Case {
    gui::Vec2 points;
    float ppp, scale;
    std::uint32_t w, h;
  };
  // Size in points times pixels per point times scale, rounded: 50 * 1 * 0.75 = 37.5 gives 38, and
  // 801 * 2 * 0.5 stays 801. A side is at least 1, even for 0, -5 or 0.3, and at most 4294967295,
  // the largest value the type holds, where a plain conversion of 1e10 would overflow.
  for (auto c : {Case{{801, 601}, 2, 0.5f, 801, 601}, Case{{100, 50}, 1, 0.75f, 75, 38}, Case{{0, -5}, 2, 1, 1, 1},
                 Case{{1e10f, 3}, 1, 1, 4294967295u, 3}, Case{{0.3f, 0.2f}, 1, 1, 1, 1}}) {
    auto [w, h] = vornet::ui::model::render_size(c.points, c.ppp, c.scale);
    EXPECT_EQ(w, c.w) << c.points.x;
    EXPECT_EQ(h, c.h) << c.points.y;
  }
}

TEST(ModelView, FillsTheContentAreaAndReportsTheRenderSize) {
  Rig rig;
  gui::Rect v = rig.view();
  EXPECT_EQ(v, rig.desk->content_area());
  auto [w, h] = rig.desk->viewport_pixels();
  EXPECT_EQ(w, std::uint32_t(std::lround(v.width())));
  EXPECT_EQ(h, std::uint32_t(std::lround(v.height())));
}

TEST(ModelView, WithoutTheModelsFrameSaysPreparing) {
  Rig rig;
  rig.fake_renderer = false;
  // Turning the fake off only stops frame() from filling the record; the texture and scene of
  // earlier frames would stay without this.
  rig.services.model = {};
  // Single steps instead of settle(): the preparing view asks for the next frame at once, as the
  // delay of 0 below shows, so it would not come to rest.
  rig.h.step();
  rig.h.step();
  EXPECT_NE(rig.h.node("Preparing 3D view\u2026"), nullptr);
  EXPECT_EQ(rig.h.output().repaint_after, 0);
}

TEST(ModelKeys, ArrowsOrbitShiftArrowsPanAndLettersStep) {
  Rig rig;
  rig.focus_view();
  // Shift is the third flag.
  const gui::Modifiers shift{false, false, true, false};
  rig.h.key(gui::Key::ArrowLeft, shift);
  rig.h.step();
  ASSERT_EQ(rig.commands.size(), 1u);
  auto pans = rig.sent<cmd::NavigateModel>();
  ASSERT_EQ(pans.size(), 1u);
  const auto* pan = std::get_if<Pan>(&pans[0].action);
  ASSERT_NE(pan, nullptr);
  EXPECT_FLOAT_EQ(pan->x, 0.1f);
  rig.commands.clear();
  // Four keys in one frame must give four commands in the same order. Plus and Equals zoom alike,
  // so the plus sign needs no shift, and Minus undoes one of them: 1.25 * 0.8 = 1.
  rig.h.key(gui::Key::ArrowUp);
  rig.h.key(gui::Key::Plus);
  rig.h.key(gui::Key::Equals);
  rig.h.key(gui::Key::Minus);
  rig.h.step();
  auto steps = rig.sent<cmd::NavigateModel>();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_FLOAT_EQ(std::get<Orbit>(steps[0].action).pitch, 0.15f);
  EXPECT_FLOAT_EQ(std::get<Zoom>(steps[1].action).factor, 1.25f);
  EXPECT_FLOAT_EQ(std::get<Zoom>(steps[2].action).factor, 1.25f);
  EXPECT_FLOAT_EQ(std::get<Zoom>(steps[3].action).factor, 0.8f);
  const float aspect = rig.view().width() / rig.view().height();
  EXPECT_NEAR(steps[0].aspect, aspect, 0.01f);
  rig.commands.clear();
  rig.h.key(gui::Key::F);
  rig.h.key(gui::Key::R);
  rig.h.step();
  steps = rig.sent<cmd::NavigateModel>();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<vornet::view::Fit>(steps[0].action));
  EXPECT_TRUE(std::holds_alternative<vornet::view::Reset>(steps[1].action));
}

// The point is given in fractions of the view, so 0.5 and 0.5 are its centre. Unlike a click,
// Enter inspects here without the inspect panel being open.
TEST(ModelKeys, EnterInspectsTheCentre) {
  Rig rig;
  rig.focus_view();
  rig.h.key(gui::Key::Enter);
  rig.h.step();
  auto inspections = rig.sent<cmd::InspectModel>();
  ASSERT_EQ(inspections.size(), 1u);
  EXPECT_FLOAT_EQ(inspections[0].x, 0.5f);
  EXPECT_FLOAT_EQ(inspections[0].y, 0.5f);
}

TEST(ModelPointer, WheelZoomsShiftWheelPansAndDragOrbits) {
  Rig rig;
  const gui::Vec2 c = rig.view().center();
  // The pointer must rest over the view before the wheel turns; what the move itself sent is
  // dropped.
  rig.h.move_to(c);
  rig.settle();
  rig.commands.clear();
  rig.h.push(gui::ev::Wheel{{0, 200}, {}});
  rig.h.step();
  auto zooms = rig.sent<cmd::NavigateModel>();
  ASSERT_EQ(zooms.size(), 1u);
  // A wheel travel of 200 zooms by e, while the huge travel below gives e to the power of 5 and
  // not of 5000, so one event cannot throw the camera away.
  EXPECT_NEAR(std::get<Zoom>(zooms[0].action).factor, std::exp(1.0f), 1e-4);
  rig.commands.clear();
  rig.h.push(gui::ev::Wheel{{0, 1e6f}, {}});
  rig.h.step();
  EXPECT_NEAR(std::get<Zoom>(rig.sent<cmd::NavigateModel>().at(0).action).factor, std::exp(5.0f), 1e-2);
  rig.commands.clear();
  rig.h.push(gui::ev::Wheel{{0, 30}, {false, false, true, false}});
  rig.h.step();
  auto pans = rig.sent<cmd::NavigateModel>();
  ASSERT_EQ(pans.size(), 1u);
  // A pan is a share of the view's height: 30 units in a view 600 high would give 0.05.
  EXPECT_NEAR(std::get<Pan>(pans[0].action).y, 30 / rig.view().height(), 1e-5);
  rig.commands.clear();
  rig.h.push(gui::ev::Zoom{c, 1.5f});
  rig.h.step();
  EXPECT_NEAR(std::get<Zoom>(rig.sent<cmd::NavigateModel>().at(0).action).factor, 1.5f, 1e-5);
  rig.commands.clear();
  rig.h.press(c);
  rig.h.step();
  rig.h.move_to(c + gui::Vec2{50, 0});
  rig.h.step();
  rig.h.move_to(c + gui::Vec2{100, 0});
  rig.h.step();
  rig.h.release(c + gui::Vec2{100, 0});
  rig.settle();
  // How many orbit steps a drag is split into does not matter, so their yaw is added up. 100 units
  // at -0.008 give -0.8; the tolerance of 0.05 leaves room for about 6 units of travel that do not
  // turn the camera.
  float yaw = 0;
  for (const auto& n : rig.sent<cmd::NavigateModel>())
    if (const auto* o = std::get_if<Orbit>(&n.action)) yaw += o->yaw;
  EXPECT_NEAR(yaw, 100 * -0.008f, 0.05f);
}

TEST(ModelPointer, ClickInspectsOnlyUnderTheInspectPanel) {
  Rig rig;
  rig.focus_view();
  EXPECT_EQ(rig.count<cmd::InspectModel>(), 0);
  rig.app().dispatch(cmd::SetViewPanel{vornet::app::application::kInspectPanel});
  rig.settle();
  const gui::Rect v = rig.view();
  // A point off the centre, with different shares across and down, would show swapped or mirrored
  // axes.
  rig.h.click_at(v.min + gui::Vec2{v.width() * 0.25f, v.height() * 0.75f});
  rig.settle();
  auto inspections = rig.sent<cmd::InspectModel>();
  ASSERT_EQ(inspections.size(), 1u);
  EXPECT_NEAR(inspections[0].x, 0.25f, 0.01f);
  EXPECT_NEAR(inspections[0].y, 0.75f, 0.01f);
}

TEST(ModelView, SteadyViewAsksForNoRepaint) {
  Rig rig;
  rig.settle();
  // An infinite delay means that no further frame is wanted; otherwise the first cause is printed.
  EXPECT_EQ(rig.h.output().repaint_after, std::numeric_limits<double>::infinity())
      << (rig.h.output().repaint_causes.empty() ? "" : rig.h.output().repaint_causes.front());
}

}  // namespace
