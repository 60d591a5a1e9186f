#pragma once
// Turns one source mesh into render batches: split at material ranges and into
// chunks of at most 43,690 triangles, vertices converted into the scene frame,
// source normals taken or flat face normals computed, texture coordinates
// attached and identical vertices merged within a batch.
#include <cstdint>
#include <optional>
#include <vector>

#include "vornet-view/scene/scene.hpp"

namespace vornet::view::normals {

// The running total of geometry bytes shared by every mesh of a scene.
struct ByteBudget {
  std::uint64_t total = 0;
  std::uint64_t limit = 0;
  // Adds `bytes`, or fails with the geometry budget message.
  Done charge(std::uint64_t bytes);
};

// Appends the mesh's batches (identity transforms) converted about `origin`.
Done prepare_with_limit(const model::ModelMesh& mesh, const Vec3d& origin, std::vector<SceneMesh>& batches,
                        ByteBudget& budget, const CancelCheck& cancel);

// Appends one vertex; arrays grow to max(2 x count, 4).
Outcome<std::uint32_t> append_vertex(SceneGeometry& geometry, const Vec3f& position, const Vec3f& normal,
                                     const std::optional<std::array<float, 2>>& uv);

}  // namespace vornet::view::normals
