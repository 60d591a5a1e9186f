// The 3D view and its panels over content no test drew by hand: a real
// SketchUp sample read by the SketchUp reader, and the kit's linked BIMx
// book whose model element carries published properties.
#include <fstream>
#include <iterator>

#include "kit/complete_book.hpp"
#include "kit/temp_env.hpp"
#include "model/model_rig.hpp"
#include "panels_rig.hpp"
#include "kit/app/sheet_book.hpp"
#include "kit/app/skp_models.hpp"

namespace real_content_test {

using model_test::Rig;
namespace cmd = model_test::cmd;
using vornet::app::application::Application;

std::optional<Rig::Opening> sketchup(const std::string& name) {
  const auto dir = kit::samples_dir();
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / "skp" / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto shared = std::make_shared<std::vector<std::uint8_t>>(bytes);
  return Rig::Opening{app_test::skp_models(shared, true), [bytes, name](Application& app) {
                        app.dispatch(cmd::BeginOpen{app_test::opener(bytes), name});
                        EXPECT_TRUE(app_test::settle(app, std::chrono::seconds(60)));
                      }};
}

Rig::Opening linked_book() {
  return {app_test::box_models(), [](Application& app) {
            app.dispatch(cmd::BeginOpen{app_test::opener(kit::book::bxpk(kit::book::linked_book())), "library.bimx"});
            ASSERT_TRUE(app_test::settle(app));
            app.dispatch(cmd::SelectEntry{app_test::row_of(app, 1000)});
            app.dispatch(cmd::ActivateEntry{});
            ASSERT_TRUE(app_test::settle(app));
          }};
}

// The kit's building read by the session's own model reader: its ground floor
// plan is placed in the model.
Rig::Opening complete_book() {
  return {{}, [](Application& app) {
            app.dispatch(cmd::BeginOpen{app_test::opener(kit::book::bxpk(kit::book::complete::book())), "building.bimx"});
            ASSERT_TRUE(app_test::settle(app));
            const auto& rows = app.state().reader.project()->rows;
            for (std::uint64_t i = 0; i < rows.size(); ++i)
              if (rows[i].kind == vornet::app::reader::Row::Kind::Model) app.dispatch(cmd::SelectEntry{i});
            app.dispatch(cmd::ActivateEntry{});
            ASSERT_TRUE(app_test::settle(app, std::chrono::seconds(60)));
          }};
}

vornet::view::ModelCamera camera(Rig& rig) { return rig.app().state().model.camera; }
bool moved(const vornet::view::ModelCamera& a, const vornet::view::ModelCamera& b) {
  return a.angles != b.angles || a.target != b.target || a.zoom != b.zoom;
}

TEST(RealSketchUp, PointerWheelPinchAndKeysMoveTheCamera) {
  auto opening = sketchup("2021_lc.skp");
  if (!opening) GTEST_SKIP() << "SketchUp samples unavailable";
  Rig rig(std::move(*opening));
  ASSERT_TRUE(rig.app().state().model_view);
  const gui::Vec2 c = rig.view().center();
  rig.h.move_to(c);
  rig.settle();
  // Each input on its own moves the camera.
  struct Step {
    const char* name;
    std::function<void()> input;
  };
  const Step steps[] = {
      {"drag", [&] {
         rig.h.press(c);
         rig.h.step();
         rig.h.move_to(c + gui::Vec2{60, 10});
         rig.h.step();
         rig.h.release(c + gui::Vec2{60, 10});
       }},
      {"wheel", [&] { rig.h.push(gui::ev::Wheel{{0, 120}, {}}); }},
      {"pinch", [&] { rig.h.push(gui::ev::Zoom{c, 1.4f}); }},
      {"arrow key", [&] {
         rig.focus_view();
         rig.h.key(gui::Key::ArrowLeft);
       }},
      {"shift arrow key", [&] { rig.h.key(gui::Key::ArrowUp, {false, false, true, false}); }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto before = camera(rig);
    s.input();
    rig.settle();
    EXPECT_TRUE(moved(before, camera(rig)));
  }
}

TEST(RealSketchUp, LightAndTagPanelsOpenAndTheViewRests) {
  auto opening = sketchup("2021_lc.skp");
  if (!opening) GTEST_SKIP() << "SketchUp samples unavailable";
  Rig rig(std::move(*opening));
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  EXPECT_NE(rig.h.node("Appearance"), nullptr) << panels_test::dump(rig.h);
  EXPECT_NE(rig.h.node("Background"), nullptr);
  const auto* tags = rig.app().model_tags();
  rig.app().dispatch(cmd::SetViewPanel{4});
  rig.settle();
  if (tags && !tags->names.empty()) {
    const gui::AccessNode* box = nullptr;
    for (const auto& n : rig.h.output().access.nodes)
      if (n.info.role == gui::Role::CheckBox && n.info.selected == std::optional<bool>(true)) box = &n;
    ASSERT_NE(box, nullptr) << panels_test::dump(rig.h);
    rig.h.click_at(box->bounds.center());
    rig.settle();
    EXPECT_FALSE(rig.app().hidden_tags().empty());
  }
  // With a panel open and nothing moving, the desk asks for no frame.
  auto idle = rig.h.run();
  ASSERT_TRUE(idle) << idle.error();
}

TEST(LinkedBook, InspectingTheModelOpensTheElementCardWithItsProperties) {
  Rig rig(linked_book());
  ASSERT_TRUE(rig.app().state().model_view);
  rig.app().dispatch(cmd::SetViewPanel{vornet::app::application::kInspectPanel});
  rig.settle();
  rig.h.click_at(rig.view().center());
  rig.settle();
  ASSERT_EQ(rig.count<cmd::InspectModel>(), 1);
  namespace inspection = vornet::app::inspection;
  const auto& found = rig.app().state().element_tools.inspection.information;
  ASSERT_TRUE(app_test::frames_until(rig.app(), [&] { return !std::holds_alternative<inspection::Loading>(found); }));
  rig.settle();
  ASSERT_TRUE(std::holds_alternative<inspection::Element>(found));
  EXPECT_NE(rig.h.node("Wall"), nullptr) << panels_test::dump(rig.h);
  EXPECT_NE(rig.h.node("Width"), nullptr);
  EXPECT_NE(rig.h.node("0.9 m"), nullptr);
  rig.h.click("Clear inspection");
  rig.settle();
  EXPECT_EQ(rig.h.node("Width"), nullptr);
}

// The plan's row names its sheet as the content list does, and the panel
// keeps its width beside the tool rail: the rail's button still closes it.
TEST(CompleteBook, TheDrawingsPanelKeepsItsWidthAndTheRailStaysFree) {
  Rig rig(complete_book());
  ASSERT_TRUE(rig.app().state().model_view);
  rig.app().dispatch(cmd::SetViewPanel{3});
  rig.settle();
  // The content list names the sheet alike; the panel's row is the one over the view.
  const auto* row = panels_test::node_right_of(rig.h, "Ground Floor", rig.view().min.x);
  ASSERT_NE(row, nullptr) << panels_test::dump(rig.h);
  const auto& rail = rig.h.get("Drawing & section");
  EXPECT_LT(row->bounds.max.x, rail.bounds.min.x);
  EXPECT_LE(row->bounds.width(), 320.0f);
  // Chosen, the plan stands in the model and the strip names it as the row did.
  rig.h.click_at(row->bounds.center());
  rig.settle();
  ASSERT_TRUE(app_test::settle(rig.app(), std::chrono::seconds(60)));
  rig.settle();
  ASSERT_TRUE(rig.app().state().reader.shown_model()->overlay) << rig.app().state().reader.status().text();
  rig.commands.clear();
  rig.h.click("Drawing & section");
  rig.settle();
  const auto sent = rig.sent<cmd::SetViewPanel>();
  ASSERT_EQ(sent.size(), 1u) << panels_test::dump(rig.h);
  EXPECT_EQ(sent[0].panel, 255);
  EXPECT_NE(panels_test::node_right_of(rig.h, "Ground Floor", rig.view().min.x), nullptr) << panels_test::dump(rig.h);
  EXPECT_EQ(panels_test::node(rig.h, "A-101 Ground Floor / Ground Floor Plan"), nullptr);
}

}  // namespace real_content_test
