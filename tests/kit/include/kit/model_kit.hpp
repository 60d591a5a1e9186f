#pragma once
// Small resident models built in code for scene tests and benchmarks: meshes
// of triangles, quads and boxes in model coordinates (Z up, metres).
#include <array>
#include <cstdint>
#include <vector>

#include "vornet-model/geometry.hpp"

namespace kit::model {

using Point = std::array<double, 3>;

// An identity whose last byte is `n` (and whose first byte is `tag`).
vornet::model::ModelId id(std::uint8_t n, std::uint8_t tag = 0);

struct MeshBuilder {
  vornet::model::ModelMesh mesh;

  std::uint32_t vertex(const Point& p);
  void triangle(const Point& a, const Point& b, const Point& c);
  // Two triangles p0 p1 p2, p0 p2 p3 (counter-clockwise seen from the front).
  void quad(const Point& p0, const Point& p1, const Point& p2, const Point& p3);
  // Six faces; `outward` chooses whether the fronts face out of or into the box.
  void box(const Point& lo, const Point& hi, bool outward);
};

// The box around every position of every mesh (meshes placed without instances).
vornet::model::Bounds bounds_of(const std::vector<vornet::model::ModelMesh>& meshes);

// A geometry of meshes placed without instances, with fitting bounds.
vornet::model::ModelGeometry geometry(std::vector<vornet::model::ModelMesh> meshes);

// A flat grid of `columns` x `rows` quads (2 triangles each) in the plane z = 0.
vornet::model::ModelMesh grid(std::uint32_t columns, std::uint32_t rows, double size);

}  // namespace kit::model
