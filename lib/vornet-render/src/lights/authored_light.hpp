#pragma once
// The authored environment's light: while the model's own panorama lights
// the model under enhanced shading, its cube is filtered once into the
// diffuse and specular maps of the environment light.
#include <cstdint>
#include <optional>

#include "lights/probe.hpp"
#include "sky/authored_sky.hpp"

namespace vornet::render::lights {

struct AuthoredProbe {
  std::optional<std::uint64_t> source;  // the panorama the maps were made from
  ProbeMaps maps;
};

// The side the authored cube is reduced to before filtering.
inline constexpr std::uint32_t kAuthoredProbeSide = 128;

// Whether an authored probe is wanted this frame.
bool authored_probe_wanted(const std::optional<authored_sky::AuthoredCube>& cube, bool presentable,
                           bool environment_compute, bool enhanced);
// Keeps, remakes or drops the probe; true when the published maps changed.
bool sync_authored(AuthoredProbe& probe, const std::optional<authored_sky::AuthoredCube>& cube, bool wanted);

}  // namespace vornet::render::lights
