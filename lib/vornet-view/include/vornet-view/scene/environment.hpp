#pragma once
// Small value types of the 3D view: the user-adjustable environment seeded from
// what the model publishes, the shadow-map quality levels, and the adaptive
// render scale that lowers resolution while the view moves slowly.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vornet-model/environment.hpp"

namespace vornet::view {

enum class ShadowQuality : std::uint8_t { Low, Medium, High, VeryHigh, Ultra, Extreme };

// "low" ... "extreme", exactly.
std::optional<ShadowQuality> shadow_quality_from_name(std::string_view name);
std::string_view name(ShadowQuality quality);
// The variant name ("VeryHigh").
std::string_view debug(ShadowQuality quality);
std::uint32_t base_resolution(ShadowQuality quality);
// The largest power of two within both the quality's base and the device limit.
std::uint32_t resolution_at_limit(ShadowQuality quality, std::uint32_t limit);

struct Environment {
  std::optional<std::size_t> image;
  std::array<float, 2> sun_degrees{240, 35};  // azimuth, altitude
  float illuminance_lux = 10000;
  float ambient = 350;
  bool shadows = true;
  bool enhanced_shading = true;
  model::Background background = model::Background::White;
  ShadowQuality shadow_quality = ShadowQuality::High;

  static Environment published(const model::Environment& published);
  [[nodiscard]] bool valid() const;
  friend bool operator==(const Environment&, const Environment&) = default;
};

class AdaptiveScale {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  static AdaptiveScale starting_at(float scale);
  // The render scale for this frame. `held` is the time since the previous
  // frame that the loop slept to hold the user's frame limit: a frame is
  // judged slow or fast by its own time, without that sleep, so a frame held
  // to a limit of 30 per second (33.3 ms apart) is not counted slow for the
  // limit's sake, and a frame with time to spare at the limit counts fast.
  float frame(Instant now, bool moving, Duration held = Duration::zero());
  // Time left until the scale returns to full while resting.
  [[nodiscard]] std::optional<Duration> settling(Instant now) const;

  [[nodiscard]] std::uint8_t step() const { return step_; }
  // The scale of the current level: what the first frame after a stop (or
  // the first frame of all) is drawn at.
  [[nodiscard]] float level_scale() const;

 private:
  std::optional<Instant> last_frame_;
  std::optional<Instant> idle_since_;
  std::uint8_t step_ = 0;
  std::uint8_t slow_frames_ = 0;
  std::uint8_t fast_frames_ = 0;
};

}  // namespace vornet::view
