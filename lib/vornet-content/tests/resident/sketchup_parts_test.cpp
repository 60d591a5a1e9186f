/*
 * Converts small hand-built SketchUp organizations into environments, section cuts, saved views,
 * tags and notes, and checks each conversion without reading a file. Environment images come first
 * in the data flow: that step fills a map from environment id to image position, and the saved
 * views look their environment up in such a map. The builders at the top supply just the fields
 * that the conversions are tested on.
 */
#include <gtest/gtest.h>

#include <string>

#include "resident/sketchup_parts.hpp"

namespace {

using namespace vornet::content;
using namespace vornet::content::sketchup;
namespace env = vornet_skp::environments;

std::shared_ptr<const std::vector<std::uint8_t>> bytes(const std::string& text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

// A 2 x 1 Radiance image with flat scanlines.
std::shared_ptr<const std::vector<std::uint8_t>> hdr() {
  // The header declares one row of two pixels, and each pixel takes four bytes. The second one, 10
  // 10 10 80, is checked after decoding.
  std::string s = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
  s += std::string("\x80\x40\x20\x81\x10\x10\x10\x80", 8);
  return bytes(s);
}

env::Environment environment(std::int64_t id, std::string name, std::shared_ptr<const std::vector<std::uint8_t>> image,
                             std::optional<env::Lighting> lighting) {
  env::Environment e;
  e.id = id;
  e.name = std::move(name);
  e.image = std::move(image);
  e.lighting = lighting;
  return e;
}

// The rotation and the two gains are all different, so a conversion that mixes up two of them
// fails.
env::Lighting lit(bool skybox, bool ibl) {
  env::Lighting l;
  l.skybox_enabled = skybox;
  l.ibl_enabled = ibl;
  l.rotation_degrees = 30;
  l.skybox_gain = 2;
  l.reflection_gain = 3;
  return l;
}

TEST(SketchUpParts, EnvironmentImagesSkipDecodeAndNote) {
  // Only the last two entries yield images. The first has no bytes, the second no lighting and the
  // third has both uses off, and these are passed over without a note. The fourth is wanted but
  // cannot be decoded, so it leaves a note.
  org::Organization o;
  o.environments.list = {
      environment(1, "no bytes", nullptr, lit(true, true)),
      environment(2, "no flags", hdr(), std::nullopt),
      environment(3, "both off", hdr(), lit(false, false)),
      environment(4, "Sky \"north\"", bytes("not an image"), lit(true, false)),
      environment(5, "lights", hdr(), lit(false, true)),
      environment(6, "sky", hdr(), lit(true, false)),
  };
  o.environments.active = 6;
  vornet::model::Environment e;
  e.background = vornet::model::Background::Sky;
  std::map<std::int64_t, std::size_t> images;
  ASSERT_TRUE(environment_images(o, e, {}, images).has_value());
  ASSERT_EQ(e.images.size(), 2u);
  // Positions count the images that were kept, not the entries in the list: environments 5 and 6
  // become images 0 and 1.
  EXPECT_EQ(images, (std::map<std::int64_t, std::size_t>{{5, 0}, {6, 1}}));
  ASSERT_EQ(e.notes.size(), 1u);
  // A search that may match only at position 0 is a prefix test, so the decoder's reason at the
  // end is left open. Quotation marks inside the name must come out escaped.
  EXPECT_EQ(e.notes[0].rfind("SketchUp environment \"Sky \\\"north\\\"\" is not shown: ", 0), 0u) << e.notes[0];
  const auto& sky = *e.images[1];
  EXPECT_EQ(e.images[0]->name, "lights");
  EXPECT_EQ(sky.name, "sky");
  // An environment the model left unnamed goes by its image's file name.
  org::Organization unnamed;
  unnamed.environments.list = {environment(7, "", hdr(), lit(true, false))};
  // Only the last component of the path is expected as the name, without its folders.
  unnamed.environments.list[0].image_path = "environments/Dusk/dusk_2k.hdr";
  vornet::model::Environment dusk;
  std::map<std::int64_t, std::size_t> dusk_images;
  ASSERT_TRUE(environment_images(unnamed, dusk, {}, dusk_images).has_value());
  ASSERT_EQ(dusk.images.size(), 1u);
  EXPECT_EQ(dusk.images[0]->name, "dusk_2k.hdr");
  EXPECT_EQ(sky.width, 2u);
  EXPECT_EQ(sky.height, 1u);
  ASSERT_EQ(sky.pixels->size(), 2u);
  EXPECT_EQ((*sky.pixels)[1], (std::array<std::uint8_t, 4>{0x10, 0x10, 0x10, 0x80}));
  EXPECT_TRUE(sky.shown_as_background);
  EXPECT_FALSE(sky.lights_model);
  EXPECT_FLOAT_EQ(sky.rotation, 30);
  EXPECT_FLOAT_EQ(sky.background_intensity, 2);
  EXPECT_FLOAT_EQ(sky.lighting_intensity, 3);
  // The active id 6 is translated through the map to position 1, and having an image also switches
  // the background from sky to environment.
  EXPECT_EQ(e.active_image, 1u);
  EXPECT_EQ(e.background, vornet::model::Background::Environment);

  // An active environment without an image leaves the background alone.
  o.environments.active = 4;
  vornet::model::Environment kept;
  kept.background = vornet::model::Background::Sky;
  // A leftover choice is planted here to show that it is cleared when the active environment has
  // no image, while the background stays as it was.
  kept.active_image = 3;
  images.clear();
  ASSERT_TRUE(environment_images(o, kept, {}, images).has_value());
  EXPECT_FALSE(kept.active_image.has_value());
  EXPECT_EQ(kept.background, vornet::model::Background::Sky);

  // The predicate asks to stop from its first poll, so the call must fail even though the same
  // input has just succeeded.
  auto cancelled = environment_images(o, kept, [] { return true; }, images);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), Error(ErrorKind::Cancelled, "content preparation canceled"));
}

