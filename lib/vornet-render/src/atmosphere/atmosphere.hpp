#pragma once
// The atmosphere of physical daylight: on while the accepted quality includes
// physical daylight, it keeps the sky seen from just above the model's ground
// for the current sun, and a 64 x 64 environment probe of that sky filtered
// into diffuse and specular maps for the model's environment light.
#include <memory>
#include <optional>
#include <vector>

#include "atmosphere/physics.hpp"
#include "lights/probe.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/fixed_memory.hpp"

namespace vornet::render::atmosphere {

inline constexpr std::uint32_t kProbeSide = 64;
inline constexpr float kPlanetRadiusMetres = 6'360'000.0f;

// The planet's surface lies this far (metres) below the scene origin: half the
// model's height, at most its bounding radius, never negative.
float ground_depth(const Aabb& bounds);

struct SkyKey {
  float azimuth = 0, altitude = 0, ground = 0, illuminance = 0;
  friend bool operator==(const SkyKey&, const SkyKey&) = default;
};

struct State {
  bool on = false;
  bool pending = false;  // on, but the probe's maps are not made yet
  float planet_depth = 0;  // metres from the scene origin down to the planet's centre
  std::optional<SkyKey> key;  // what the sky and probe were made for
  std::shared_ptr<const Table> sky_view;
  // The aerial perspective seen from the same height for the same sun.
  std::shared_ptr<const AerialTable> aerial;
  float sun_illuminance = 0;  // lux outside the atmosphere, the sky table's unit
  Rgb sun{0, 1, 0};           // towards the sun the table was made for (cube frame)
  std::uint64_t sky_revision = 0;
  // The probe's diffuse map, specular map and source map, in that order.
  std::vector<std::shared_ptr<const lights::CubeBytes>> probe_images;
};

// The sky radiance (scene-referred, cd/m^2) of the probe towards `d`.
Rgb probe_radiance(const Table& sky_view, float sun_illuminance, Rgb sun, Rgb d);

}  // namespace vornet::render::atmosphere
