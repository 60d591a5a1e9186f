/*
 * Splits a face, given as rings of vertex ids, into triangles over those same ids. A single ring
 * of three or four ids takes a direct path, and everything else is projected onto the plane of the
 * normal and cut by ear clipping in 2D. No rings, or an unknown vertex during projection, give an
 * empty result.
 */
#include "vornet-skp/build/triangulator.hpp"

#include <cmath>

namespace vornet_skp::prepare::triangulator {

namespace {

using V = decoded::Vector;

V sub(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V cross(const V& a, const V& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const V& a) { return std::sqrt(dot(a, a)); }

std::vector<Triangle> quadrilateral(const decoded::GeometryBuilder& g, const Ring& r) {
  const std::vector<Triangle> along_02{{r[0], r[1], r[2]}, {r[0], r[2], r[3]}};
  std::array<V, 4> p{};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto found = g.vertices.find(r[i]);
    // Without all four positions the shape cannot be judged, so the default split is returned.
    if (found == g.vertices.end()) return along_02;
    p[i] = found->second;
  }
  const V a = cross(sub(p[1], p[0]), sub(p[2], p[0]));
  const V b = cross(sub(p[2], p[0]), sub(p[3], p[0]));
  // These cross products are the normals of the two triangles along r0-r2, each as long as twice
  // its area. They point against each other when the diagonal lies outside.
  if (dot(a, b) >= 0) return along_02;
  // The diagonal r0-r2 runs outside a concave quadrilateral: keep the split
  // with the smaller total area.
  const V c = cross(sub(p[2], p[1]), sub(p[3], p[1]));
  const V d = cross(sub(p[3], p[1]), sub(p[0], p[1]));
  // For (4,0), (1,1), (0,4), (0,0) this compares 8 + 16 with 4 + 4, so the r1-r3 split is used.
  if (length(a) + length(b) <= length(c) + length(d)) return along_02;
  return {{r[1], r[2], r[3]}, {r[1], r[3], r[0]}};
}

std::vector<Triangle> planar(const decoded::GeometryBuilder& g, const std::vector<Ring>& rings, V n) {
  const double l = length(n);
  if (std::isfinite(l) && l >= 1e-6) {
    n = {n[0] / l, n[1] / l, n[2] / l};
  } else {
    n = {0, 0, 1};
  }
  // The reference axis must not be nearly parallel to n, or the cross product would shrink towards
  // zero.
  const V reference = std::abs(n[0]) < 0.9 ? V{1, 0, 0} : V{0, 1, 0};
  V u = cross(n, reference);
  const double lu = length(u);
  u = lu >= 1e-12 ? V{u[0] / lu, u[1] / lu, u[2] / lu} : V{1, 0, 0};
  // With u, v and n right-handed, a ring that runs counter-clockwise about the normal does so in
  // 2D too.
  const V v = cross(n, u);
  std::vector<std::vector<earcut::EarPoint>> points;
  points.reserve(rings.size());
  for (const Ring& ring : rings) {
    auto& out = points.emplace_back();
    out.reserve(ring.size());
    for (const std::int64_t id : ring) {
      const auto found = g.vertices.find(id);
      if (found == g.vertices.end()) return {};
      out.push_back({dot(found->second, u), dot(found->second, v), id});
    }
  }
  return earcut::earcut_2d(points);
}

}  // namespace

std::vector<Triangle> triangulate_with(const decoded::GeometryBuilder& geometry, const std::vector<Ring>& rings,
                                       decoded::Vector normal) {
  if (rings.empty()) return {};
  if (rings.size() == 1 && rings[0].size() == 3) return {{rings[0][0], rings[0][1], rings[0][2]}};
  if (rings.size() == 1 && rings[0].size() == 4) return quadrilateral(geometry, rings[0]);
  return planar(geometry, rings, normal);
}

}  // namespace vornet_skp::prepare::triangulator
