#pragma once
// Sky visibility: a coarse voxel field over the model telling, for every cell,
// which share of 32 fixed sky directions is open. Voxelises the non-zone
// triangles into at most 64 cells per axis and marches the directions from
// every free cell, both on named worker threads; the field is the same
// whatever their number.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vornet-view/scene/scene.hpp"

namespace vornet::view::sky_visibility {

inline constexpr std::size_t kDirections = 32;
inline constexpr std::uint64_t kSampleBudget = std::uint64_t{1} << 26;

std::array<Vec3f, kDirections> directions();

struct Grid {
  std::vector<std::uint8_t> occupied;  // 1 where a triangle passes
  std::array<std::uint32_t, 3> dims{};
  Vec3f origin{};
  float cell_size = 0;
  // Per cell, how many cells away (along the farthest axis) the nearest
  // occupied cell lies, at most 255; 0 on an occupied cell. Empty, or of
  // another size than `occupied`, when not filled in (see `fill_clearance`).
  std::vector<std::uint8_t> clearance;
};

// Fills the grid's clearance from its occupancy.
void fill_clearance(Grid& grid);

// Fills visibility[start, start + length) for the free cells of the run; stops
// at a layer boundary once `cancel` answers true, and then returns false. The
// answer is the same with and without the grid's clearance; with it, a march
// through open space strides over the samples that cannot meet anything, so
// a grid mostly empty (a model whose stray far parts stretch its bounds to
// the full grid) costs about what a full one does.
bool march_slab(const Grid& grid, const std::array<Vec3f, kDirections>& dirs, std::vector<float>& visibility,
                std::size_t start, std::size_t length, const CancelCheck& cancel);

// An error text ("Model loading canceled"), no field, or the field. `threads`
// 0 uses the hardware's count.
Outcome<std::optional<SkyVisibility>> compute(const ModelScene& scene, const CancelCheck& cancel,
                                              unsigned threads = 0);

}  // namespace vornet::view::sky_visibility
