// The settings state document: every key written, strict reading that refuses
// rather than repairs.
#include <array>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "json_describe.hpp"
#include "vornet-app/persistence.hpp"
#include "vornet-app/settings.hpp"

namespace vornet::app::settings {

namespace {

using persistence::Json;
using Fail = std::unexpected<std::string>;

// In these tables a name's position is its enumerator's value: decode casts the position to the
// enum and encode indexes with the enum. Reordering a table or its enum changes the meaning of
// stored documents.
constexpr std::array<std::string_view, 2> kBrowserModes = {"list", "thumbnails"};
constexpr std::array<std::string_view, 3> kThemes = {"light", "dark", "system"};
constexpr std::array<std::string_view, 4> kRenderScales = {"automatic", "100", "75", "50"};
constexpr std::array<std::string_view, 7> kEdgeSmoothing = {"automatic", "off",  "sample2", "sample4",
                                                            "sample8",   "smaa", "taa"};
constexpr std::array<std::string_view, 3> kTextureResolutions = {"full_source", "half", "quarter"};
// Position 0 is the absent value of the two optional enumerations.
constexpr std::array<std::string_view, 7> kShadows = {"off",   "low",   "medium", "high",
                                                      "very-high", "ultra", "extreme"};
// Position 0 stands for no chosen unit, so the enumerators are shifted by one: "mm" at position 2
// is enumerator 1.
constexpr std::array<std::string_view, 6> kUnits = {"regional", "auto-metric", "mm", "m", "ft-in", "in"};
constexpr std::array<std::string_view, 3> kMagnifiers = {"beside_pointer", "at_pointer", "off"};
constexpr std::array<std::string_view, 4> kCompassStyles = {"needle", "rotating_dial", "heading_strip", "view_cone"};
constexpr std::array<std::string_view, 4> kCompassDocks = {"lower_right", "lower_left", "upper_left", "upper_right"};
// Only used for documents without a background mode, where this colour is read as following the
// theme.
constexpr Rgb kThemePaper{247, 246, 242};

// Exact, case-sensitive search. Empty means the name is unknown, which callers turn into a
// refusal.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

std::string invalid(std::string_view key, const std::string& why) { return fmt::format("Invalid {}: {}", key, why); }

// The key readers: a missing key gives the default, a present value must have the
// reader's type.
std::expected<bool, std::string> field_bool(const Json& object, std::string_view key, bool fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) return Fail(invalid(key, json_describe::mismatch(*it, "a boolean")));
  return it->get<bool>();
}

// The limit is that of the type, so 300 is refused for an 8-bit field instead of wrapping to 44.
// Narrower limits wait for the bounded check at the end of decode. The type label knows two sizes,
// so T must be an 8-bit or 16-bit unsigned type.
template <typename T>
std::expected<T, std::string> field_uint(const Json& object, std::string_view key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  auto value = json_describe::to_uint(*it, std::numeric_limits<T>::max(), sizeof(T) == 1 ? "u8" : "u16");
  if (!value) return Fail(invalid(key, value.error()));
  return static_cast<T>(*value);
}

std::expected<std::string, std::string> field_string(const Json& object, std::string_view key,
                                                     std::string_view fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return std::string(fallback);
  if (!it->is_string()) return Fail(invalid(key, json_describe::mismatch(*it, "a string")));
  return it->get<std::string>();
}

// Unlike field_string, this takes null as well as a missing key to mean absent, so the caller can
// tell an absent value from a given one.
std::expected<std::optional<std::string>, std::string> field_optional_string(const Json& object,
                                                                              std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Fail(invalid(key, json_describe::mismatch(*it, "a string or null")));
  return std::optional<std::string>(it->get<std::string>());
}

// Errors leave here without a key name; the callers add it, since the same check serves more than
// one key.
std::expected<Rgb, std::string> rgb_of(const Json& value) {
  if (!value.is_array()) return Fail(json_describe::mismatch(value, "an array of length 3"));
  if (value.size() != 3) return Fail(fmt::format("invalid length {}, expected an array of length 3", value.size()));
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Each channel may be 0 to 255, and the first bad one refuses the whole colour.
    auto channel = json_describe::to_uint(value[i], 255, "u8");
    if (!channel) return Fail(channel.error());
    out[i] = static_cast<std::uint8_t>(*channel);
  }
  return out;
}

