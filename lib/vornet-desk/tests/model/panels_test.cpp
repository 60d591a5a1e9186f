// The 3D view's small panels on the whole desk: tags, the inspection prompt
// with the element card, and the explore button.
#include "model/model_rig.hpp"

namespace {

using model_test::Rig;
namespace cmd = model_test::cmd;
namespace application = vornet::app::application;

// A tag's index is its place in this list: Walls 0, Roof 1, Furniture 2. Commands and the hidden
// set use that index, not the name.
void three_tags(app_test::ModelExtras& e) { e.tags.names = {"Walls", "Roof", "Furniture"}; }

TEST(TagsPanel, OneCheckboxPerTagAndUncheckingHidesIt) {
  Rig rig(three_tags);
  rig.app().dispatch(cmd::SetViewPanel{4});
  rig.settle();
  for (const char* name : {"Walls", "Roof", "Furniture"}) {
    const auto* n = rig.h.node(name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_EQ(n->info.role, gui::Role::CheckBox);
    // The optional must hold true; an empty one, from a box that reports no state, would fail as
    // well.
    EXPECT_EQ(n->info.selected, std::optional<bool>(true));
  }
  EXPECT_EQ(rig.h.node("Choosing a scene sets these switches."), nullptr);
  rig.h.click("Roof");
  rig.settle();
  auto sent = rig.sent<cmd::SetTagVisible>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tag, 1u);
  EXPECT_FALSE(sent[0].visible);
  EXPECT_EQ(rig.app().hidden_tags(), (std::set<std::uint32_t>{1}));
  EXPECT_EQ(rig.h.get("Roof").info.selected, std::optional<bool>(false));
}

// The tag standing for untagged elements leads under the system's name, the
// others follow in their order without it; its checkbox drives its own index.
TEST(TagsPanel, TheUntaggedTagLeadsUnderItsOwnName) {
  Rig rig([](app_test::ModelExtras& e) {
    e.tags.names = {"Walls", "Roof", "Layer0", "Doors", "Furniture"};
    e.tags.untagged = 2;
  });
  rig.app().dispatch(cmd::SetViewPanel{4});
  rig.settle();
  std::vector<std::string> boxes;
  // Takes every checkbox on the desk in tree order, so the comparison checks the order too, and a
  // box from elsewhere would break it.
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::CheckBox) boxes.push_back(n.info.label);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Untagged", "Walls", "Roof", "Doors", "Furniture"}));
  rig.h.click("Untagged");
  rig.settle();
  auto sent = rig.sent<cmd::SetTagVisible>();
  ASSERT_EQ(sent.size(), 1u);
  // The box stands first in the panel but sends 2, the place of Layer0 in the names. Sending the
  // row's position would hide Walls instead.
  EXPECT_EQ(sent[0].tag, 2u);
  EXPECT_FALSE(sent[0].visible);
  EXPECT_EQ(rig.h.get("Untagged").info.selected, std::optional<bool>(false));
  EXPECT_EQ(rig.h.get("Doors").info.selected, std::optional<bool>(true));
}

TEST(InspectionPrompt, ShowsUnderInspectAndDoneCloses) {
  Rig rig;
  EXPECT_EQ(rig.h.node("Inspect \u00b7 click a model surface"), nullptr);
  rig.app().dispatch(cmd::SetViewPanel{application::kInspectPanel});
  rig.settle();
  const auto& prompt = rig.h.get("Inspect \u00b7 click a model surface");
  // The prompt's left edge may lie 8 to 40 units inside the view's left edge.
  EXPECT_NEAR(prompt.bounds.min.x, rig.view().min.x + 24, 16);
  rig.h.click("Done");
  rig.settle();
  // 255 is the value of view_panel when no panel is open.
  EXPECT_EQ(rig.app().state().view_panel, 255);
  EXPECT_EQ(rig.h.node("Inspect \u00b7 click a model surface"), nullptr);
}

TEST(ElementCardIn3d, OpensForTheInspectionResultAndClears) {
  Rig rig;
  // The card opens with this panel alone; no surface has been clicked before.
  rig.app().dispatch(cmd::SetViewPanel{application::kInspectElementPanel});
  rig.settle();
  ASSERT_NE(rig.h.node("Selected element"), nullptr);
  const auto& card = rig.h.get("Selected element");
  EXPECT_GT(card.bounds.min.x, rig.view().center().x);
  rig.h.click("Clear inspection");
  rig.settle();
  EXPECT_EQ(rig.count<cmd::ClearInspection>(), 1);
}

TEST(ExploreButton, RequestsTheFlyThroughAndShowsTheSpeed) {
  Rig rig;
  ASSERT_TRUE(rig.h.get("Explore").info.enabled);
  rig.h.click("Explore");
  rig.h.step();
  // The desk only asks for the flight. The test then plays the host and sets the state, speed and
  // boost itself, which the rig's frame() leaves untouched.
  EXPECT_EQ(rig.services.flight.state, vornet::ui::Flight::Requested);
  rig.services.flight.state = vornet::ui::Flight::Exploring;
  rig.services.flight.speed = 1.5f;
  rig.services.flight.boost = true;
  rig.h.step();
  rig.h.step();
  bool six = false;
  // The given speed of 1.5 contains no 6, so the label can show one only if the boost enters the
  // displayed speed.
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.label.find("Speed") == 0 && n.info.label.find('6') != std::string::npos) six = true;
  EXPECT_TRUE(six);
}

}  // namespace
