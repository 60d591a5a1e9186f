// Bounding-volume hierarchy over collision triangles: median splits on the
// axis with the widest spread of centroids, leaves of at most eight triangles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vornet-view/scene/collision.hpp"
#include "vec.hpp"

namespace vornet::view::tree {

namespace {

// Orders floats totally: negative NaN < -inf < ... < -0 < +0 < ... < +inf < NaN.
std::int32_t total_key(float v) {
  std::int32_t i = 0;
  std::memcpy(&i, &v, sizeof i);
  return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
}

struct Item {
  float key[3];
  std::uint32_t index;
};

void grow(Vec3f& lo, Vec3f& hi, const Vec3f& p) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::fmin(lo[k], p[k]);
    hi[k] = std::fmax(hi[k], p[k]);
  }
}

Node bounds_of(const std::vector<Triangle>& triangles, const Item* items, std::uint32_t first, std::uint32_t count) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  Node node{{inf, inf, inf}, {-inf, -inf, -inf}, first, count};
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& t = triangles[items ? items[first + i].index : first + i];
    grow(node.min, node.max, t.a);
    grow(node.min, node.max, t.b);
    grow(node.min, node.max, t.c);
  }
  return node;
}

}  // namespace

std::optional<float> Triangle::ray(const Vec3f& o, const Vec3f& d) const {
  const Vec3f e1 = sub(b, a);
  const Vec3f e2 = sub(c, a);
  const Vec3f p = cross(d, e2);
  const float det = dot(e1, p);
  if (std::fabs(det) <= length(e1) * length(e2) * 0x1p-23f) return std::nullopt;
  const Vec3f s = sub(o, a);
  const float u = dot(s, p) / det;
  const Vec3f q = cross(s, e1);
  const float v = dot(d, q) / det;
  if (u < 0 || v < 0 || u + v > 1) return std::nullopt;
  const float t = dot(e2, q) / det;
  if (t == 0 || (t > 0 && std::isfinite(t))) return t;
  return std::nullopt;
}

Vec3f Triangle::closest(const Vec3f& p) const {
  const Vec3f ab = sub(b, a);
  const Vec3f ac = sub(c, a);
  const Vec3f ap = sub(p, a);
  const float d1 = dot(ab, ap);
  const float d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const Vec3f bp = sub(p, b);
  const float d3 = dot(ab, bp);
  const float d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return add(a, scale(ab, d1 / (d1 - d3)));
  const Vec3f cp = sub(p, c);
  const float d5 = dot(ab, cp);
  const float d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return add(a, scale(ac, d2 / (d2 - d6)));
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    const float w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return add(b, scale(sub(c, b), w));
  }
  const float denom = 1 / (va + vb + vc);
  return add(a, add(scale(ab, vb * denom), scale(ac, vc * denom)));
}

std::optional<Node> leaf(const std::vector<Triangle>& triangles, std::size_t first, std::size_t end) {
  if (end < first || end > triangles.size()) return std::nullopt;
  if (first > std::numeric_limits<std::uint32_t>::max() || end - first > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return bounds_of(triangles, nullptr, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first));
}

std::optional<std::vector<Node>> build(std::vector<Triangle>& triangles, const CancelCheck& cancel) {
  if (triangles.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(triangles.size());
  // Splits work on compact records of centroid keys; the triangles are put in
  // leaf order once at the end.
  std::vector<Item> items(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& t = triangles[i];
    items[i] = {{t.a[0] + t.b[0] + t.c[0], t.a[1] + t.b[1] + t.c[1], t.a[2] + t.b[2] + t.c[2]}, i};
  }
  std::vector<Node> nodes;
  nodes.reserve(n / 4 + 1);
  nodes.push_back(bounds_of(triangles, items.data(), 0, n));
  std::vector<std::uint32_t> stack{0};
  std::uint64_t steps = 0;
  while (!stack.empty()) {
    const std::uint32_t at = stack.back();
    stack.pop_back();
    if (++steps % 4096 == 0 && cancelled(cancel)) return std::nullopt;
    const Node node = nodes[at];
    if (node.count <= kLeafSize) continue;
    Item* run = items.data() + node.first;
    float lo[3] = {run[0].key[0], run[0].key[1], run[0].key[2]};
    float hi[3] = {lo[0], lo[1], lo[2]};
    for (std::uint32_t i = 1; i < node.count; ++i) {
      for (int k = 0; k < 3; ++k) {
        if (total_key(run[i].key[k]) < total_key(lo[k])) lo[k] = run[i].key[k];
        if (total_key(run[i].key[k]) > total_key(hi[k])) hi[k] = run[i].key[k];
      }
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
      if (total_key(hi[k] - lo[k]) >= total_key(hi[axis] - lo[axis])) axis = k;
    }
    const std::uint32_t mid = node.count / 2;
    std::nth_element(run, run + mid, run + node.count, [axis](const Item& x, const Item& y) {
      return total_key(x.key[axis]) < total_key(y.key[axis]);
    });
    if (nodes.size() > std::numeric_limits<std::uint32_t>::max() - 2) return std::nullopt;
    const auto left = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(bounds_of(triangles, items.data(), node.first, mid));
    nodes.push_back(bounds_of(triangles, items.data(), node.first + mid, node.count - mid));
    nodes[at].first = left;
    nodes[at].count = 0;
    stack.push_back(left);
    stack.push_back(left + 1);
  }
  std::vector<Triangle> ordered;
  ordered.reserve(n);
  for (const auto& item : items) ordered.push_back(triangles[item.index]);
  triangles = std::move(ordered);
  nodes.shrink_to_fit();
  return nodes;
}

void visit_box(const std::vector<Node>& nodes, const Vec3f& lo, const Vec3f& hi,
               const std::function<bool(std::uint32_t, std::uint32_t)>& on_leaf) {
  visit_box_with(nodes, lo, hi, on_leaf);
}

void visit_ray(const std::vector<Node>& nodes, const Vec3f& origin, const Vec3f& direction,
               const std::function<float(std::uint32_t, std::uint32_t, float)>& on_leaf, float limit) {
  visit_ray_with(nodes, origin, direction, on_leaf, limit);
}

}  // namespace vornet::view::tree
