#pragma once
// What the sunlight panel keeps between frames: the typed date and time of
// the sun study, the study generation they belong to, the regional format
// the time text is written in and the last playback answer. The study itself
// lives in the application and changes only through its sunlight command.
#include <vornet-widgets/date_input.hpp>

#include <gui/ui.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vornet::ui::model {

// The sky preview chooser above the sunlight panel, offered only while the
// environment variable VORNET_SKY_PREVIEW is exactly "1": Automatic (none)
// or one of the built-in skies, by its place in `kSkyPreviews`.
inline constexpr std::array<std::string_view, 10> kSkyPreviews{
    "Kloofendal 48d Partly Cloudy", "Kloppenheim 06", "Belfast Sunset", "Autumn Field", "Overcast Soil",
    "Citrus Orchard Road",          "Sunflowers",     "Industrial Sunset", "Mud Road", "Evening Road 01"};
struct SkyPreview {
  bool shown = false;
  std::optional<std::uint8_t> index;
  // Shown with Automatic when `variable` (the variable's value, if set) is "1".
  static SkyPreview from(const char* variable);
  static SkyPreview from_environment();
  void show(gui::Ui& ui);
};

namespace sunlight {

// The last answer of "can the daylight study play on this date".
struct PlaybackCache {
  Date date;
  std::int32_t offset = 0;  // minutes
  std::uint8_t answer = 0;  // 0 no sunrise and sunset, 1 playable
};

// Whether the daylight study can play: 0 not on this date, 1 yes, 2 cannot
// tell (no usable offset or no valid date).
enum class Playable : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

struct Controls {
  bool seen_mode = false;          // the study had an instant when the panel last synchronised
  std::int64_t seen_instant = 0;   // that instant, UTC seconds
  SkyPreview sky_preview = SkyPreview::from_environment();
  form_controls::date_input::DateInput date;
  std::string time_draft;
  std::optional<std::string> failure_text;  // the last date or time error
  std::uint64_t generation = 0;             // the study generation the texts belong to
  std::shared_ptr<const Regional> clock_region;  // the formats `time_draft` is written in
  std::optional<PlaybackCache> playback_cache;
  bool editing_time = false;  // the time field had keyboard focus last frame

  static Controls create() { return {}; }
  // Adopts `next` as the time text's format, re-expressing a parsable text
  // in it; nothing changes while the time is being typed.
  void use_clock_region(std::shared_ptr<const Regional> next);
  // Forgets everything typed: a new study begins.
  void reset_drafts();
};

}  // namespace sunlight

}  // namespace vornet::ui::model
