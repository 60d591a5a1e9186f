#include "kit/model_kit.hpp"

#include <algorithm>
#include <limits>

namespace kit::model {

using vornet::model::Bounds;
using vornet::model::ModelMesh;

vornet::model::ModelId id(std::uint8_t n, std::uint8_t tag) {
  vornet::model::ModelId out;
  out.bytes[0] = tag;
  out.bytes[15] = n;
  return out;
}

std::uint32_t MeshBuilder::vertex(const Point& p) {
  mesh.positions.push_back(p);
  return static_cast<std::uint32_t>(mesh.positions.size() - 1);
}

void MeshBuilder::triangle(const Point& a, const Point& b, const Point& c) {
  const auto i = vertex(a);
  const auto j = vertex(b);
  const auto k = vertex(c);
  mesh.triangles.push_back({i, j, k});
}

void MeshBuilder::quad(const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
  const auto a = vertex(p0);
  const auto b = vertex(p1);
  const auto c = vertex(p2);
  const auto d = vertex(p3);
  mesh.triangles.push_back({a, b, c});
  mesh.triangles.push_back({a, c, d});
}

void MeshBuilder::box(const Point& lo, const Point& hi, bool outward) {
  const double x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  // Each face listed counter-clockwise seen from outside.
  const std::array<std::array<Point, 4>, 6> faces{{
      {{{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}}},  // bottom, facing -z
      {{{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}},  // top, +z
      {{{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}},  // -y
      {{{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}}},  // +y
      {{{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}},  // -x
      {{{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}},  // +x
  }};
  for (const auto& f : faces) {
    if (outward) {
      quad(f[0], f[1], f[2], f[3]);
    } else {
      quad(f[0], f[3], f[2], f[1]);
    }
  }
}

Bounds bounds_of(const std::vector<ModelMesh>& meshes) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Bounds b{{inf, inf, inf}, {-inf, -inf, -inf}};
  for (const auto& m : meshes) {
    for (const auto& p : m.positions) {
      for (int k = 0; k < 3; ++k) {
        b.min[k] = std::min(b.min[k], p[k]);
        b.max[k] = std::max(b.max[k], p[k]);
      }
    }
  }
  if (b.min[0] > b.max[0]) b = Bounds{};
  return b;
}

vornet::model::ModelGeometry geometry(std::vector<ModelMesh> meshes) {
  vornet::model::ModelGeometry g;
  g.bounds = bounds_of(meshes);
  g.meshes = std::move(meshes);
  return g;
}

ModelMesh grid(std::uint32_t columns, std::uint32_t rows, double size) {
  ModelMesh m;
  m.positions.reserve(std::size_t{columns + 1} * (rows + 1));
  for (std::uint32_t r = 0; r <= rows; ++r) {
    for (std::uint32_t c = 0; c <= columns; ++c) m.positions.push_back({c * size, r * size, 0});
  }
  m.triangles.reserve(std::size_t{2} * columns * rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      const std::uint32_t a = r * (columns + 1) + c;
      const std::uint32_t b = a + 1;
      const std::uint32_t d = a + columns + 1;
      m.triangles.push_back({a, b, d + 1});
      m.triangles.push_back({a, d + 1, d});
    }
  }
  return m;
}

}  // namespace kit::model
