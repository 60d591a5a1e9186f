/*
 * Decides whether the authored panorama should light the model, and keeps a filtered probe in step
 * with it, filtering again when the source id changes.
 */
#include "lights/authored_light.hpp"

namespace vornet::render::lights {

bool authored_probe_wanted(const std::optional<authored_sky::AuthoredCube>& cube, bool presentable,
                           bool environment_compute, bool enhanced) {
  return cube && cube->lighting && cube->cube && presentable && environment_compute && enhanced;
}

bool sync_authored(AuthoredProbe& probe, const std::optional<authored_sky::AuthoredCube>& cube, bool wanted) {
  // The cube is read only when wanted is true, so wanted must imply that the cube and its inner
  // cube exist, as authored_probe_wanted ensures.
  const std::optional<std::uint64_t> source = wanted ? std::optional(cube->source) : std::nullopt;
  if (probe.source == source) return false;
  // A new panorama or none: the old maps go in the same frame.
  const bool had = probe.maps.diffuse || probe.maps.specular;
  probe = AuthoredProbe{};
  if (!wanted) return had;
  probe.source = source;
  probe.maps = filter_probe(float_cube_of(*cube->cube, kAuthoredProbeSide));
  return true;
}

}  // namespace vornet::render::lights
