/*
 * Checks how settings travel to and from their stored JSON text. Decoding is strict: a value of
 * the wrong type, outside its limits or with an unknown name refuses the whole text with a
 * message, while missing keys take defaults and unknown keys are ignored. Encoding is lenient: it
 * brings values within their limits before writing, so what it writes can be decoded again. Some
 * fields depend on others, as the automatic quality flag is inferred when no quality is given, and
 * the background colour counts only in the right mode. The locale tag rules are tested on their
 * own at the end.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vornet-app/persistence.hpp"
#include "vornet-app/settings.hpp"

namespace vornet::app::settings {
namespace {

// Wraps a data object in the stored envelope so that a case states just the part under test.
// Doubled braces are literal ones to fmt; the single pair takes the data as it is, so it has to be
// JSON text already.
std::string doc(std::string_view data) {
  return fmt::format(R"({{"store":"settings","schema_version":1,"data":{}}})", data);
}

TEST(Settings, EmptyDataGivesDefaultsWithInferredQuality) {
  auto s = Settings::decode(doc("{}"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, Settings{});
  EXPECT_TRUE(s->automatic_quality);
  EXPECT_FALSE(s->glass_reflections);
  EXPECT_EQ(s->render_scale, RenderScale::Automatic);
  // 8 GiB: 8 times 1,073,741,824 bytes.
  EXPECT_EQ(s->cache_bytes(), 8'589'934'592ULL);

  // The presence of a 3D key decides, not its value: false is the default for reflections, yet
  // naming it without a quality turns automatic off and makes the render scale Full.
  auto manual = Settings::decode(doc(R"({"glass_reflections":false})"));
  ASSERT_TRUE(manual);
  EXPECT_FALSE(manual->automatic_quality);
  EXPECT_EQ(manual->render_scale, RenderScale::Full);
  // A null quality counts as a missing one, so the choice is again inferred from the other keys.
  auto tuned = Settings::decode(doc(R"({"edge_smoothing":"taa","quality":null})"));
  ASSERT_TRUE(tuned);
  EXPECT_FALSE(tuned->automatic_quality);
}

TEST(Settings, RefusalsNameTheProblem) {
  // Two kinds of numeric refusal are kept apart. A frame limit of 5 fits its type but not the
  // limits, whereas 300 does not fit a u8 and is refused by key name before limits matter. A scale
  // of 110 is refused here, although bounded() would round such a value.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"frame_limit":5})", "Settings outside supported limits; original protected"},
      {R"({"interface_scale":110})", "Settings outside supported limits; original protected"},
      {R"({"disk_cache_gib":0})", "Settings outside supported limits; original protected"},
      {R"({"mouse_sensitivity":0})", "Settings outside supported limits; original protected"},
      {R"({"prefetch_rings":300})", "Invalid prefetch_rings: invalid value: integer `300`, expected u8"},
      {R"({"show_fps":"yes"})", "Invalid show_fps: invalid type: string \"yes\", expected a boolean"},
      {R"({"drawing_shadow":{"opacity":-1}})", "Invalid opacity: invalid value: integer `-1`, expected u8"},
      {R"({"section_fill":{"color":[1,2]}})", "Invalid color: invalid length 2, expected an array of length 3"},
      {R"({"section_fill":{"color":[1,2,3,4]}})", "Invalid color: invalid length 4, expected an array of length 3"},
      {R"({"browser":5})", "Invalid browser object"},
      {R"({"navigation_help":[]})", "Invalid navigation_help object"},
      {R"({"theme":"blue"})", "Unknown theme; original protected"},
      {R"({"browser":{"mode":"grid"}})", "Unknown browser mode; original protected"},
      {R"({"quality":"best"})", "Unknown 3D quality; original protected"},
      {R"({"render_scale":"60"})", "Unknown 3D resolution; original protected"},
      {R"({"edge_smoothing":"msaa"})", "Unknown edge smoothing; original protected"},
      {R"({"texture_resolution":"double"})", "Unknown texture resolution; original protected"},
      {R"({"shadows":"max"})", "Unknown shadow quality; original protected"},
      {R"({"measurement_unit":"cm"})", "Unknown measurement unit; original protected"},
      {R"({"measurement_magnifier":"on"})", "Unknown measurement magnifier; original protected"},
      {R"({"compass_style":"x"})", "Unknown compass style; original protected"},
      {R"({"compass_dock":"x"})", "Unknown compass dock; original protected"},
      {R"({"drawing_background_mode":"custom","drawing_background":null})", "Custom drawing background needs RGB"},
      {R"({"drawing_background_mode":"paper"})", "Unknown drawing background mode; original protected"},
      {R"({"language":"e"})", "Invalid locale tag; use a language tag such as en-US"},
      {R"({"format_locale":"en-"})", "Invalid locale tag; use a language tag such as en-US"},
      {R"({"glass_reflections":1})", "Invalid glass_reflections: invalid type: integer `1`, expected a boolean"},
      {R"({"store":"x"})", "accepted"},
  };
  for (const auto& [data, message] : cases) {
    auto s = Settings::decode(doc(data));
    // "accepted" stands for a successful decode. The last case expects it because "store" inside
    // the data is just an unknown key; it is the envelope's own "store" that has a meaning.
    EXPECT_EQ(s ? std::string("accepted") : s.error(), message) << data;
  }
  EXPECT_EQ(Settings::decode(R"({"store":"settings","schema_version":2,"data":{}})").error(),
            "Newer settings schema 2; temporary session values only; original protected");
}

TEST(Settings, AcceptedEdgeValues) {
  auto s = Settings::decode(doc(
      R"({"frame_limit":0,"interface_scale":125,"language":"zh-Hant-TW","drawing_background":[247,246,242],)"
      R"("shadows":"off","measurement_unit":"ft-in","unknown":{"deep":[1]},"browser":{"mode":"thumbnails","x":1}})"));
  ASSERT_TRUE(s) << s.error();
  // Zero is valid although 5 is refused as too small.
  EXPECT_EQ(s->frame_limit, 0);
  EXPECT_EQ(s->interface_scale, 125);
  EXPECT_EQ(*s->language.tag(), "zh-Hant-TW");
  EXPECT_FALSE(s->drawing_background.has_value());  // the theme's paper colour
  EXPECT_FALSE(s->shadows.has_value());
  EXPECT_EQ(s->measurement_unit, MeasurementUnit::FeetInches);
  EXPECT_EQ(s->browser_mode, BrowserMode::Thumbnails);

  // The same colour as above, now kept because the mode says custom. In the theme mode below, a
  // stored colour is read but not used.
  auto custom = Settings::decode(doc(R"({"drawing_background":[247,246,242],"drawing_background_mode":"custom"})"));
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->drawing_background, (Rgb{247, 246, 242}));
  auto theme = Settings::decode(doc(R"({"drawing_background":[1,2,3],"drawing_background_mode":"theme"})"));
  ASSERT_TRUE(theme);
  EXPECT_FALSE(theme->drawing_background.has_value());
}

TEST(Settings, EncodeWritesEveryKeyBoundedAndRoundTrips) {
  Settings s;
  s.frame_limit = 5;
  s.interface_scale = 190;
  s.mouse_sensitivity = 0;
  s.drawing_background = Rgb{10, 20, 30};
  s.shadows.reset();
  s.language = *LocalePreference::parse("de-CH");
  const std::string text = s.encode();
  // rfind from position 0 tests for a prefix. It relies on nlohmann::json writing object keys in
  // sorted order, which puts "data" first and "store" last.
  EXPECT_EQ(text.rfind(R"({"data":{"arrow_keys_walk":false,"browser":{"mode":"list","width":360},)", 0), 0U);
  EXPECT_NE(text.find(R"("schema_version":1,"store":"settings"})"), std::string::npos);
  EXPECT_NE(text.find(R"("drawing_background":[10,20,30],"drawing_background_mode":"custom")"), std::string::npos);
  EXPECT_NE(text.find(R"("shadows":"off")"), std::string::npos);
  EXPECT_NE(text.find(R"("measurement_unit":"regional")"), std::string::npos);
  auto back = Settings::decode(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->frame_limit, 10);
  EXPECT_EQ(back->interface_scale, 175);
  EXPECT_EQ(back->mouse_sensitivity, 1);
  // Compared with the bounded settings, not with s itself, which still holds 5, 190 and 0.
  EXPECT_EQ(*back, s.bounded());
  // Held by value: the parsed document is a temporary that ends with this statement.
  const auto data = nlohmann::json::parse(text)["data"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  // The keys come out sorted, so a new setting has to be added at its alphabetical place in this
  // list.
  EXPECT_EQ(keys, (std::vector<std::string>{"arrow_keys_walk", "browser", "compass_dock", "compass_style", "disk_cache_enabled", "disk_cache_gib", "drawing_background", "drawing_background_mode", "drawing_shadow", "drawing_transparency", "edge_smoothing", "enhanced_shading", "explore_coached", "explore_gravity", "format_locale", "frame_limit", "glass_reflections", "interface_scale", "invert_mouse_y", "language", "measurement_magnifier", "measurement_unit", "model_optimizations", "mouse_sensitivity", "navigation_help", "prefetch_rings", "quality", "render_scale", "section_fill", "shadows", "show_cache", "show_fps", "show_link_markers", "show_sheet_labels", "show_sheet_zones", "texture_resolution", "theme"}));
  EXPECT_EQ(data["drawing_shadow"].size(), 4U);
  EXPECT_EQ(data["model_optimizations"].size(), 4U);
}

// The first part needs two to eight letters, so "1a" and "e" fail; later parts take one to eight
// letters or digits, so "abcdefgh-1" passes. Parts are joined by single hyphens, and an underscore
// is refused.
TEST(Settings, LocalePreferenceRules) {
  for (const char* ok : {"system", "en", "en-US", "zh-Hant-TW", "abcdefgh-1", "de-CH-1996"}) {
    EXPECT_TRUE(LocalePreference::parse(ok)) << ok;
  }
  for (const char* bad : {"", "e", "abcdefghi", "1a", "en-", "en--US", "en_US", "en-abcdefghi"}) {
    EXPECT_FALSE(LocalePreference::parse(bad)) << bad;
  }
  // 64 characters in total, but the second part alone has 61 and breaks the limit of eight.
  EXPECT_FALSE(LocalePreference::parse("en-" + std::string(61, 'a')));
  EXPECT_TRUE(LocalePreference::parse("system")->is_system());
}

}  // namespace
}  // namespace vornet::app::settings
