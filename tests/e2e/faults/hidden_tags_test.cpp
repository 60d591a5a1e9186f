// A SketchUp model saved with a tag hidden opens with that tag hidden, along
// the whole road the window takes: the application core reads the file
// through the content session, presents the hidden groups, the host turns
// the presentation into the renderer's request, and the frame drawn on an
// EGL surfaceless device leaves the hidden geometry out until the user shows
// the tag.
#include "faults_road.hpp"
#include "kit/legacy_stream.hpp"

namespace hidden_tags_test {

using namespace faults_road;

TEST(HiddenTags, AModelOpensWithTheTagsItsFileHidesHiddenUpToTheFrame) {
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  Renderer renderer(std::move(*device));

  application::Application viewer(application::State{reader::Reader(reader::session_models(reader::ModelOptions{}))});
  ASSERT_NO_FATAL_FAILURE(open_presented(viewer, renderer, kit::legacy_model_with_a_hidden_tag(), "hidden-tag.skp"));

  // The application: the file's hidden tag is hidden, and so is its group.
  const auto* tags = viewer.model_tags();
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(tags->names.size(), 2u);
  EXPECT_EQ(tags->names[1], "Hidden");
  EXPECT_EQ(viewer.hidden_tags(), (std::set<std::uint32_t>{1}));
  const auto presentation = viewer.model_presentation();
  ASSERT_EQ(presentation.hidden_groups.size(), tags->groups.size());
  for (std::size_t g = 0; g < tags->groups.size(); ++g) {
    const auto& on = tags->groups[g].tags;
    EXPECT_EQ(presentation.hidden_groups[g], std::find(on.begin(), on.end(), 1u) != on.end()) << "group " << g;
  }

  // The frame: the hidden triangle is not drawn, the other one is.
  const auto scene = renderer.bridge.scene(viewer.model_presentation().scene);
  auto hidden = picture(renderer, viewer);
  ASSERT_EQ(hidden.width, kWidth);
  save_png(hidden, "hidden_tag_as_opened.png");
  const auto at = centres(renderer.app.world(), *scene);
  const auto drawn = expect_drawn_by_group(hidden, at, presentation.hidden_groups);
  // The application keeps the hidden triangle (with its back copy, as for the
  // shown one) and hides it by its group.
  EXPECT_GE(drawn.shown, 1u);
  EXPECT_EQ(drawn.hidden, drawn.shown);

  // Showing the tag draws both.
  viewer.dispatch(cmd::SetTagVisible{1, true});
  EXPECT_TRUE(viewer.hidden_tags().empty());
  auto shown = picture(renderer, viewer);
  ASSERT_EQ(shown.width, kWidth);
  save_png(shown, "hidden_tag_shown.png");
  for (const auto& m : at) EXPECT_TRUE(drawn_at(shown, m.x, m.y)) << "group " << m.group;
}

// A file saved with another layer current may hide "Layer0" itself: its own
// triangle on Layer0 stays hidden, while the triangle on "Frame" and the post
// placed on "Frame" (whose face lies on Layer0) are drawn; showing "Untagged"
// brings the ground triangle back.
TEST(HiddenTags, AModelWhoseFileHidesLayer0OpensWithoutWhatLiesOnIt) {
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  Renderer renderer(std::move(*device));

  application::Application viewer(application::State{reader::Reader(reader::session_models(reader::ModelOptions{}))});
  ASSERT_NO_FATAL_FAILURE(open_presented(viewer, renderer, kit::legacy_model_with_layer0_hidden(), "layer0.skp"));
  const auto* tags = viewer.model_tags();
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(tags->names, (std::vector<std::string>{"Layer0", "Frame"}));
  EXPECT_EQ(tags->untagged, std::optional<std::uint32_t>(0));
  EXPECT_EQ(viewer.hidden_tags(), (std::set<std::uint32_t>{0}));

  const auto presentation = viewer.model_presentation();
  const auto scene = renderer.bridge.scene(presentation.scene);
  auto opened = picture(renderer, viewer);
  ASSERT_EQ(opened.width, kWidth);
  save_png(opened, "layer0_hidden_as_opened.png");
  // Three triangles, each drawn on both sides: one hidden, two shown.
  const auto at = centres(renderer.app.world(), *scene);
  const auto drawn = expect_drawn_by_group(opened, at, presentation.hidden_groups);
  EXPECT_GE(drawn.hidden, 1u);
  EXPECT_EQ(drawn.shown, 2 * drawn.hidden);

  viewer.dispatch(cmd::SetTagVisible{0, true});
  EXPECT_TRUE(viewer.hidden_tags().empty());
  auto shown = picture(renderer, viewer);
  save_png(shown, "layer0_shown.png");
  for (const auto& m : at) EXPECT_TRUE(drawn_at(shown, m.x, m.y)) << "group " << m.group;
}

// A SketchUp 8 file hides its tags in the same layer records: one whose
// definition count after the layer table equals a layer's stream number
// opens (its walk took the count for a layer's parent) with "Jig" hidden,
// its triangle not drawn while the ground triangle and the placed post are.
TEST(HiddenTags, ASketchUp8ModelOpensWithItsHiddenTagHidden) {
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  Renderer renderer(std::move(*device));

  application::Application viewer(application::State{reader::Reader(reader::session_models(reader::ModelOptions{}))});
  ASSERT_NO_FATAL_FAILURE(
      open_presented(viewer, renderer, kit::legacy_version8_model_with_a_hidden_tag(), "version8.skp"));
  const auto* tags = viewer.model_tags();
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(tags->names, (std::vector<std::string>{"Layer0", "Jig"}));
  EXPECT_EQ(viewer.hidden_tags(), (std::set<std::uint32_t>{1}));

  const auto presentation = viewer.model_presentation();
  const auto scene = renderer.bridge.scene(presentation.scene);
  auto opened = picture(renderer, viewer);
  ASSERT_EQ(opened.width, kWidth);
  save_png(opened, "version8_as_opened.png");
  const auto at = centres(renderer.app.world(), *scene);
  const auto drawn = expect_drawn_by_group(opened, at, presentation.hidden_groups);
  EXPECT_GE(drawn.hidden, 1u);
  EXPECT_EQ(drawn.shown, 2 * drawn.hidden);
}

}  // namespace hidden_tags_test
