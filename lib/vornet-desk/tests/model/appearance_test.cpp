// The appearance panel on the whole desk: the background choice with the
// published environment image, manual lighting and the reset to what the
// model publishes.
#include "model/model_rig.hpp"
#include "panels_rig.hpp"

namespace appearance_test {

using model_test::Rig;
namespace cmd = model_test::cmd;
using vornet::model::Background;

// A model without a sun study that shows its published environment image,
// named `name` in the model.
void with_named_image(app_test::ModelExtras& e, std::string name) {
  auto image = std::make_shared<vornet::model::EnvironmentImage>();
  image->name = std::move(name);
  image->pixels = std::make_shared<const std::vector<std::array<std::uint8_t, 4>>>(1, std::array<std::uint8_t, 4>{128, 128, 128, 128});
  image->width = image->height = 1;
  e.environment.images = {image};
  e.environment.active_image = 0;
  e.environment.background = Background::Environment;
}
void with_image(app_test::ModelExtras& e) { with_named_image(e, ""); }

const gui::AccessNode* combo(Rig& rig, std::string_view shown) {
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::ComboBox && n.info.value == shown) return &n;
  return nullptr;
}

void pick(Rig& rig, std::string_view box, std::string_view option) {
  const auto* c = combo(rig, box);
  ASSERT_NE(c, nullptr) << box << ": " << panels_test::dump(rig.h);
  rig.h.click_at(c->bounds.center());
  rig.settle();
  rig.h.click(option);
  rig.settle();
}

TEST(AppearancePanel, BackgroundOffersThePublishedImageAndResetBringsItBack) {
  Rig rig(with_image);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  // Without a sun study the header is the heading alone.
  EXPECT_EQ(rig.h.node("Sunlight"), nullptr);
  ASSERT_NE(combo(rig, "Environment 1"), nullptr) << panels_test::dump(rig.h);
  rig.h.click_at(combo(rig, "Environment 1")->bounds.center());
  rig.settle();
  for (const char* option : {"White", "Black", "Gray", "Gradient", "Sky"}) EXPECT_NE(rig.h.node(option), nullptr) << option;
  rig.h.click("Gradient");
  rig.settle();
  auto sent = rig.sent<cmd::SetModelEnvironment>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].environment.background, Background::Gradient);
  EXPECT_EQ(sent[0].environment.image, std::optional<std::size_t>(0));
  EXPECT_EQ(rig.app().state().model.environment.background, Background::Gradient);
  ASSERT_NE(combo(rig, "Gradient"), nullptr);
  rig.commands.clear();
  rig.h.click("Reset to published");
  rig.settle();
  EXPECT_EQ(rig.count<cmd::ResetModelEnvironment>(), 1);
  EXPECT_EQ(rig.count<cmd::SetModelEnvironment>(), 0);
  EXPECT_EQ(rig.app().state().model.environment.background, Background::Environment);
  EXPECT_NE(combo(rig, "Environment 1"), nullptr);
}

TEST(AppearancePanel, TheSixthOptionIsNamedAfterTheImage) {
  Rig rig([](app_test::ModelExtras& e) { with_named_image(e, "Citrus Orchard Road"); });
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  EXPECT_NE(combo(rig, "Citrus Orchard Road"), nullptr) << panels_test::dump(rig.h);
  EXPECT_EQ(combo(rig, "Environment 1"), nullptr);
}

TEST(AppearancePanel, ManualLightingAndItsReset) {
  Rig rig;
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  // A model without an image offers five backgrounds.
  rig.h.click_at(combo(rig, "White")->bounds.center());
  rig.settle();
  EXPECT_EQ(rig.h.node("Environment 1"), nullptr);
  rig.h.key(gui::Key::Escape);
  rig.settle();
  rig.h.click("Advanced lighting");
  rig.settle();
  ASSERT_NE(rig.h.node("Direction uses the model's axes; manual changes pause date and time."), nullptr)
      << panels_test::dump(rig.h);
  rig.commands.clear();
  pick(rig, "Lit", "Unlit inspection");
  auto lighting = rig.sent<cmd::SetModelLighting>();
  ASSERT_EQ(lighting.size(), 1u);
  EXPECT_EQ(lighting[0].lighting, 1);
  EXPECT_EQ(rig.count<cmd::SetModelEnvironment>(), 0);
  // The direction's reset goes back to 240 degrees.
  auto env = rig.app().state().model.environment;
  env.sun_degrees[0] = 90;
  rig.app().dispatch(cmd::SetModelEnvironment{env});
  rig.settle();
  rig.commands.clear();
  ASSERT_TRUE(panels_test::click(rig.h, "Reset Direction (\u00b0) to default")) << panels_test::dump(rig.h);
  rig.settle();
  auto sent = rig.sent<cmd::SetModelEnvironment>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].environment.sun_degrees[0], 240.0f);
  // Reset to published always lights the model again (with the lighting
  // folded away the button is in sight).
  rig.h.click("Advanced lighting");
  rig.settle();
  rig.commands.clear();
  rig.h.click("Reset to published");
  rig.settle();
  EXPECT_EQ(rig.count<cmd::ResetModelEnvironment>(), 1);
  lighting = rig.sent<cmd::SetModelLighting>();
  ASSERT_EQ(lighting.size(), 1u);
  EXPECT_EQ(lighting[0].lighting, 0);
  EXPECT_EQ(rig.app().state().lighting, 0);
}

}  // namespace appearance_test
