/*
 * Carries the state that passes between a caller and the model viewer, plus the checks and camera
 * maths around it. A request replaces the bridge's fields in one go, and the report is drained by
 * polling, which turns pending errors and presented generations into single outcomes. The rest are
 * pure functions of their inputs: the shadow map size, camera framing and mesh validation.
 */
#include "vornet-render/bridge.hpp"

#include <bit>
#include <cmath>

namespace vornet::render {

// Takes the smaller of the level's size and the limit, then rounds down to a power of two: 8192
// under a limit of 5000 gives 4096. A limit of 0 counts as 1, so the result is at least 1. The
// level indexes the table unchecked, so a new level needs an entry here.
std::uint32_t resolution_at_limit(ShadowLevel level, std::uint32_t limit) {
  static constexpr std::uint32_t kSizes[] = {2048, 2048, 4096, 4096, 8192, 16384};
  std::uint32_t cap = std::min(kSizes[static_cast<std::size_t>(level)], std::max<std::uint32_t>(limit, 1));
  return std::bit_floor(cap);
}

void ModelBridge::request(BridgeRequest r) {
  presentation = std::move(r.presentation);
  viewport_width = r.viewport_width;
  viewport_height = r.viewport_height;
  samples = r.samples;
  viewport_shown = r.viewport_shown;
  texture_skip = r.texture_skip;
}

// Failure wins over a presented generation, which is then dropped. `error` stays set and is
// reported again on the next call, while `failure` is consumed once. Without a requested
// generation the message only reaches `last_failure`.
PresentationOutcome ModelReport::take_presentation() {
  std::optional<std::string> message;
  if (error) {
    message = error;
    // Dropped so that it cannot surface later, once `error` is gone.
    failure.reset();
  } else {
    message = std::exchange(failure, std::nullopt);
  }
  if (message) {
    presented.reset();
    last_failure = message;
    if (requested) return Failed{*message, *requested};
    return std::monostate{};
  }
  if (presented) {
    std::uint64_t g = *presented;
    presented.reset();
    last_failure.reset();
    return Presented{g};
  }
  return std::monostate{};
}

ModelCamera::Framing ModelCamera::frame(float scale, float aspect) const {
  (void)aspect;
  Framing f{};
  for (int i = 0; i < 3; ++i) {
    f.eye[i] = eye[i] * scale;
    f.target[i] = target[i] * scale;
  }
  float dx = f.eye[0] - f.target[0], dy = f.eye[1] - f.target[1], dz = f.eye[2] - f.target[2];
  float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  f.fov_radians = fov_degrees * 3.14159265f / 180.0f;
  // Only explicit planes are scaled here, since the fallbacks derive from a distance that is
  // already scaled. A distance of 20 gives 0.2 and 200; at 5 the far plane stays at its floor of
  // 100.
  f.near_plane = near_plane.value_or(std::max(distance * 0.01f, 0.01f)) * (near_plane ? scale : 1.0f);
  f.far_plane = far_plane.value_or(std::max(distance * 10.0f, 100.0f)) * (far_plane ? scale : 1.0f);
  return f;
}

ModelCamera ModelCamera::looking_at(const Aabb& b) {
  ModelCamera c;
  std::array<double, 3> centre{}, size{};
  for (int i = 0; i < 3; ++i) {
    centre[i] = (b.min[i] + b.max[i]) / 2;
    size[i] = b.max[i] - b.min[i];
  }
  // The floor keeps the eye apart from the target when the box is a single point.
  double radius = std::max(std::sqrt(size[0] * size[0] + size[1] * size[1] + size[2] * size[2]) / 2, 1e-3);
  // Dividing by the sine of half the field of view makes the bounding sphere touch the view cone,
  // and 1.05 adds a little air. At 60 degrees the distance is 2.1 radii.
  double distance = radius / std::sin(c.fov_degrees * 3.14159265 / 360.0) * 1.05;
  // Model space is z-up: look from south-east, above.
  std::array<double, 3> dir{0.55, -0.65, 0.52};
  double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (int i = 0; i < 3; ++i) {
    c.target[i] = static_cast<float>(centre[i]);
    c.eye[i] = static_cast<float>(centre[i] + dir[i] / len * distance);
  }
  // The planes enclose the sphere with half a radius to spare; the 1% floor keeps the near plane
  // positive when a wide view brings the eye close.
  c.near_plane = static_cast<float>(std::max(distance - radius * 1.5, distance * 0.01));
  c.far_plane = static_cast<float>(distance + radius * 1.5);
  return c;
}

std::optional<std::string> check_geometry(const SceneGeometry& g) {
  if (g.positions.empty()) return "Mesh has no vertices";
  if (g.positions.size() >= (std::size_t{1} << 31)) return "Mesh vertex count exceeds 2^31";
  if (g.indices.size() >= (std::size_t{1} << 31)) return "Mesh index count exceeds 2^31";
  // Without indices, the vertices themselves are the triangle corners, three by three.
  std::size_t corners = g.indices.empty() ? g.positions.size() : g.indices.size();
  if (corners < 3 || corners % 3 != 0) return "Mesh has no whole triangles";
  for (const auto& p : g.positions)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return "Mesh position is not finite";
  for (std::uint32_t i : g.indices)
    if (i >= g.positions.size()) return "Mesh index out of range";
  if (!g.normals.empty() && g.normals.size() != g.positions.size()) return "Mesh normal count does not match its vertices";
  if (!g.uvs.empty() && g.uvs.size() != g.positions.size()) return "Mesh texture coordinate count does not match its vertices";
  return std::nullopt;
}

}  // namespace vornet::render