vornet_skp::sections::SectionPlane plane(std::optional<std::int64_t> id, std::array<double, 4> p, bool active) {
  vornet_skp::sections::SectionPlane s;
  s.id = id;
  s.plane = p;
  s.active = active;
  return s;
}

TEST(SketchUpParts, DocumentCutAndSceneSections) {
  org::Organization o;
  // Plane 1 has a normal of length 2, so its offset of -20 becomes -10 and then -10 * 0.0254.
  // Plane 3 has no direction, which does no harm while it is inactive.
  o.sections.root = {plane(1, {0, 0, 2, -20}, true), plane(2, {1, 0, 0, 0}, false), plane(3, {0, 0, 0, 1}, false)};
  auto cut = document_cut(o);
  ASSERT_TRUE(cut.has_value());
  EXPECT_DOUBLE_EQ((*cut)[2], 1);
  EXPECT_DOUBLE_EQ((*cut)[3], -10 * 0.0254);

  auto two = o;
  two.sections.root[1].active = true;
  EXPECT_FALSE(document_cut(two).has_value()) << "two active planes";
  auto nested = o;
  // Plane 1 at the root is still active in this copy, so it is the nested plane alone that removes
  // the document cut.
  nested.sections.by_definition[7] = {plane(9, {1, 0, 0, 0}, true)};
  EXPECT_FALSE(document_cut(nested).has_value()) << "an active plane inside a component";
  auto degenerate = o;
  degenerate.sections.root = {plane(3, {0, 0, 0, 1}, true)};
  EXPECT_FALSE(document_cut(degenerate).has_value());

  struct Case {
    std::optional<std::vector<std::int64_t>> ids;
    const char* expect;  // keep, off, plane
  };
  // A missing list keeps the current section, while an empty list turns it off. Exactly one usable
  // id selects a plane, and plane 2 qualifies although it is not marked active. Two ids, an
  // unknown id or a plane without direction all end as off.
  const Case cases[] = {{std::nullopt, "keep"},
                        {std::vector<std::int64_t>{}, "off"},
                        {std::vector<std::int64_t>{2}, "plane"},
                        {std::vector<std::int64_t>{1, 2}, "off"},
                        {std::vector<std::int64_t>{42}, "off"},
                        {std::vector<std::int64_t>{3}, "off"}};
  for (const auto& c : cases) {
    org::Scene scene;
    scene.section_plane_ids = c.ids;
    auto v = saved_view(scene, o, {});
    const char* got = std::holds_alternative<saved_views::Keep>(v.section)  ? "keep"
                      : std::holds_alternative<saved_views::Off>(v.section) ? "off"
                                                                            : "plane";
    // The 99 only labels the case without a list in a failure message.
    EXPECT_STREQ(got, c.expect) << (c.ids ? c.ids->size() : 99);
  }
}

