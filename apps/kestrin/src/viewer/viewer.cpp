#include "viewer/viewer.hpp"

#include <algorithm>
#include <cmath>

#include "vornet-base/log.hpp"

namespace vornet::viewer {

bool RenderReport::adopt_scene(std::shared_ptr<const view::ModelScene> shown) {
  if (!shown) {
    scene.reset();
    return false;
  }
  if (shown == last_adopted.lock()) {
    scene = std::move(shown);
    return false;
  }
  last_adopted = shown;
  if (shown->appearance)
    for (const auto& note : shown->appearance->notes) log_event(LogLevel::Info, "source appearance note: " + note);
  scene = std::move(shown);
  return true;
}

float Resolution::starting_scale(app::settings::QualityPreset preset) {
  using app::settings::QualityPreset;
  if (preset == QualityPreset::Faster) return 0.75f;
  if (preset == QualityPreset::Fastest) return 0.5f;
  return 1.0f;
}

std::optional<std::chrono::nanoseconds> Resolution::frame(const view::ModelCamera& camera, Instant now,
                                                      std::chrono::nanoseconds paced) {
  const bool moving = camera_key.has_value() && !(*camera_key == camera);
  camera_key = camera;
  const auto held = paced > paced_seen ? paced - paced_seen : std::chrono::nanoseconds::zero();
  paced_seen = paced;
  scale = adaptive.frame(now, moving, held);
  return adaptive.settling(now);
}

float Resolution::under(app::settings::RenderScale setting) const {
  return setting == app::settings::RenderScale::Automatic ? scale : at_rest(setting);
}

float Resolution::at_rest(app::settings::RenderScale setting) {
  using app::settings::RenderScale;
  switch (setting) {
    case RenderScale::ThreeQuarters: return 0.75f;
    case RenderScale::Half: return 0.5f;
    default: return 1.0f;
  }
}

std::array<std::uint32_t, 2> render_target(std::array<std::uint32_t, 2> px, float scale) {
  const auto side = [scale](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(static_cast<float>(v) * scale)));
  };
  return {side(px[0]), side(px[1])};
}

void Flight::capture_failed(app::Failure failure) {
  if (state == ResumeRequested) state = Paused;
  else end();
  notice = std::move(failure);
}

std::optional<std::chrono::nanoseconds> Viewer::tick_sunlight(const sun::DateTime& now, bool focused, Instant instant) {
  local_time = now;
  const bool active = focused && !suspended && !occluded;
  std::optional<std::chrono::nanoseconds> repaint;
  if (auto seconds = app.tick_sunlight(now, active)) repaint = std::chrono::seconds(std::max<std::int64_t>(*seconds, 0));
  std::chrono::nanoseconds elapsed{0};
  if (last_sunlight_tick && instant > *last_sunlight_tick) elapsed = instant - *last_sunlight_tick;
  last_sunlight_tick = instant;
  app.advance_sunlight_playback(elapsed, active);
  if (app.state().model.sunlight.playback) {
    constexpr std::chrono::milliseconds kPlayback{16};
    if (!repaint || *repaint > kPlayback) repaint = kPlayback;
  }
  return repaint;
}

std::uint32_t samples_for(app::settings::EdgeSmoothing smoothing, const std::array<bool, 3>& usable) {
  using app::settings::EdgeSmoothing;
  auto automatic = [&]() -> std::uint32_t { return usable[1] ? 4 : usable[0] ? 2 : 1; };
  switch (smoothing) {
    case EdgeSmoothing::Automatic:
    case EdgeSmoothing::Sample4: return automatic();
    case EdgeSmoothing::Sample2: return usable[0] ? 2 : 1;
    case EdgeSmoothing::Sample8: return usable[2] ? 8 : automatic();
    default: return 1;
  }
}

}  // namespace vornet::viewer
