#pragma once
// The Embree form of a still's scene: one triangle scene per source geometry
// (two when some placement of it needs per-hit decisions: culling of one-sided
// faces, cut-outs and stochastic opacity, made by filter callbacks), and one
// top scene instancing them with the placements' transforms.
#include "embree_library.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vornet-render/still/trace.hpp"

namespace vornet::render::still {

using Vec3 = std::array<float, 3>;

struct Texture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // sRGB colour, linear alpha
};

struct Surface {
  std::array<float, 4> base_color{1, 1, 1, 1};
  int texture = -1;
  float roughness = 0.9f, metallic = 0, reflectance = 0;
  bool use_alpha = false;
  bool cull_back = false;
  [[nodiscard]] bool needs_decision() const { return cull_back || base_color[3] < 1 || (use_alpha && texture >= 0); }
};

struct Mesh {
  std::vector<Vec3> positions;  // one spare element: Embree reads 16 bytes at the last vertex
  std::vector<Vec3> normals;    // empty or one per vertex
  std::vector<std::array<float, 2>> uvs;  // empty or one per vertex
  std::vector<std::uint32_t> indices;
  RTCScene plain = nullptr;
  RTCScene filtered = nullptr;  // made when a placement needs per-hit decisions
  [[nodiscard]] std::size_t vertex_count() const { return positions.empty() ? 0 : positions.size() - 1; }
};

struct Placement {
  std::uint32_t mesh = 0;
  std::uint32_t surface = 0;
  std::array<float, 12> transform{};  // 3 x 4 row-major
  std::array<float, 9> normal_matrix{};  // inverse transpose of the 3 x 3 part, row-major
};

class TraceScene {
 public:
  TraceScene();
  ~TraceScene();
  TraceScene(const TraceScene&) = delete;
  TraceScene& operator=(const TraceScene&) = delete;

  RTCDevice device = nullptr;
  RTCScene top = nullptr;
  std::vector<std::unique_ptr<Mesh>> meshes;
  std::vector<Placement> placements;
  std::vector<Surface> surfaces;
  std::vector<Texture> textures;
};

// The context every query carries, so filter callbacks find the scene and a
// per-path seed for stochastic opacity.
struct QueryContext {
  RTCIntersectContext embree;
  const TraceScene* scene;
  std::uint32_t seed;
};

// Texture colour at `uv` (wrapping, bilinear), linear RGB and alpha.
std::array<float, 4> sample_texture(const Texture& texture, float u, float v);

// The surface opacity at a hit (texture alpha included).
float opacity_at(const TraceScene& scene, const Placement& placement, const Mesh& mesh, std::uint32_t prim, float u,
                 float v);

}  // namespace vornet::render::still
