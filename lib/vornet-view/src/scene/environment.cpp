/*
 * Holds shadow quality settings, turns a published environment into a usable one, and adapts a
 * render scale to measured frame times. The quality functions read one shared table. The scale
 * moves along a fixed ladder: frame times during motion change the step, and a rest brings full
 * scale without forgetting that step. Its state depends on every frame being reported in time
 * order.
 */
#include "vornet-view/scene/environment.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vornet::view {

namespace {

struct QualityRow {
  ShadowQuality quality;
  std::string_view name;
  std::string_view debug;
  std::uint32_t base;
};
constexpr std::array<QualityRow, 6> kQualities{{{ShadowQuality::Low, "low", "Low", 2048},
                                                {ShadowQuality::Medium, "medium", "Medium", 2048},
                                                {ShadowQuality::High, "high", "High", 4096},
                                                {ShadowQuality::VeryHigh, "very-high", "VeryHigh", 4096},
                                                {ShadowQuality::Ultra, "ultra", "Ultra", 8192},
                                                {ShadowQuality::Extreme, "extreme", "Extreme", 16384}}};
constexpr std::array<float, 5> kLadder{1.0f, 0.85f, 0.7f, 0.6f, 0.5f};
constexpr auto kRest = std::chrono::milliseconds(250);

// The enum value is used directly as the index, so the table rows must stay in enum order.
const QualityRow& row(ShadowQuality q) { return kQualities[static_cast<std::size_t>(q)]; }

bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

std::optional<ShadowQuality> shadow_quality_from_name(std::string_view name) {
  for (const auto& r : kQualities) {
    if (r.name == name) return r.quality;
  }
  return std::nullopt;
}
std::string_view name(ShadowQuality q) { return row(q).name; }
std::string_view debug(ShadowQuality q) { return row(q).debug; }
std::uint32_t base_resolution(ShadowQuality q) { return row(q).base; }

// Returns the largest power of two within both the base and the limit. A base of 4096 with limit
// 3000 gives 2048, and limit 0 is treated as 1.
std::uint32_t resolution_at_limit(ShadowQuality q, std::uint32_t limit) {
  const std::uint32_t r = std::min(std::max(limit, 1u), base_resolution(q));
  std::uint32_t out = 1;
  while (out <= r / 2) out *= 2;
  return out;
}

Environment Environment::published(const model::Environment& p) {
  Environment e;
  if (p.active_image && *p.active_image < p.images.size()) e.image = p.active_image;
  e.background = p.background.value_or(model::Background::White);
  // An image index out of range was dropped above, so an environment background could be left
  // without an image, a state valid() rejects.
  if (e.background == model::Background::Environment && !e.image) e.background = model::Background::White;
  if (p.sun) e.sun_degrees = {p.sun->azimuth, p.sun->altitude};
  return e;
}

bool Environment::valid() const {
  if (background == model::Background::Environment && !image) return false;
  return within(sun_degrees[0], 0, 360) && within(sun_degrees[1], -90, 90) && within(illuminance_lux, 0, 100000) &&
         within(ambient, 0, 2000);
}

AdaptiveScale AdaptiveScale::starting_at(float scale) {
  AdaptiveScale a;
  // The small addition lets a value rounded just below a rung still match it. Values between rungs
  // go to the lower one: 0.8 starts at 0.7.
  const float s = scale + 0x1p-23f;
  a.step_ = s >= 1 ? 0 : s >= 0.85f ? 1 : s >= 0.7f ? 2 : s >= 0.6f ? 3 : 4;
  return a;
}

float AdaptiveScale::frame(Instant now, bool moving, Duration held) {
  if (moving) {
    idle_since_.reset();
    const auto previous = last_frame_;
    last_frame_ = now;
    if (!previous) return kLadder[step_];
    const auto between = now < *previous ? Duration::zero() : now - *previous;
    // Held time is taken off the interval and does not count as slowness; when it exceeds the
    // interval, the frame counts as fast.
    const auto dt = held > between ? Duration::zero() : between - std::max(held, Duration::zero());
    if (dt >= Duration(33'000'001)) {
      fast_frames_ = 0;
      if (++slow_frames_ >= 3) {
        slow_frames_ = 0;
        // Three slow frames in a row lower the scale, but raising it takes 45 fast ones, which
        // damps flicker between rungs. The cap at 3 before adding keeps the step at 4 or less.
        step_ = static_cast<std::uint8_t>(std::min<int>(step_, 3) + 1);
      }
    } else {
      slow_frames_ = 0;
      if (dt < std::chrono::milliseconds(22)) {
        if (++fast_frames_ >= 45) {
          fast_frames_ = 0;
          step_ = static_cast<std::uint8_t>(std::max(step_ - 1, 0));
        }
      } else {
        fast_frames_ = 0;
      }
    }
    return kLadder[step_];
  }
  // Forgetting the last frame keeps the pause from being timed as one slow frame when motion
  // resumes.
  last_frame_.reset();
  if (!idle_since_) {
    idle_since_ = now;
    return kLadder[step_];
  }
  if (now < *idle_since_ || now - *idle_since_ < kRest) return kLadder[step_];
  return 1.0f;
}

float AdaptiveScale::level_scale() const { return kLadder[std::min<std::size_t>(step_, kLadder.size() - 1)]; }

// Gives the wait until frame() can return full scale: after 100 ms of rest, 150 ms remain. At step
// 0 there is nothing to wait for.
std::optional<AdaptiveScale::Duration> AdaptiveScale::settling(Instant now) const {
  if (!idle_since_ || step_ == 0) return std::nullopt;
  if (now < *idle_since_) return Duration(kRest);
  const auto rested = now - *idle_since_;
  if (rested >= kRest) return std::nullopt;
  return Duration(kRest) - rested;
}

}  // namespace vornet::view
