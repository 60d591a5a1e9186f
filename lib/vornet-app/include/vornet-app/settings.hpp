#pragma once
// The user settings with their bounds and defaults, and their stored form (the
// "settings" state document).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <expected>

namespace vornet::app::settings {

// "system", or a language tag of at most 64 bytes: a first subtag of 2 to 8 ASCII
// letters, further subtags of 1 to 8 ASCII letters or digits, joined by "-".
class LocalePreference {
 public:
  LocalePreference() = default;  // the system's choice
  static std::optional<LocalePreference> parse(std::string_view text, std::string* message = nullptr);
  [[nodiscard]] bool is_system() const noexcept { return !tag_; }
  [[nodiscard]] const std::optional<std::string>& tag() const noexcept { return tag_; }
  [[nodiscard]] std::string name() const { return tag_ ? *tag_ : std::string("system"); }
  friend bool operator==(const LocalePreference&, const LocalePreference&) = default;

 private:
  std::optional<std::string> tag_;
};

inline constexpr std::string_view kInvalidLocaleTag = "Invalid locale tag; use a language tag such as en-US";

enum class BrowserMode : std::uint8_t { List, Thumbnails };
enum class Theme : std::uint8_t { Light, Dark, System };
enum class RenderScale : std::uint8_t { Automatic, Full, ThreeQuarters, Half };
enum class EdgeSmoothing : std::uint8_t { Automatic, Off, Sample2, Sample4, Sample8, Smaa, Taa };
enum class TextureResolution : std::uint8_t { FullSource, Half, Quarter };
// Absent shadow quality means shadows are off.
enum class ShadowQuality : std::uint8_t { Low, Medium, High, VeryHigh, Ultra, Extreme };
// Absent unit means the regional choice.
enum class MeasurementUnit : std::uint8_t { AutoMetric, Millimetres, Metres, FeetInches, Inches };
enum class MeasurementMagnifier : std::uint8_t { BesidePointer, AtPointer, Off };
enum class CompassStyle : std::uint8_t { Needle, RotatingDial, HeadingStrip, ViewCone };
enum class CompassDock : std::uint8_t { LowerRight, LowerLeft, UpperLeft, UpperRight };

using Rgb = std::array<std::uint8_t, 3>;

// "automatic" 0, "100" 1, "75" 2, "50" 3.
std::optional<RenderScale> render_scale_from_name(std::string_view name);

struct Settings {
  LocalePreference language;
  LocalePreference format_locale;
  BrowserMode browser_mode = BrowserMode::List;
  std::uint16_t browser_width = 360;
  Theme theme = Theme::Light;
  std::uint16_t interface_scale = 100;
  bool automatic_quality = true;
  RenderScale render_scale = RenderScale::Automatic;
  EdgeSmoothing edge_smoothing = EdgeSmoothing::Automatic;
  TextureResolution texture_resolution = TextureResolution::FullSource;
  bool glass_reflections = false;
  std::optional<ShadowQuality> shadows = ShadowQuality::High;
  bool enhanced_shading = true;
  bool instancing = true;
  bool frustum_culling = true;
  bool occlusion_culling = true;
  bool mipmaps = true;
  // Absent: the theme's own background.
  std::optional<Rgb> drawing_background;
  bool drawing_shadow = true;
  std::uint8_t drawing_shadow_opacity = 11;
  std::uint8_t drawing_shadow_blur = 12;
  std::uint8_t drawing_shadow_offset = 2;
  bool section_fill_rainbow = false;
  Rgb section_fill_color{255, 97, 20};
  bool show_cache = false;
  std::uint8_t prefetch_rings = 2;
  bool disk_cache_enabled = true;
  std::uint16_t disk_cache_gib = 8;
  bool show_fps = false;
  std::uint16_t frame_limit = 30;  // 0: no limit
  std::uint8_t drawing_transparency = 45;
  std::optional<MeasurementUnit> measurement_unit;
  MeasurementMagnifier measurement_magnifier = MeasurementMagnifier::BesidePointer;
  bool show_link_markers = true;
  bool show_sheet_zones = true;
  bool show_sheet_labels = true;
  std::uint8_t mouse_sensitivity = 10;
  bool invert_mouse_y = false;
  bool explore_gravity = false;
  bool arrow_keys_walk = false;
  CompassStyle compass_style = CompassStyle::Needle;
  CompassDock compass_dock = CompassDock::LowerRight;
  bool navigation_help_automatic = true;
  bool explore_coached = false;

  // A copy with every value clamped into its limits.
  [[nodiscard]] Settings bounded() const;
  // The bounded disk cache size in bytes.
  [[nodiscard]] std::uint64_t cache_bytes() const;

  // The settings state document as compact JSON text, and back. Reading refuses
  // (never repairs) a document with a wrongly typed, unknown or out-of-limit value.
  [[nodiscard]] std::string encode() const;
  static std::expected<Settings, std::string> decode(std::string_view text);

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace vornet::app::settings

namespace vornet::app::settings::storage {

// The whole envelope {"data", "schema_version", "store"} of the settings.
nlohmann::json encode(const Settings& settings);
std::expected<Settings, std::string> decode(std::string_view text);

}  // namespace vornet::app::settings::storage
