/*
 * Decides for each main-side frame whether temporal history runs, when it must be discarded and
 * how long drawing goes on after a change. sync takes a snapshot with Frame::of and compares it
 * with the one kept from the call before: a jump found by discontinuous raises the reset flag,
 * while any difference restarts the countdown. Until the countdown runs out, sync keeps asking for
 * immediate redraws.
 */
#include "temporal/history.hpp"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace vornet::render::temporal {

Frame Frame::of(const ModelPresentation& p, std::array<std::uint32_t, 2> size) {
  Frame f;
  f.azimuth = p.sun_azimuth;
  f.altitude = p.sun_elevation;
  f.illuminance = p.sun_illuminance;
  f.ambient = p.sky_illuminance;
  f.shadows = p.shadows;
  f.enhanced = p.enhanced_shading;
  f.background = p.backdrop;
  f.shadow_quality = p.shadow_quality;
  f.environment_image = p.environment_image;
  f.hidden_groups = p.hidden_groups;
  const auto& c = p.camera;
  const float dx = c.eye[0] - c.target[0], dy = c.eye[1] - c.target[1], dz = c.eye[2] - c.target[2];
  f.zoom = std::sqrt(dx * dx + dy * dy + dz * dz);
  f.yaw = std::atan2(dy, dx);
  f.pitch = f.zoom > 0 ? std::asin(std::clamp(dz / f.zoom, -1.0f, 1.0f)) : 0.0f;
  f.fov = c.fov_degrees;
  f.target = c.target;
  f.generation = p.generation;
  f.size = size;
  f.lit = !p.unlit;
  f.glass_reflections = p.glass_reflections;
  return f;
}

bool Frame::discontinuous(const Frame& previous) const {
  if (generation != previous.generation || size != previous.size || lit != previous.lit ||
      glass_reflections != previous.glass_reflections || hidden_groups != previous.hidden_groups ||
      background != previous.background || enhanced != previous.enhanced || fov != previous.fov)
    return true;
  const float d = yaw - previous.yaw;
  // Measures the turn the short way round: from 3.1 to -3.1 the plain difference is 6.2, but the
  // real turn is about 0.08.
  if (std::atan2(std::abs(std::sin(d)), std::cos(d)) > 0.25f) return true;
  if (std::abs(pitch - previous.pitch) > 0.25f) return true;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::abs(target[i] - previous.target[i]) > 0.05f) return true;
  // A zoom to or from zero (or a non-finite one) is a jump too.
  const float ratio = std::log(previous.zoom / zoom);
  return !std::isfinite(ratio) || std::abs(ratio) > 0.2f;
}

void sync(History& history, const ModelBridge& bridge, ModelReport& report, const std::optional<TargetQuality>& quality,
          bool paused, std::atomic<bool>& ready) {
  if (paused) {
    // With no frame kept, the first call after the pause raises reset and restarts the countdown.
    history.frame.reset();
    history.countdown = 0;
    return;
  }
  const ModelPresentation& p = bridge.presentation;
  const bool wanted = quality && quality->temporal_antialiasing && p.scene && (bridge.viewport_shown || p.opening) &&
                      !report.failure;
  if (!wanted) {
    if (history.on) ready.store(false);
    history = {};
    return;
  }
  const Frame next = Frame::of(p, {quality->width, quality->height});
  if (!history.on) {
    history.on = true;
    history.reset = true;
    ready.store(false);
  } else if (!history.frame || next.discontinuous(*history.frame)) {
    history.reset = true;
  }
  if (!history.frame || next != *history.frame) history.countdown = kSettleFrames;
  history.frame = next;
  if (history.countdown != 0) {
    report.lower_redraw(std::chrono::nanoseconds::zero());
    // Frames drawn before ready is set do not use up the countdown.
    if (ready.load()) --history.countdown;
  }
}

}  // namespace vornet::render::temporal
