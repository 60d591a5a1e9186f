#pragma once
// Small vector helpers and the allocation-free tree walks shared by collision,
// picking and sky visibility.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "vornet-view/scene/collision.hpp"

namespace vornet::view {

inline Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3f add(const Vec3f& a, const Vec3f& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3f scale(const Vec3f& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3f cross(const Vec3f& a, const Vec3f& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float length(const Vec3f& a) { return std::sqrt(dot(a, a)); }

// Orders floats totally: negative NaN < -inf < ... < -0 < +0 < ... < +inf < NaN.
inline std::int32_t total_key(float v) {
  std::int32_t i = 0;
  std::memcpy(&i, &v, sizeof i);
  return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
}

inline Vec3d subd(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dotd(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3d crossd(const Vec3d& a, const Vec3d& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3d widen(const Vec3f& a) { return {a[0], a[1], a[2]}; }

// Möller-Trumbore: no hit when |det| <= |e1| |e2| 2^-23 (parallel or
// degenerate), or when the point falls outside the triangle; else the distance
// when it is zero or positive and finite.
inline std::optional<float> ray_triangle(const tree::Triangle& tri, const Vec3f& o, const Vec3f& d) {
  const Vec3f e1 = sub(tri.b, tri.a);
  const Vec3f e2 = sub(tri.c, tri.a);
  const Vec3f p = cross(d, e2);
  const float det = dot(e1, p);
  // Compared squared (in double, which cannot overflow here) to spare two roots.
  const double det2 = static_cast<double>(det) * det;
  if (det2 <= static_cast<double>(dot(e1, e1)) * dot(e2, e2) * 0x1p-46) return std::nullopt;
  const Vec3f s = sub(o, tri.a);
  const float u = dot(s, p) / det;
  if (u < 0 || u > 1) return std::nullopt;
  const Vec3f q = cross(s, e1);
  const float v = dot(d, q) / det;
  if (v < 0 || u + v > 1) return std::nullopt;
  const float t = dot(e2, q) / det;
  if (t == 0 || (t > 0 && std::isfinite(t))) return t;
  return std::nullopt;
}

namespace tree {

// Depth-first box walk; the callback answers whether to go on.
template <typename F>
void visit_box_with(const std::vector<Node>& nodes, const Vec3f& lo, const Vec3f& hi, F&& on_leaf) {
  if (nodes.empty()) return;
  std::uint32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& node = nodes[stack[--top]];
    bool overlap = true;
    for (int k = 0; k < 3; ++k) overlap = overlap && hi[k] >= node.min[k] && node.max[k] >= lo[k];
    if (!overlap) continue;
    if (node.count > 0) {
      if (!on_leaf(node.first, node.first + node.count)) return;
    } else if (top + 2 <= 128) {
      stack[top++] = node.first;
      stack[top++] = node.first + 1;
    }
  }
}

// Depth-first ray walk with a slab test against the current limit; the
// callback returns the new limit.
template <typename F>
void visit_ray_with(const std::vector<Node>& nodes, const Vec3f& o, const Vec3f& d, F&& on_leaf, float limit) {
  if (nodes.empty()) return;
  Vec3f inv{};
  for (int k = 0; k < 3; ++k) inv[k] = 1.0f / d[k];
  std::uint32_t stack[128];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const Node& node = nodes[stack[--top]];
    float entry = 0;
    float exit = limit;
    bool miss = false;
    for (int k = 0; k < 3 && !miss; ++k) {
      if (d[k] == 0) {
        miss = o[k] < node.min[k] || o[k] > node.max[k];
        continue;
      }
      const float t1 = (node.min[k] - o[k]) * inv[k];
      const float t2 = (node.max[k] - o[k]) * inv[k];
      entry = std::fmax(entry, std::fmin(t1, t2));
      exit = std::fmin(exit, std::fmax(t1, t2));
    }
    if (miss || exit < entry) continue;
    if (node.count > 0) {
      limit = on_leaf(node.first, node.first + node.count, limit);
    } else if (top + 2 <= 128) {
      stack[top++] = node.first;
      stack[top++] = node.first + 1;
    }
  }
}

}  // namespace tree
}  // namespace vornet::view
