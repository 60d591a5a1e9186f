/*
 * Holds the rules that relate settings to each other and to the machine. One part merges an edit
 * into settings that may have changed meanwhile, field by field. Another treats six 3D values as a
 * group, which is compared with preset rows to name the current quality and with its earlier state
 * to decide whether automatic quality survives an edit. The rest turns adapter names, shadow names
 * and mouse sensitivity into values the program can use.
 */
#include "vornet-app/settings_rules.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>

namespace vornet::app::settings {

namespace {

// Every stored value of the settings, each one unit of the merge.
#define KESTRIN_SETTINGS_FIELDS(X)                                                                                   \
  X(language) X(format_locale) X(browser_mode) X(browser_width) X(theme) X(interface_scale) X(automatic_quality)     \
  X(render_scale) X(edge_smoothing) X(texture_resolution) X(glass_reflections) X(shadows) X(enhanced_shading)       \
  X(instancing) X(frustum_culling) X(occlusion_culling) X(mipmaps) X(drawing_background) X(drawing_shadow)         \
  X(drawing_shadow_opacity) X(drawing_shadow_blur) X(drawing_shadow_offset) X(section_fill_rainbow)                \
  X(section_fill_color) X(show_cache) X(prefetch_rings) X(disk_cache_enabled) X(disk_cache_gib) X(show_fps)        \
  X(frame_limit) X(drawing_transparency) X(measurement_unit) X(measurement_magnifier) X(show_link_markers)         \
  X(show_sheet_zones) X(show_sheet_labels) X(mouse_sensitivity) X(invert_mouse_y) X(explore_gravity)               \
  X(arrow_keys_walk) X(compass_style) X(compass_dock) X(navigation_help_automatic) X(explore_coached)

// The values that define a quality preset. Equality covers every member, so a member added here
// takes part in both preset matching and the check for manual edits.
struct ThreeD {
  RenderScale scale;
  EdgeSmoothing smoothing;
  TextureResolution textures;
  std::optional<ShadowQuality> shadows;
  bool glass;
  bool shading;
  friend bool operator==(const ThreeD&, const ThreeD&) = default;
};

ThreeD three_d(const Settings& s) {
  return {s.render_scale, s.edge_smoothing, s.texture_resolution, s.shadows, s.glass_reflections, s.enhanced_shading};
}

constexpr std::array<std::pair<QualityPreset, ThreeD>, 4> kPresets = {{
    {QualityPreset::Best,
     {RenderScale::Full, EdgeSmoothing::Sample8, TextureResolution::FullSource, ShadowQuality::VeryHigh, true, true}},
    {QualityPreset::Balanced,
     {RenderScale::Full, EdgeSmoothing::Automatic, TextureResolution::FullSource, ShadowQuality::High, false, true}},
    {QualityPreset::Faster,
     {RenderScale::ThreeQuarters, EdgeSmoothing::Off, TextureResolution::Half, ShadowQuality::Low, false, true}},
    {QualityPreset::Fastest,
     {RenderScale::Half, EdgeSmoothing::Off, TextureResolution::Quarter, std::nullopt, false, false}},
}};

}  // namespace

// Three-way merge: a field that differs between edited and base is taken from edited, and the
// others keep their current value. If the edit widens the browser from 360 to 400 while current
// has a new theme, both survive. When both sides changed one field, the edit wins.
Settings merge_changes(const Settings& edited, const Settings& base, const Settings& current) {
  Settings out = current;
#define KESTRIN_MERGE(field) \
  if (!(edited.field == base.field)) out.field = edited.field;
  KESTRIN_SETTINGS_FIELDS(KESTRIN_MERGE)
#undef KESTRIN_MERGE
  return out.bounded();
}

// Automatic quality stays on if this edit has just switched it on or left the 3D values alone.
// Changing one of them while it was already on switches it off.
Settings after_quality_edit(const Settings& edited, const Settings& previous) {
  Settings out = edited;
  out.automatic_quality =
      edited.automatic_quality && (!previous.automatic_quality || three_d(edited) == three_d(previous));
  return out;
}

QualityPreset quality(const Settings& settings) {
  if (settings.automatic_quality) return QualityPreset::Automatic;
  const auto values = three_d(settings);
  for (const auto& [preset, row] : kPresets) {
    if (row == values) return preset;
  }
  // One differing value is enough to miss every row and report Custom.
  return QualityPreset::Custom;
}

QualityPreset automatic_for_adapter(bool cpu, std::string_view adapter_name) {
  if (cpu) return QualityPreset::Fastest;
  std::string name(adapter_name);
  // Lowers ASCII letters only, so the result does not depend on the locale; the words below must
  // be lower case to match.
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const auto* word : {"llvmpipe", "lavapipe", "softpipe", "swiftshader", "v3d", "videocore"}) {
    if (name.find(word) != std::string::npos) return QualityPreset::Fastest;
  }
  for (const auto* word : {"mali", "powervr", "vivante", "adreno"}) {
    if (name.find(word) != std::string::npos) return QualityPreset::Faster;
  }
  return QualityPreset::Balanced;
}

// A sensitivity of 10 gives 0.002, and the bounded range of 1 to 50 gives 0.0002 to 0.01.
float mouse_look(const Settings& settings) {
  return static_cast<float>(settings.bounded().mouse_sensitivity) * 0.002F / 10.0F;
}

// The outer optional is empty for an unknown name, while "off" gives a filled outer optional with
// an empty inner one. Callers must test the outer one first.
std::optional<std::optional<ShadowQuality>> shadow_quality_from_name(std::string_view name) {
  constexpr std::array<std::string_view, 6> kNames = {"low", "medium", "high", "very-high", "ultra", "extreme"};
  if (name == "off") return std::optional<ShadowQuality>{};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The cast relies on the names standing in enumerator order from zero.
    if (name == kNames[i]) return std::optional<ShadowQuality>(static_cast<ShadowQuality>(i));
  }
  return std::nullopt;
}

}  // namespace vornet::app::settings
