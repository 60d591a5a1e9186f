// Settings rules: bounds, the three-way merge, quality presets and the
// automatic choice for an adapter.
#include <gtest/gtest.h>

#include "vornet-app/settings_rules.hpp"

namespace settings_rules_test {

using namespace vornet::app::settings;

TEST(SettingsRules, Bounds) {
  struct Case {
    std::uint16_t scale, scale_out;
    std::uint16_t frames, frames_out;
    std::uint16_t cache, cache_out;
  };
  // A scale between steps goes down, not to the nearest one: 149 gives 125 although 150 is closer.
  // Frame limit 0 has to pass through unchanged while 5 rises to 10, so zero is a value of its own
  // and not one that is too small.
  for (const auto& c : {Case{149, 125, 5, 10, 0, 1}, Case{260, 200, 0, 0, 65, 64}, Case{0, 100, 300, 240, 8, 8}}) {
    Settings s;
    s.interface_scale = c.scale;
    s.frame_limit = c.frames;
    s.disk_cache_gib = c.cache;
    const auto b = s.bounded();
    EXPECT_EQ(b.interface_scale, c.scale_out);
    EXPECT_EQ(b.frame_limit, c.frames_out);
    EXPECT_EQ(b.disk_cache_gib, c.cache_out);
  }
  Settings s;
  s.mouse_sensitivity = 0;
  // Ten units give 0.002, which is 0.0002 per unit. Sensitivity 0 therefore yields the result of
  // 1, and 200 that of 50: mouse_look limits its input itself, since bounded() is not called here
  // first.
  EXPECT_FLOAT_EQ(mouse_look(s), 0.0002F);
  s.mouse_sensitivity = 10;
  EXPECT_FLOAT_EQ(mouse_look(s), 0.002F);
  s.mouse_sensitivity = 200;
  EXPECT_FLOAT_EQ(mouse_look(s), 0.01F);
}

// A field counts as edited when it differs from the base. Edited fields come from the edit, the
// others from the current settings, so blur 20 and opacity 70 both survive although each was set
// on one side only.
TEST(SettingsRules, MergeKeepsEditsAndChangesMadeMeanwhile) {
  const Settings base;
  Settings edited = base;
  edited.drawing_shadow_blur = 20;
  edited.language = *LocalePreference::parse("de-CH");
  edited.browser_width = 50;  // bounded on the way out
  Settings current = base;
  current.drawing_shadow_opacity = 70;
  current.theme = Theme::Dark;
  current.language = *LocalePreference::parse("fr");
  const auto merged = merge_changes(edited, base, current);
  EXPECT_EQ(merged.drawing_shadow_blur, 20);
  EXPECT_EQ(merged.drawing_shadow_opacity, 70);
  EXPECT_EQ(merged.theme, Theme::Dark);
  EXPECT_EQ(merged.language.name(), "de-CH");  // the edit wins where it changed a value
  // 50 differs from the base, so the edit is taken and then raised to the minimum width instead of
  // being dropped.
  EXPECT_EQ(merged.browser_width, 240);
  // An edit that changed nothing takes every current value.
  EXPECT_EQ(merge_changes(base, base, current), current.bounded());
  // Every field takes part: an edit of everything is the edit itself.
  Settings all;
  // A new field in Settings needs a line here, with a value within its limits that differs from
  // the default. A default value would count as unedited and test nothing; one out of range would
  // be altered by the merge and break the final equality.
  all.language = *LocalePreference::parse("ja");
  all.format_locale = *LocalePreference::parse("ja-JP");
  all.browser_mode = BrowserMode::Thumbnails;
  all.browser_width = 500;
  all.theme = Theme::System;
  all.interface_scale = 150;
  all.automatic_quality = false;
  all.render_scale = RenderScale::Half;
  all.edge_smoothing = EdgeSmoothing::Taa;
  all.texture_resolution = TextureResolution::Quarter;
  all.glass_reflections = true;
  all.shadows = std::nullopt;
  all.enhanced_shading = false;
  all.instancing = all.frustum_culling = all.occlusion_culling = all.mipmaps = false;
  all.drawing_background = Rgb{1, 2, 3};
  all.drawing_shadow = false;
  all.drawing_shadow_opacity = 1;
  all.drawing_shadow_blur = 1;
  all.drawing_shadow_offset = 1;
  all.section_fill_rainbow = true;
  all.section_fill_color = {1, 1, 1};
  all.show_cache = true;
  all.prefetch_rings = 4;
  all.disk_cache_enabled = false;
  all.disk_cache_gib = 2;
  all.show_fps = true;
  all.frame_limit = 60;
  all.drawing_transparency = 3;
  all.measurement_unit = MeasurementUnit::Inches;
  all.measurement_magnifier = MeasurementMagnifier::Off;
  all.show_link_markers = all.show_sheet_zones = all.show_sheet_labels = false;
  all.mouse_sensitivity = 30;
  all.invert_mouse_y = all.explore_gravity = all.arrow_keys_walk = true;
  all.compass_style = CompassStyle::ViewCone;
  all.compass_dock = CompassDock::UpperLeft;
  all.navigation_help_automatic = false;
  all.explore_coached = true;
  EXPECT_EQ(merge_changes(all, base, current), all);
}

// The preset is worked out from the single fields, with the automatic flag looked at first. The
// default render scale is itself Automatic, so it has to be set to Full before the fields match
// Balanced.
TEST(SettingsRules, QualityPresets) {
  Settings s;
  EXPECT_EQ(quality(s), QualityPreset::Automatic);
  s.automatic_quality = false;
  s.render_scale = RenderScale::Full;
  EXPECT_EQ(quality(s), QualityPreset::Balanced);
  s.texture_resolution = TextureResolution::Half;
  EXPECT_EQ(quality(s), QualityPreset::Custom);
  s.render_scale = RenderScale::Half;
  s.edge_smoothing = EdgeSmoothing::Off;
  s.texture_resolution = TextureResolution::Quarter;
  s.shadows = std::nullopt;
  s.enhanced_shading = false;
  EXPECT_EQ(quality(s), QualityPreset::Fastest);

  // Changing a 3D value while automatic is on switches to manual; choosing
  // automatic keeps it on.
  Settings previous;
  Settings edited = previous;
  edited.glass_reflections = true;
  EXPECT_FALSE(after_quality_edit(edited, previous).automatic_quality);
  edited = previous;
  edited.theme = Theme::Dark;
  EXPECT_TRUE(after_quality_edit(edited, previous).automatic_quality);
  // Both changes come in one edit: automatic goes from off to on and shadows change as well. The
  // switch to automatic must win over the rule that a changed 3D value means manual.
  previous.automatic_quality = false;
  edited = previous;
  edited.automatic_quality = true;
  edited.shadows = ShadowQuality::Low;
  EXPECT_TRUE(after_quality_edit(edited, previous).automatic_quality);

  struct Adapter {
    bool cpu;
    const char* name;
    QualityPreset preset;
  };
  // Either sign of software rendering is enough for Fastest: the first row is caught by its name
  // with the flag off, the second by the flag although its name is that of a hardware adapter.
  for (const auto& a : {Adapter{false, "llvmpipe (LLVM 15.0.6, 256 bits)", QualityPreset::Fastest},
                        Adapter{true, "NVIDIA GeForce", QualityPreset::Fastest},
                        Adapter{false, "ARM MALI-G78", QualityPreset::Faster},
                        Adapter{false, "Broadcom V3D 4.2", QualityPreset::Fastest},
                        Adapter{false, "AMD Radeon RX 6600", QualityPreset::Balanced}}) {
    EXPECT_EQ(automatic_for_adapter(a.cpu, a.name), a.preset) << a.name;
  }
  using Named = std::optional<std::optional<ShadowQuality>>;
  // The outer optional says whether the name is known, the inner one whether there are shadows.
  // "off" is thus a known name with an empty inner value, while "Off" is not known at all.
  EXPECT_EQ(shadow_quality_from_name("very-high"), Named(ShadowQuality::VeryHigh));
  EXPECT_EQ(shadow_quality_from_name("off"), Named(std::optional<ShadowQuality>()));
  EXPECT_EQ(shadow_quality_from_name("Off"), std::nullopt);
  EXPECT_EQ(render_scale_from_name("75"), RenderScale::ThreeQuarters);
  EXPECT_EQ(render_scale_from_name("80"), std::nullopt);
}

TEST(SettingsRules, LocaleTags) {
  for (const char* ok : {"en", "de-CH", "zh-Hant-TW", "system"}) EXPECT_TRUE(LocalePreference::parse(ok)) << ok;
  for (const char* bad : {"e", "en-", "en_US", "-en", ""}) {
    std::string message;
    EXPECT_FALSE(LocalePreference::parse(bad, &message)) << bad;
    EXPECT_EQ(message, "Invalid locale tag; use a language tag such as en-US");
  }
  std::string tag = "en";
  for (int i = 0; i < 6; ++i) tag += "-abcdefgh";
  tag += "-abcdefg";
  // 2 letters, six groups of 9 characters and a last one of 8 make 64, the longest tag accepted.
  ASSERT_EQ(tag.size(), 64u);
  EXPECT_TRUE(LocalePreference::parse(tag));
  // The extra letter makes the last part eight letters long, which is still allowed, so only the
  // total of 65 can refuse it.
  EXPECT_FALSE(LocalePreference::parse(tag + "h"));
  EXPECT_EQ(LocalePreference::parse("de-CH")->name(), "de-CH");
}

}  // namespace settings_rules_test
