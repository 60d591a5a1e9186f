#pragma once
// Candidate planes of the model's glass for the planar reflection: a bounded
// sample of glazing triangles, their distinct planes (normals and offsets
// alike within 0.004), and the choice of the plane that covers most of the
// view, with a preference for the previous choice so it does not flicker.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "cascades.hpp"
#include "vornet-render/scene.hpp"

namespace vornet::render::reflection {

inline constexpr std::size_t kMaxSampledTriangles = 32'768;

// Glass: untextured, opacity within the glazing range of its host element.
bool scene_glazing(const ModelScene& scene, const SceneMesh& mesh);

struct Planes {
  struct Triangle {
    std::array<std::array<float, 3>, 3> v{};
    std::size_t plane = 0;
  };
  std::vector<std::array<float, 4>> planes;  // unit normal (largest component positive) and offset
  std::vector<Triangle> triangles;
  std::vector<float> scores;

  static Planes collect(const ModelScene& scene);
  // The plane with the largest visible area in normalised device units
  // (x1.2 for `previous`), oriented so the camera is on its positive side.
  std::optional<std::pair<std::size_t, std::array<float, 4>>> select(const Mat4& clip_from_world, const std::array<float, 3>& camera,
                                                                     std::optional<std::size_t> previous, float near_plane);
};

// The sample of triangle `s` out of `total` (first and last always taken).
std::uint64_t sampled_triangle(std::uint64_t s, std::uint64_t total);
// The quantisation key of a plane: each value / 0.004 rounded half away from zero.
std::array<float, 4> plane_key(const std::array<float, 4>& plane);
// The reflection target: at most half the view, its longer side about 1024 or less.
std::array<std::uint32_t, 2> target_size(std::uint32_t width, std::uint32_t height);

}  // namespace vornet::render::reflection
