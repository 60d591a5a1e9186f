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


float from_key(std::int32_t k) {
  const std::int32_t i = k ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1);
  float v = 0;
  std::memcpy(&v, &i, sizeof v);
  return v;
}

// A triangle's centroid keys (three times the centroid, totally ordered) and
// its index: small records that the splits move around.
struct Item {
  std::int32_t key[3];
  std::uint32_t index;
};

// Widens the box; a NaN coordinate fails both comparisons and is ignored.
void grow(Vec3f& lo, Vec3f& hi, const Vec3f& p) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = p[k] < lo[k] ? p[k] : lo[k];
    hi[k] = p[k] > hi[k] ? p[k] : hi[k];
  }
}

Node bounds_of(const std::vector<Triangle>& triangles, std::uint32_t first, std::uint32_t count) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  Node node{{inf, inf, inf}, {-inf, -inf, -inf}, first, count};
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto& t = triangles[first + i];
    grow(node.min, node.max, t.a);
    grow(node.min, node.max, t.b);
    grow(node.min, node.max, t.c);
  }
  return node;
}

}  // namespace

std::optional<float> Triangle::ray(const Vec3f& o, const Vec3f& d) const { return ray_triangle(*this, o, d); }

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
  return bounds_of(triangles, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first));
}

std::optional<std::vector<Node>> build(std::vector<Triangle>& triangles, const CancelCheck& cancel) {
  if (triangles.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
  const auto n = static_cast<std::uint32_t>(triangles.size());
  // Splits work on compact records of centroid keys; the triangles are put in
  // leaf order once at the end.
  std::vector<Item> items(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& t = triangles[i];
    for (int k = 0; k < 3; ++k) items[i].key[k] = total_key(t.a[k] + t.b[k] + t.c[k]);
    items[i].index = i;
  }
  // Splits first (ranges only), then the triangles in leaf order, then the
  // bounds bottom-up: children always follow their parent in the list.
  std::vector<Node> nodes;
  nodes.reserve(n / 2 + 1);
  nodes.push_back(Node{{}, {}, 0, n});
  std::vector<std::uint32_t> stack{0};
  std::uint64_t steps = 0;
  while (!stack.empty()) {
    const std::uint32_t at = stack.back();
    stack.pop_back();
    if (++steps % 4096 == 0 && cancelled(cancel)) return std::nullopt;
    const Node node = nodes[at];
    if (node.count <= kLeafSize) continue;
    Item* run = items.data() + node.first;
    std::int32_t lo[3] = {run[0].key[0], run[0].key[1], run[0].key[2]};
    std::int32_t hi[3] = {lo[0], lo[1], lo[2]};
    for (std::uint32_t i = 1; i < node.count; ++i) {
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], run[i].key[k]);
        hi[k] = std::max(hi[k], run[i].key[k]);
      }
    }
    int axis = 0;
    std::int32_t widest = total_key(from_key(hi[0]) - from_key(lo[0]));
    for (int k = 1; k < 3; ++k) {
      const std::int32_t extent = total_key(from_key(hi[k]) - from_key(lo[k]));
      if (extent >= widest) axis = k, widest = extent;
    }
    const std::uint32_t mid = node.count / 2;
    std::nth_element(run, run + mid, run + node.count,
                     [axis](const Item& x, const Item& y) { return x.key[axis] < y.key[axis]; });
    if (nodes.size() > std::numeric_limits<std::uint32_t>::max() - 2) return std::nullopt;
    const auto left = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(Node{{}, {}, node.first, mid});
    nodes.push_back(Node{{}, {}, node.first + mid, node.count - mid});
    nodes[at].first = left;
    nodes[at].count = 0;
    stack.push_back(left);
    stack.push_back(left + 1);
  }
  // Put the triangles in leaf order in place, cycle by cycle (a second buffer
  // of that size costs more in fresh pages than the moves do).
  for (std::uint32_t i = 0; i < n; ++i) {
    if (items[i].index == i) continue;
    const Triangle held = triangles[i];
    std::uint32_t j = i;
    while (true) {
      const std::uint32_t from = items[j].index;
      items[j].index = j;
      if (from == i) {
        triangles[j] = held;
        break;
      }
      triangles[j] = triangles[from];
      j = from;
    }
  }
  for (std::size_t i = nodes.size(); i-- > 0;) {
    Node& node = nodes[i];
    if (node.count > 0) {
      const Node box = bounds_of(triangles, node.first, node.count);
      node.min = box.min;
      node.max = box.max;
      continue;
    }
    const Node& a = nodes[node.first];
    const Node& b = nodes[node.first + 1];
    for (int k = 0; k < 3; ++k) {
      node.min[k] = b.min[k] < a.min[k] ? b.min[k] : a.min[k];
      node.max[k] = b.max[k] > a.max[k] ? b.max[k] : a.max[k];
    }
  }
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