TEST(SketchUpParts, SceneEnvironmentChoice) {
  using State = vornet_skp::decoded::EnvironmentRef::State;
  const std::map<std::int64_t, std::size_t> images{{5, 0}};
  org::Organization o;
  org::Scene scene;
  scene.name = "North";
  scene.hidden_tags = {2, 0};
  // Three states are told apart: nothing stored keeps the environment, a stored reference without
  // an id clears it, and an id is looked up in the map. An id that the map lacks falls back to
  // keeping it.
  scene.environment = {State::NotStored, 0};
  EXPECT_TRUE(std::holds_alternative<saved_views::Keep>(saved_view(scene, o, images).environment));
  scene.environment = {State::StoredWithoutId, 0};
  EXPECT_TRUE(std::holds_alternative<saved_views::Clear>(saved_view(scene, o, images).environment));
  scene.environment = {State::Id, 5};
  auto v = saved_view(scene, o, images);
  EXPECT_EQ(v.environment, saved_views::EnvironmentChoice(saved_views::Image{0}));
  EXPECT_EQ(v.name, "North");
  // The hidden tags come through in the scene's own order, unsorted.
  EXPECT_EQ(v.hidden_tags, (std::vector<std::size_t>{2, 0}));
  scene.environment = {State::Id, 4};  // an environment that got no image
  EXPECT_TRUE(std::holds_alternative<saved_views::Keep>(saved_view(scene, o, images).environment));
}

TEST(SketchUpParts, TagsAndNotes) {
  org::Organization o;
  EXPECT_TRUE(model_tags(o).names.empty());
  // A model whose only tag is Layer0 is treated as having no tags at all.
  o.tags = {{"Layer0", false}};
  auto only = model_tags(o);
  EXPECT_TRUE(only.names.empty());
  EXPECT_FALSE(only.untagged.has_value());
  // Both entries named Layer0 stay in the list so that positions remain valid, and the first of
  // them, at 1, is the untagged one. Hidden tags are reported by position, here 0 and 4.
  o.tags = {{"Walls", true}, {"Layer0", false}, {"Roof", false}, {"Layer0", false}, {"Glass", true}};
  auto tags = model_tags(o);
  EXPECT_EQ(tags.names, (std::vector<std::string>{"Walls", "Layer0", "Roof", "Layer0", "Glass"}));
  EXPECT_EQ(tags.untagged, 1u);
  EXPECT_EQ(tags.hidden_tags, (std::vector<std::size_t>{0, 4}));

  std::vector<std::string> warnings;
  // Forty warnings with only twenty different texts. After the cut at 32, position 20 starts the
  // repetition and position 31 holds 31 % 20, which is warning 11.
  for (int i = 0; i < 40; ++i) warnings.push_back("warning " + std::to_string(i % 20));
  std::vector<std::string> notes;
  append_notes(notes, warnings);
  ASSERT_EQ(notes.size(), 32u);
  EXPECT_EQ(notes[20], "warning 0") << "repeated texts are kept";
  EXPECT_EQ(notes[31], "warning 11");
  std::vector<std::string> some{"a", "b", "c"};
  append_notes(some, warnings);
  // The limit applies to the whole list: three notes were there already, so only 29 warnings are
  // added after them.
  EXPECT_EQ(some.size(), 32u);
  EXPECT_EQ(some[3], "warning 0");
}

}  // namespace
