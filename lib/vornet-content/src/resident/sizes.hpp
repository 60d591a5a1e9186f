#pragma once
// What a resident model's containers hold, for sizing its reservation.
#include <cstdint>
#include <limits>

#include "vornet-model/geometry.hpp"

namespace vornet::content::resident {

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

template <typename V>
std::uint64_t capacity_bytes(const V& v) {
  return sat_mul(v.capacity(), sizeof(typename V::value_type));
}

// Allocated bytes of the mesh list and of every array of every mesh.
inline std::uint64_t container_bytes(const model::ModelGeometry& g) {
  std::uint64_t total = capacity_bytes(g.meshes);
  for (const auto& m : g.meshes) {
    total = sat_add(total, capacity_bytes(m.positions));
    total = sat_add(total, capacity_bytes(m.normals));
    total = sat_add(total, capacity_bytes(m.uvs));
    total = sat_add(total, capacity_bytes(m.ranges));
    total = sat_add(total, capacity_bytes(m.triangles));
  }
  return total;
}

// What a SketchUp model's result holds: environment texels, the five mesh
// arrays, and fixed costs per mesh and per instance slot. Textures hold their
// own reservations.
inline std::uint64_t sketchup_bytes(const model::ModelGeometry& g) {
  std::uint64_t total = 0;
  for (const auto& image : g.environment.images)
    if (image && image->pixels) total = sat_add(total, sat_mul(image->pixels->size(), 4));
  for (const auto& m : g.meshes) {
    total = sat_add(total, sat_mul(m.positions.capacity(), 24));
    total = sat_add(total, sat_mul(m.normals.capacity(), 24));
    total = sat_add(total, sat_mul(m.uvs.capacity(), 8));
    total = sat_add(total, sat_mul(m.ranges.capacity(), 24));
    total = sat_add(total, sat_mul(m.triangles.capacity(), 12));
  }
  total = sat_add(total, sat_mul(g.meshes.capacity(), 168));
  total = sat_add(total, sat_mul(g.instances.capacity(), 128));
  return total;
}

}  // namespace vornet::content::resident
