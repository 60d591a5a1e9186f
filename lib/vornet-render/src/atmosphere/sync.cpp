#include "atmosphere/sync.hpp"

#include <algorithm>
#include <cmath>

#include "environment/environment.hpp"

namespace vornet::render::atmosphere {

float ground_depth(const Aabb& b) {
  const double half_height = (b.max[2] - b.min[2]) * 0.5;
  const double dx = b.max[0] - b.min[0], dy = b.max[1] - b.min[1], dz = b.max[2] - b.min[2];
  const double radius = 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz);
  auto h = static_cast<float>(std::min(half_height, radius));
  if (std::isnan(radius)) h = static_cast<float>(half_height);
  if (!(h > 0)) return 0;  // negative or NaN
  return h;
}

Rgb probe_radiance(const Table& sky_view, float sun_illuminance, Rgb sun, Rgb d) {
  const Rgb s = sky_radiance(sky_view, d, sun);
  return {s[0] * sun_illuminance, s[1] * sun_illuminance, s[2] * sun_illuminance};
}

void sync(model::MainState& main, const ModelBridge& bridge, const ModelReport& report) {
  State& state = main.atmosphere;
  const ModelPresentation& p = bridge.presentation;
  const auto quality = main.fixed.target();
  const bool wanted = p.scene && (bridge.viewport_shown || p.opening) && !report.error && quality && quality->atmosphere;
  if (!wanted) {
    // Everything of the atmosphere goes; a quiet frame with nothing left
    // leaves the ready flag alone.
    if (state.on || !state.probe_images.empty() || state.sky_view || state.aerial) main.target.ready->store(false);
    const std::uint64_t revision = state.sky_revision;
    state = State{};
    state.sky_revision = revision;
    return;
  }
  if (!state.on) {
    state.on = true;
    state.pending = true;
    state.probe_images.clear();
    state.key.reset();
    main.target.ready->store(false);
  }
  const float h = ground_depth(p.scene->bounds);
  state.planet_depth = kPlanetRadiusMetres + h;
  const auto in = environment::inputs_of(p, quality);
  const SkyKey key{in.azimuth, in.altitude, h, in.illuminance};
  if (state.key == key && !state.pending) return;
  const Rgb sun = environment::to_cube_frame(environment::sun_direction(in.azimuth, in.altitude));
  // The table is relative to the sun's azimuth: a turn of the sun alone only
  // redraws the probe. The camera stands on the model, h metres above the
  // planet's surface.
  if (!state.key || state.key->altitude != key.altitude || state.key->ground != key.ground || !state.sky_view || !state.aerial) {
    state.sky_view = std::make_shared<const Table>(sky_view_table(tables(), h / 1000.0f, sun));
    state.aerial = std::make_shared<const AerialTable>(aerial_table(tables(), h / 1000.0f, sun));
  }
  // The sun outside the atmosphere, as physical daylight scales it.
  state.sun_illuminance = 13.0f * in.illuminance;
  state.sun = sun;
  ++state.sky_revision;
  const auto& table = *state.sky_view;
  const float e = state.sun_illuminance;
  const auto source = lights::float_cube(kProbeSide, [&](std::array<float, 3> d) { return probe_radiance(table, e, sun, d); });
  auto maps = lights::filter_probe(source);
  auto source_bytes = std::make_shared<lights::CubeBytes>();
  source_bytes->side = kProbeSide;
  source_bytes->bytes = lights::half_bytes(source);
  state.probe_images = {maps.diffuse, maps.specular, std::move(source_bytes)};
  state.key = key;
  state.pending = false;
  main.target.ready->store(false);
}

}  // namespace vornet::render::atmosphere
