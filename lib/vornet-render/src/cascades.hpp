#pragma once
// Cascaded sun shadows: the view depth from the near plane to where the
// scene ends is cut into slices, each with an orthographic light projection
// fitted to its slice, so nearby shadows get fine texels and far ones coarse.
#include <array>
#include <cstdint>
#include <vector>

#include "vornet-render/scene.hpp"

namespace vornet::render {

using Mat4 = std::array<float, 16>;  // column-major

inline constexpr std::size_t kMaxCascades = 4;

struct ViewFrustum {
  std::array<float, 3> eye{};
  std::array<float, 3> forward{0, 0, -1};
  std::array<float, 3> right{1, 0, 0};
  std::array<float, 3> up{0, 1, 0};
  float tan_half_x = 1, tan_half_y = 1;  // slope of the side planes
  float near_plane = 0.1f, far_plane = 100;
};

struct Cascades {
  // Light view-projections, nearest slice first: x and y map the slice to
  // -1..1, depth runs from 1 nearest the sun to 0 (reversed), covering the
  // whole scene along the light so casters outside the slice still count.
  std::vector<Mat4> matrices;
  std::vector<float> far_bounds;  // view depth where each slice ends
};

// `count` slices (1 to 4) of `view` against a scene inside `bounds`; `to_sun`
// points towards the sun.
Cascades fit_cascades(const ViewFrustum& view, const Aabb& bounds, const std::array<float, 3>& to_sun, std::size_t count);

}  // namespace vornet::render
