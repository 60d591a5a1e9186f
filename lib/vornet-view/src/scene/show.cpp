/*
 * Derives a camera that looks at a placed rectangle from its four corners and normal. Both are
 * turned into the scene's axes, and the corners are also centred on the model and divided by the
 * scene scale; yaw and pitch then depend on whether the rectangle lies flat or stands up.
 * Degenerate or out-of-range input gives no camera.
 */
#include "vornet-view/scene/show.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vornet::view::show {

namespace {
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

float reduce(float yaw) {
  float r = std::fmod(yaw, kTwoPi);
  if (r < 0) r += kTwoPi;
  // A tiny negative yaw such as -1e-9 rounds to exactly kTwoPi after the addition; this second
  // pass brings it back to 0.
  r = std::fmod(r, kTwoPi);
  return r >= kTwoPi ? 0 : r;
}
}  // namespace

// Empty for lengths of 1e-9 or less, where the direction would be mostly noise, and for non-finite
// ones.
std::optional<Vec3f> unit(const Vec3f& v) {
  const float l = std::hypot(std::hypot(v[0], v[1]), v[2]);
  if (!std::isfinite(l) || !(l > 1e-9f)) return std::nullopt;
  return Vec3f{v[0] / l, v[1] / l, v[2] / l};
}

std::optional<ModelCamera> camera(const std::array<Vec3d, 4>& corners, const Vec3d& normal,
                                  const model::Bounds& bounds, float s) {
  if (!std::isfinite(s) || !(s > 0)) return std::nullopt;
  const Vec3d c = centre(bounds);
  std::array<Vec3f, 4> p{};
  for (int k = 0; k < 4; ++k) {
    Vec3d offset{};
    for (int a = 0; a < 3; ++a) {
      offset[a] = corners[k][a] - c[a];
      if (!std::isfinite(offset[a]) || std::fabs(offset[a]) > 1e12) return std::nullopt;
    }
    p[k] = {static_cast<float>(offset[0]) / s, static_cast<float>(offset[2]) / s, -static_cast<float>(offset[1]) / s};
  }
  if (!std::isfinite(normal[0]) || std::fabs(normal[0]) > 1e12 || !finite(normal[1]) || !finite(normal[2])) {
    return std::nullopt;
  }
  const auto n = unit({static_cast<float>(normal[0]), static_cast<float>(normal[2]), -static_cast<float>(normal[1])});
  if (!n) return std::nullopt;
  Vec3f target{};
  for (int a = 0; a < 3; ++a) target[a] = (p[0][a] + p[1][a] + p[2][a] + p[3][a]) / 4;
  const float diagonal = std::hypot(std::hypot(p[2][0] - p[0][0], p[2][1] - p[0][1]), p[2][2] - p[0][2]);
  float yaw = 0;
  float pitch = 0;
  // A flat rectangle's normal has almost no horizontal part to take a yaw from, so the edge from
  // corner 0 to corner 3 gives it instead.
  if (std::fabs((*n)[1]) > 0.999f) {
    const auto v = unit({-(p[3][0] - p[0][0]), 0, -(p[3][2] - p[0][2])});
    if (!v) return std::nullopt;
    yaw = std::atan2((*v)[0], (*v)[2]);
    pitch = std::numbers::pi_v<float> / 4;
  } else {
    const auto h = unit({(*n)[0], 0, (*n)[2]});
    const auto e = unit({p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]});
    if (!h || !e) return std::nullopt;
    const auto flat = unit({(*e)[0], 0, (*e)[2]});
    if (!flat) return std::nullopt;
    // Halfway between the normal and the first edge, both flattened: (1, 0, 0) and (0, 0, 1) give
    // (0.707, 0, 0.707), a yaw of -135 degrees that reduce turns into 225.
    const auto v = unit({0.70710677f * ((*h)[0] + (*flat)[0]), 0, 0.70710677f * ((*h)[2] + (*flat)[2])});
    if (!v) return std::nullopt;
    yaw = std::atan2(-(*v)[0], -(*v)[2]);
    pitch = 0.2f;
  }
  auto out = ModelCamera::from_values({reduce(yaw), pitch}, target, 1.0f);
  if (!out) return std::nullopt;
  // The distance follows the rectangle's size, within limits: a diagonal of 2 gives 1.7.
  const float d = std::clamp(0.85f * diagonal, 0.01f, 100.0f);
  return out->with_fixed_distance(d);
}

std::optional<ModelCamera> scene_camera(const ModelScene& scene, std::size_t choice) {
  if (choice >= scene.choices.size()) return std::nullopt;
  const auto* placed = std::get_if<WorldPlacement>(&scene.choices[choice].placement);
  if (!placed) return std::nullopt;
  return camera(placed->corners, placed->normal, scene.model_bounds, scene.scale);
}

}  // namespace vornet::view::show