std::expected<Rgb, std::string> field_rgb(const Json& object, std::string_view key, Rgb fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  auto rgb = rgb_of(*it);
  if (!rgb) return Fail(invalid(key, rgb.error()));
  return *rgb;
}

// Gives the position of the name in the table rather than the name. The fallback goes through the
// same lookup, so it must be in the table or a missing key would be refused. A wrong type is
// reported with its key, an unknown name with the given message.
template <std::size_t N>
std::expected<std::size_t, std::string> name_reader(const Json& object, std::string_view key,
                                                    const std::array<std::string_view, N>& names,
                                                    std::string_view fallback, std::string_view unknown) {
  auto name = field_string(object, key, fallback);
  if (!name) return Fail(name.error());
  auto index = index_of(names, *name);
  if (!index) return Fail(std::string(unknown));
  return *index;
}

// Joins two keys into one value, where empty means the theme's background. The colour is read
// before the mode, so a malformed colour is refused even when the mode is "theme".
std::expected<std::optional<Rgb>, std::string> read_drawing_background(const Json& data) {
  std::optional<Rgb> colour;
  const auto it = data.find("drawing_background");
  if (it != data.end() && !it->is_null()) {
    auto rgb = rgb_of(*it);
    if (!rgb) return Fail(invalid("drawing_background", rgb.error()));
    colour = *rgb;
  }
  auto mode = field_optional_string(data, "drawing_background_mode");
  if (!mode) return Fail(mode.error());
  // Without a mode the colour alone decides: no colour or the paper colour means the theme, and
  // another colour counts as custom.
  if (!*mode) {
    if (colour == kThemePaper) return std::optional<Rgb>{};
    return colour;
  }
  // The mode outranks a stored colour, which is dropped here.
  if (**mode == "theme") return std::optional<Rgb>{};
  if (**mode == "custom") {
    if (!colour) return Fail(std::string("Custom drawing background needs RGB"));
    return colour;
  }
  return Fail(std::string("Unknown drawing background mode; original protected"));
}

Json rgb_json(const Rgb& rgb) { return Json::array({rgb[0], rgb[1], rgb[2]}); }

}  // namespace

std::string Settings::encode() const { return persistence::compact(storage::encode(*this)); }

std::expected<Settings, std::string> Settings::decode(std::string_view text) { return storage::decode(text); }

}  // namespace vornet::app::settings

