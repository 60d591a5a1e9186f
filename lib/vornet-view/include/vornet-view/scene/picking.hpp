#pragma once
// Face picking: the element surface under a point of the 3D view, found on the
// CPU in double precision against the prepared scene. Honours the cut plane,
// hidden visibility groups, zone visibility and alpha-masked textures, and
// refuses clicks on section caps.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vornet-view/scene/scene.hpp"

namespace vornet::view {

struct FacePick {
  ModelId element;
  ModelId profile;
  std::uint64_t triangle = 0;  // within the source mesh
  bool back_facing = false;
};

struct PickVisibility {
  std::vector<bool> hidden_groups;  // one flag per visibility group
  bool zones_shown = false;
};

namespace picking {

struct Hit {
  double t = 0;
  double u = 0;
  double v = 0;
};

// Möller-Trumbore in 64-bit floats; single-sided triangles cull back faces.
std::optional<Hit> intersect(const Vec3d& origin, const Vec3d& direction, const Triangle3& triangle, bool two_sided);

// `x`, `y` are fractions of the viewport from its top-left corner. An error
// text, no pick (nothing hit, or a section cap under the point), or the face.
Outcome<std::optional<FacePick>> pick_face(const ModelScene& scene, const ModelCamera& camera, double x, double y,
                                           double aspect, const PickVisibility& visibility,
                                           const CancelCheck& cancel);

}  // namespace picking

namespace picking_alpha {

// Whether the batch's texture is opaque enough at the barycentric point.
bool visible(const ModelScene& scene, const SceneMesh& batch, std::uint64_t triangle, double u, double v);
// Samples a plane of `stride` bytes per texel whose last byte is alpha.
bool visible_alpha(const SceneGeometry& geometry, const std::array<std::uint32_t, 3>& corners,
                   std::span<const std::uint8_t> plane, std::uint32_t width, std::uint32_t height, double u,
                   double v, std::size_t stride = 1);

}  // namespace picking_alpha

}  // namespace vornet::view
