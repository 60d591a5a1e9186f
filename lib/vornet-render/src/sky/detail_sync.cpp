/*
 * Switches the sky's clouds, stars and glare on and off and refreshes the values the background
 * reads. When the detail is not wanted, the images are dropped and their reservation retired. When
 * it is wanted, the light is recomputed first; then either a change is published, or memory is
 * reserved and the images decoded. A set state.images stands for a held reservation, so the two
 * have to change together.
 */
#include "sky/detail_sync.hpp"

#include <cmath>
#include <cstdint>

#include "environment/environment.hpp"
#include "vornet-base/log.hpp"

namespace vornet::render::sky {

namespace detail_sync_detail {
// The sun in camera space from the z-up model frame (view is column-major).
Vec3 camera_space(const std::array<float, 16>& view, std::array<float, 3> s) {
  // Leaves out the translation in view[12] to view[14], because a direction has no position.
  return {view[0] * s[0] + view[4] * s[1] + view[8] * s[2], view[1] * s[0] + view[5] * s[1] + view[9] * s[2],
          view[2] * s[0] + view[6] * s[1] + view[10] * s[2]};
}
}  // namespace detail_sync_detail

std::optional<std::string> sync_detail(model::MainState& main, const ModelBridge& bridge, ModelReport& report,
                                       const GpuCompletion& clock, std::chrono::system_clock::time_point now) {
  DetailState& state = main.sky_detail;
  const ModelPresentation& p = bridge.presentation;
  const auto quality = main.fixed.target();
  const bool wanted = p.scene && (bridge.viewport_shown || p.opening) && !report.error && quality &&
                      quality->atmosphere && !main.fixed.over_target();
  if (!wanted) {
    if (!state.images) return std::nullopt;
    state.images.reset();
    state.light.reset();
    state.glare_reaches = false;
    main.target.ready->store(false);
    if (auto r = main.fixed.retire_sky_detail(clock); !r) return r.error();
    return std::nullopt;
  }
  const auto in = environment::inputs_of(p, quality);
  Light light = light_of(in.azimuth, in.altitude);
  const auto& t = main.target;
  const bool perspective = t.projection[15] == 0;
  const float focal = t.projection[5];
  // A projection scale of 1 gives a 90-degree field of view; a scale that is not positive gives 0
  // instead of a division by zero.
  const float fov = focal > 0 ? 2 * std::atan(1 / focal) : 0;
  const float aspect = t.projection[0] > 0 ? focal / t.projection[0] : 1;
  const auto sun = environment::sun_direction(in.azimuth, in.altitude);
  // The zero checks come first because the half-extents are the reciprocals of the projection's
  // scales: a scale of 2 gives 0.5.
  state.glare_reaches =
      light.sun_direction[1] > 0 && t.projection[0] != 0 && t.projection[5] != 0 &&
      glare_reaches_view(detail_sync_detail::camera_space(t.view, sun), perspective, 1 / t.projection[0], 1 / t.projection[5]);
  if (light.sun_direction[1] > 0 &&
      glare_in_view(detail_sync_detail::camera_space(t.view, sun), perspective, fov, aspect)) {
    const auto since = now.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    light.glare_phase = glare_phase_at(seconds.count(), static_cast<std::uint32_t>(nanos.count()));
    // The glare moves on its own: the picture is finished all the same.
    if (state.images) report.lower_animation(std::chrono::milliseconds(33));
  }
  if (state.images) {
    // While the glare is in view its phase moves with time, so the revision climbs. Otherwise the
    // phase stays 0 and an unmoved sun leaves the revision alone.
    if (state.light != light) {
      state.light = light;
      ++state.light_revision;
    }
    return std::nullopt;
  }
  if (state.failed || !clock.released(state.retry_after)) return std::nullopt;
  // Reserving before decoding means that a refusal costs no decoding work.
  if (auto r = main.fixed.reserve_sky_detail(bridge.budget, clock, kDetailHostBytes, kDetailDeviceBytes); !r) {
    // Quietly tried again 120 generations on.
    const std::uint64_t now_gen = clock.submitted();
    // Saturates instead of wrapping round to a small generation that could already be released;
    // 1000 gives 1120.
    state.retry_after = now_gen > UINT64_MAX - 120 ? UINT64_MAX : now_gen + 120;
    return std::nullopt;
  }
  auto images = load_detail();
  if (!images) {
    state.failed = true;
    log_event(LogLevel::Warn, "Sky detail texture could not be loaded: " + images.error());
    // Gives back the reservation made just above, since no images will use it.
    if (auto r = main.fixed.retire_sky_detail(clock); !r) return r.error();
    return std::nullopt;
  }
  state.images = std::move(*images);
  state.light = light;
  ++state.light_revision;
  main.target.ready->store(false);
  return std::nullopt;
}

}  // namespace vornet::render::sky