namespace vornet::app::settings::storage {

// Unwraps an expected into a new variable or returns its error from the enclosing function. It
// expands to several statements and declares two names, so it needs a braced scope and a name not
// yet used there.
#define TRY(var, expr)                                        \
  auto var##_result = (expr);                                 \
  if (!var##_result) return Fail(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

// Reads in stages: the envelope, the nested objects, each key with its default, and last the
// limits. Settings are returned only if every stage succeeds, so a caller never sees a half-read
// document.
std::expected<Settings, std::string> decode(std::string_view text) {
  auto document = persistence::current(text, "settings", 1);
  if (!document) return Fail(document.error());
  const auto data_it = document->find("data");
  if (data_it == document->end()) return Fail(std::string("Missing data"));
  // Refers into document, which must outlive every read below.
  const Json& data = *data_it;

  // A missing section becomes an empty object, so its keys all take their defaults. A section that
  // is present but not an object, null included, is refused.
  std::array<Json, 5> nested;
  constexpr std::array<std::string_view, 5> kNested = {"browser", "drawing_shadow", "section_fill",
                                                       "model_optimizations", "navigation_help"};
  for (std::size_t i = 0; i < kNested.size(); ++i) {
    const auto it = data.find(kNested[i]);
    if (it == data.end()) {
      nested[i] = Json::object();
    } else if (!it->is_object()) {
      return Fail(fmt::format("Invalid {} object", kNested[i]));
    } else {
      nested[i] = *it;
    }
  }
  // These positions must follow the order of kNested.
  const Json& browser = nested[0];
  const Json& shadow = nested[1];
  const Json& fill = nested[2];
  const Json& optimizations = nested[3];
  const Json& help = nested[4];

  Settings s;
  // Only the type is checked here; whether the names are known is checked further down. Edge
  // smoothing and texture are read this early because the quality rule needs them.
  TRY(browser_mode, field_string(browser, "mode", "list"));
  TRY(theme, field_string(data, "theme", "light"));
  TRY(edge, field_string(data, "edge_smoothing", "automatic"));
  TRY(texture, field_string(data, "texture_resolution", "full_source"));

  // Null counts as absent and leads to the rule for older documents.
  TRY(quality, field_optional_string(data, "quality"));
  if (quality) {
    if (*quality == "automatic") {
      s.automatic_quality = true;
    } else if (*quality == "manual") {
      s.automatic_quality = false;
    } else {
      return Fail(std::string("Unknown 3D quality; original protected"));
    }
  } else {
    // Documents from before the key: automatic only when nothing was tuned by hand.
    TRY(glass, field_bool(data, "glass_reflections", true));
    s.automatic_quality = edge == "automatic" && texture == "full_source" && glass;
  }

  // The pairs hold pointers into s, so writing through target sets the field although the pair is
  // a copy.
  for (auto [key, target] : {std::pair{"language", &s.language}, std::pair{"format_locale", &s.format_locale}}) {
    TRY(name, field_string(data, key, "system"));
    std::string message;
    // On failure parse fills message, which becomes the error as it stands.
    auto pref = LocalePreference::parse(name, &message);
    if (!pref) return Fail(message);
    *target = *pref;
  }

  // The lookup is separate from the read because the name was fetched above.
  auto mode_index = index_of(kBrowserModes, browser_mode);
  if (!mode_index) return Fail(std::string("Unknown browser mode; original protected"));
  s.browser_mode = static_cast<BrowserMode>(*mode_index);
  TRY(width, field_uint<std::uint16_t>(browser, "width", 360));
  s.browser_width = width;
  auto theme_index = index_of(kThemes, theme);
  if (!theme_index) return Fail(std::string("Unknown theme; original protected"));
  s.theme = static_cast<Theme>(*theme_index);
  TRY(scale, field_uint<std::uint16_t>(data, "interface_scale", 100));
  s.interface_scale = scale;
  // The default depends on automatic_quality, so this must come after the quality has been
  // settled: "automatic" when it is on, otherwise "100".
  TRY(render_scale, name_reader(data, "render_scale", kRenderScales, s.automatic_quality ? "automatic" : "100",
                                "Unknown 3D resolution; original protected"));
  s.render_scale = static_cast<RenderScale>(render_scale);
  auto edge_index = index_of(kEdgeSmoothing, edge);
  if (!edge_index) return Fail(std::string("Unknown edge smoothing; original protected"));
  s.edge_smoothing = static_cast<EdgeSmoothing>(*edge_index);
  auto texture_index = index_of(kTextureResolutions, texture);
  if (!texture_index) return Fail(std::string("Unknown texture resolution; original protected"));
  s.texture_resolution = static_cast<TextureResolution>(*texture_index);
  TRY(glass_reflections, field_bool(data, "glass_reflections", false));
  s.glass_reflections = glass_reflections;
  // The result is a position in kShadows, not yet an enumerator.
  TRY(shadows, name_reader(data, "shadows", kShadows, "high", "Unknown shadow quality; original protected"));
  // Undoes the shift for "off": the default "high" is position 3 and becomes enumerator 2, while
  // position 0 becomes an empty optional.
  s.shadows = shadows == 0 ? std::nullopt : std::optional(static_cast<ShadowQuality>(shadows - 1));
  TRY(enhanced, field_bool(data, "enhanced_shading", true));
  s.enhanced_shading = enhanced;
  // These four keys live in the model_optimizations object, not at the top level, and are on
  // unless stored otherwise.
  for (auto [key, target] : {std::pair{"instancing", &s.instancing}, std::pair{"frustum_culling", &s.frustum_culling},
                             std::pair{"occlusion_culling", &s.occlusion_culling}, std::pair{"mipmaps", &s.mipmaps}}) {
    TRY(flag, field_bool(optimizations, key, true));
    *target = flag;
  }
  TRY(background, read_drawing_background(data));
  s.drawing_background = background;
  // The section's enabled key maps to drawing_shadow; the numbers beside it are read even when it
  // is false.
  TRY(shadow_on, field_bool(shadow, "enabled", true));
  s.drawing_shadow = shadow_on;
  TRY(opacity, field_uint<std::uint8_t>(shadow, "opacity", 11));
  s.drawing_shadow_opacity = opacity;
  TRY(blur, field_uint<std::uint8_t>(shadow, "blur", 12));
  s.drawing_shadow_blur = blur;
  TRY(offset, field_uint<std::uint8_t>(shadow, "offset", 2));
  s.drawing_shadow_offset = offset;
  TRY(rainbow, field_bool(fill, "rainbow", false));
  s.section_fill_rainbow = rainbow;
  TRY(color, field_rgb(fill, "color", Rgb{255, 97, 20}));
  s.section_fill_color = color;
  TRY(show_cache, field_bool(data, "show_cache", false));
  s.show_cache = show_cache;
  TRY(rings, field_uint<std::uint8_t>(data, "prefetch_rings", 2));
  s.prefetch_rings = rings;
  TRY(cache_on, field_bool(data, "disk_cache_enabled", true));
  s.disk_cache_enabled = cache_on;
  TRY(gib, field_uint<std::uint16_t>(data, "disk_cache_gib", 8));
  s.disk_cache_gib = gib;
  TRY(fps, field_bool(data, "show_fps", false));
  s.show_fps = fps;
  // Zero is a valid stored value that bounded leaves alone, but 1 to 9 would be raised to 10 and
  // so fail the check below.
  TRY(frame_limit, field_uint<std::uint16_t>(data, "frame_limit", 30));
  s.frame_limit = frame_limit;
  TRY(transparency, field_uint<std::uint8_t>(data, "drawing_transparency", 45));
  s.drawing_transparency = transparency;
  TRY(unit, name_reader(data, "measurement_unit", kUnits, "regional", "Unknown measurement unit; original protected"));
  // Position 0, "regional", is stored as an empty optional; the others move down by one, as with
  // shadows.
  s.measurement_unit = unit == 0 ? std::nullopt : std::optional(static_cast<MeasurementUnit>(unit - 1));
  TRY(magnifier, name_reader(data, "measurement_magnifier", kMagnifiers, "beside_pointer",
                             "Unknown measurement magnifier; original protected"));
  s.measurement_magnifier = static_cast<MeasurementMagnifier>(magnifier);
  for (auto [key, target] : {std::pair{"show_link_markers", &s.show_link_markers},
                             std::pair{"show_sheet_zones", &s.show_sheet_zones},
                             std::pair{"show_sheet_labels", &s.show_sheet_labels}}) {
    TRY(flag, field_bool(data, key, true));
    *target = flag;
  }
  TRY(sensitivity, field_uint<std::uint8_t>(data, "mouse_sensitivity", 10));
  s.mouse_sensitivity = sensitivity;
  // The defaults are grouped by loop: these flags start off, while the three above start on.
  for (auto [key, target] : {std::pair{"invert_mouse_y", &s.invert_mouse_y},
                             std::pair{"explore_gravity", &s.explore_gravity},
                             std::pair{"arrow_keys_walk", &s.arrow_keys_walk}}) {
    TRY(flag, field_bool(data, key, false));
    *target = flag;
  }
  TRY(style, name_reader(data, "compass_style", kCompassStyles, "needle", "Unknown compass style; original protected"));
  s.compass_style = static_cast<CompassStyle>(style);
  TRY(dock, name_reader(data, "compass_dock", kCompassDocks, "lower_right", "Unknown compass dock; original protected"));
  s.compass_dock = static_cast<CompassDock>(dock);
  TRY(help_auto, field_bool(help, "automatic", true));
  s.navigation_help_automatic = help_auto;
  // Read from the top level, although the related help flag sits in its own object.
  TRY(coached, field_bool(data, "explore_coached", false));
  s.explore_coached = coached;

  // If bounding would change anything, the document is refused instead of being adjusted. A
  // browser width of 700 would become 600 and an interface scale of 110 would become 100, so both
  // fail. A new limit in bounded therefore also makes decode stricter.
  if (!(s.bounded() == s)) return Fail(std::string("Settings outside supported limits; original protected"));
  return s;
}

#undef TRY

// Limits the settings first, so the numbers written pass the final check in decode. Key names and
// nesting must match what decode looks up, because a misspelt key would read back as its default
// without an error.
Json encode(const Settings& settings) {
  const Settings s = settings.bounded();
  Json data = Json::object();
  data["language"] = s.language.name();
  data["format_locale"] = s.format_locale.name();
  // The enum value indexes its table with no range check, here and below, so a new enumerator
  // needs its name at the same position before it can be written.
  data["browser"] = {{"mode", kBrowserModes[static_cast<std::size_t>(s.browser_mode)]}, {"width", s.browser_width}};
  data["theme"] = kThemes[static_cast<std::size_t>(s.theme)];
  data["interface_scale"] = s.interface_scale;
  // Writing this key every time keeps decode from guessing the quality from the other values.
  data["quality"] = s.automatic_quality ? "automatic" : "manual";
  data["render_scale"] = kRenderScales[static_cast<std::size_t>(s.render_scale)];
  data["edge_smoothing"] = kEdgeSmoothing[static_cast<std::size_t>(s.edge_smoothing)];
  data["texture_resolution"] = kTextureResolutions[static_cast<std::size_t>(s.texture_resolution)];
  data["glass_reflections"] = s.glass_reflections;
  // Adds the shift that decode removes: enumerator 2 is written from position 3, "high", and an
  // empty optional from position 0, "off".
  data["shadows"] = kShadows[s.shadows ? static_cast<std::size_t>(*s.shadows) + 1 : 0];
  data["enhanced_shading"] = s.enhanced_shading;
  data["model_optimizations"] = {{"instancing", s.instancing},
                                 {"frustum_culling", s.frustum_culling},
                                 {"occlusion_culling", s.occlusion_culling},
                                 {"mipmaps", s.mipmaps}};
  data["drawing_background"] = s.drawing_background ? rgb_json(*s.drawing_background) : Json(nullptr);
  // The mode is written beside the colour so that a custom colour equal to kThemePaper is read
  // back as custom; without the mode, decode would take it for the theme.
  data["drawing_background_mode"] = s.drawing_background ? "custom" : "theme";
  data["drawing_shadow"] = {{"enabled", s.drawing_shadow},
                            {"opacity", s.drawing_shadow_opacity},
                            {"blur", s.drawing_shadow_blur},
                            {"offset", s.drawing_shadow_offset}};
  data["section_fill"] = {{"rainbow", s.section_fill_rainbow}, {"color", rgb_json(s.section_fill_color)}};
  data["show_cache"] = s.show_cache;
  data["prefetch_rings"] = s.prefetch_rings;
  data["disk_cache_enabled"] = s.disk_cache_enabled;
  data["disk_cache_gib"] = s.disk_cache_gib;
  data["show_fps"] = s.show_fps;
  data["frame_limit"] = s.frame_limit;
  data["drawing_transparency"] = s.drawing_transparency;
  // Shifted like the shadows, with "regional" written when no unit is chosen.
  data["measurement_unit"] = kUnits[s.measurement_unit ? static_cast<std::size_t>(*s.measurement_unit) + 1 : 0];
  data["measurement_magnifier"] = kMagnifiers[static_cast<std::size_t>(s.measurement_magnifier)];
  data["show_link_markers"] = s.show_link_markers;
  data["show_sheet_zones"] = s.show_sheet_zones;
  data["show_sheet_labels"] = s.show_sheet_labels;
  data["mouse_sensitivity"] = s.mouse_sensitivity;
  data["invert_mouse_y"] = s.invert_mouse_y;
  data["explore_gravity"] = s.explore_gravity;
  data["arrow_keys_walk"] = s.arrow_keys_walk;
  data["compass_style"] = kCompassStyles[static_cast<std::size_t>(s.compass_style)];
  data["compass_dock"] = kCompassDocks[static_cast<std::size_t>(s.compass_dock)];
  data["navigation_help"] = {{"automatic", s.navigation_help_automatic}};
  data["explore_coached"] = s.explore_coached;
  // The name and version must equal those decode passes to persistence::current.
  return persistence::envelope("settings", 1, std::move(data));
}

}  // namespace vornet::app::settings::storage
