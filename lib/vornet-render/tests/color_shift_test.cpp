// Colour-shifted textures: the shift itself against worked figures, and a
// colourised SketchUp material's texture arriving shifted in the scene.
#include <gtest/gtest.h>

#include "vornet-content/texture/color_shift.hpp"
#include "vornet-image/png.hpp"
#include "vornet-render/skp_scene.hpp"

namespace vornet::render {
namespace {

// Runs the colour shift on small RGBA buffers and compares exact bytes, then sends the same two
// greys through a PNG and a SketchUp model to see that the scene applies the shift too. The table
// covers both modes on buffers changed in place, and a second test stops the work through its
// cancel callback. The last test reuses the figures of the "two greys to red" row, so a failure
// there alone points at the scene conversion and not at the arithmetic.
TEST(ColorShift, MovesPixelsByTheDistanceOfTheAverageToTheTarget) {
  using Pixels = std::vector<std::uint8_t>;
  using content::textures::ShiftMode;
  // Shift moves pixels by a difference. In "two hues keep apart" the figures fit an average hue of
  // 150 degrees and a target of 120, so blue goes from 240 to 210 and yellow from 60 to 30.
  constexpr auto kShift = ShiftMode::Shift;
  // Colorize gives pixels the target's own hue, so blue and yellow both end up green in the table.
  constexpr auto kTint = ShiftMode::Colorize;
  struct Case {
    const char* name;
    Pixels in;
    std::array<std::uint8_t, 3> target;
    ShiftMode mode;
    Pixels out;
  } cases[] = {
      {"grey to red", {128, 128, 128, 255, 128, 128, 128, 255}, {255, 0, 0}, kShift, {255, 0, 0, 255, 255, 0, 0, 255}},
      {"two greys to red", {128, 128, 128, 255, 200, 200, 200, 255}, {255, 0, 0}, kShift,
       {183, 0, 0, 255, 255, 72, 72, 255}},
      // Blue and yellow average to grey; each keeps its distance to the
      // texture's average hue rather than turning red and cyan.
      {"two hues keep apart", {0, 0, 255, 255, 255, 255, 0, 255}, {0, 255, 0}, kShift,
       {0, 128, 255, 255, 255, 128, 0, 255}},
      {"transparent is left alone", {10, 200, 30, 0, 90, 90, 90, 0}, {255, 0, 0}, kShift,
       {10, 200, 30, 0, 90, 90, 90, 0}},
      {"transparent pixels do not weigh", {0, 0, 255, 255, 255, 255, 0, 0}, {0, 255, 0}, kShift,
       {0, 255, 0, 255, 255, 0, 255, 0}},
      {"alpha kept", {128, 128, 128, 77}, {0, 0, 255}, kShift, {0, 0, 255, 77}},
      {"target equal to the average keeps the image", {40, 120, 200, 255}, {40, 120, 200}, kShift,
       {40, 120, 200, 255}},
      {"tint takes the hue of the target", {0, 0, 255, 255, 255, 255, 0, 255}, {0, 255, 0}, kTint,
       {0, 255, 0, 255, 0, 255, 0, 255}},
      {"tint keeps lightness apart", {100, 100, 100, 255, 200, 200, 200, 255}, {200, 100, 100}, kTint,
       {148, 52, 52, 255, 226, 174, 174, 255}},
      {"empty", {}, {1, 2, 3}, kShift, {}},
  };
  for (auto& c : cases) {
    // The shift writes into its argument, so it works on a copy and the table keeps its input.
    Pixels p = c.in;
    ASSERT_TRUE(content::textures::color_shift::apply(p, {c.target, c.mode}).has_value()) << c.name;
    EXPECT_EQ(p, c.out) << c.name;
  }
}

TEST(ColorShift, ACancelStopsWithTheContentText) {
  std::vector<std::uint8_t> p(64 * 1024, 100);
  int polls = 0;
  // The callback says no twice and yes from the third poll on, so the shift has to poll at least
  // three times within these 16384 pixels or it would finish and return a value.
  auto r = content::textures::color_shift::apply(p, {255, 0, 0}, [&] { return ++polls > 2; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().detail, "content preparation canceled");
}

TEST(ColorShift, AColourisedSketchUpTextureArrivesShifted) {
  std::vector<std::uint8_t> grey = {128, 128, 128, 255, 200, 200, 200, 255};
  auto png = image::encode_png(grey, 2, 1, 4);
  ASSERT_TRUE(png.has_value());
  vornet_skp::geometry::SkpModel skp;
  skp.geometry.appearance.materials.resize(3);
  // Material i uses texture i, which lets the checks below pair them by index.
  skp.material_textures = {0, 1, 2};
  vornet_skp::appearance::EncodedTexture plain{*png, {}, 2, 1, std::nullopt, false};
  vornet_skp::appearance::EncodedTexture tinted = plain;
  tinted.tint = vornet_skp::decoded::Rgb{255, 0, 0};
  // All three textures hold the same PNG bytes; distinct identities mark them as separate
  // textures.
  tinted.identity.bytes[0] = 1;
  vornet_skp::appearance::EncodedTexture colorized = tinted;
  colorized.colorize = true;
  colorized.identity.bytes[0] = 2;
  skp.textures = {plain, tinted, colorized};
  auto scene = scene_from_skp(skp);
  ASSERT_TRUE(scene.has_value()) << scene.error();
  const auto& a = *(*scene)->appearance;
  ASSERT_EQ(a.textures.size(), 3u);
  ASSERT_EQ(a.materials[0].texture, 0u);
  ASSERT_EQ(a.materials[1].texture, 1u);
  EXPECT_EQ(a.textures[0].pixels, grey);
  // The greys average 164 and red has lightness 127.5, so lightness drops by 36.5: 128 becomes
  // 91.5, a full red of 183, and 200 becomes 163.5, which gives 255, 72, 72.
  EXPECT_EQ(a.textures[1].pixels, (std::vector<std::uint8_t>{183, 0, 0, 255, 255, 72, 72, 255}));
  // Tinted outright: full red saturation at each pixel's own lightness.
  EXPECT_EQ(a.textures[2].pixels, (std::vector<std::uint8_t>{183, 0, 0, 255, 255, 72, 72, 255}));
}

}  // namespace
}  // namespace vornet::render
