/*
 * Turns a scene's batches into a flat list of triangles with a bounding-box tree over it, then
 * answers ray, sphere and containment queries. Building filters the batches, gathers triangles
 * that each carry an index into a list of element ids, and hands both to the tree builder, whose
 * leaf nodes name runs of triangles. The queries are const and read these shared arrays, so the
 * triangle order must not change once the nodes exist. The strict sphere query wraps the bounded
 * one, and the containment test is made of six ray casts.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vec.hpp"
#include "vornet-view/scene/collision.hpp"

namespace vornet::view {

namespace {


bool finite3(const Vec3f& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The side the normal points to follows the winding a, b, c. A zero cross product is returned as
// it is, which avoids dividing by zero.
Vec3f unit_normal(const tree::Triangle& t) {
  const Vec3f n = cross(sub(t.b, t.a), sub(t.c, t.a));
  const float l = length(n);
  return l > 0 ? scale(n, 1 / l) : n;
}

}  // namespace

std::string BuildError::debug() const {
  switch (kind) {
    case Kind::Canceled: return "Canceled";
    case Kind::TooLarge: return "TooLarge";
    case Kind::Empty: return "Empty";
    case Kind::Source: return "Source(" + text + ")";
  }
  return "Source(" + text + ")";
}

std::expected<Collision, BuildError> Collision::build(const ModelScene& scene,
                                                      const std::function<bool(const ModelId&)>& skip,
                                                      const CancelCheck& cancel) {
  const auto& batches = scene.batches();
  if (batches.empty()) return std::unexpected(BuildError{BuildError::Kind::Empty, {}});
  std::vector<tree::Triangle> triangles;
  std::vector<ModelId> elements;
  std::uint64_t charged = 0;
  for (const auto& mesh : batches) {
    bool glazing = false;
    if (const auto* material = scene.material_of(mesh)) {
      if (material->rgba[3] <= 0) continue;
      // Glazing means no texture and an alpha above 0 and up to 0.4; a textured material is never
      // treated as glass here.
      glazing = !material->texture && material->rgba[3] <= 0.4f;
    }
    if (scene.is_zone(mesh.element_id)) continue;
    if (skip && skip(mesh.element_id)) continue;
    if (cancelled(cancel)) return std::unexpected(BuildError{BuildError::Kind::Canceled, {}});
    const std::uint64_t count = mesh.triangle_count();
    // The whole batch is charged before its triangles are read, so the limit also bounds the
    // reading work when many of them are dropped below.
    charged += count;
    if (charged > kCollisionTriangleLimit) return std::unexpected(BuildError{BuildError::Kind::TooLarge, {}});
    // Only neighbouring batches with the same id share an entry: kept batches with ids A, A, B, A
    // give the list A, B, A.
    if (elements.empty() || elements.back() != mesh.element_id) {
      if (elements.size() >= (std::uint64_t{1} << 32)) return std::unexpected(BuildError{BuildError::Kind::TooLarge, {}});
      elements.push_back(mesh.element_id);
    }
    const auto element = static_cast<std::uint32_t>(elements.size() - 1);
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto corners = mesh.triangle(i);
      if (!corners) return std::unexpected(BuildError{BuildError::Kind::Source, "Invalid collision triangle"});
      const tree::Triangle t{(*corners)[0], (*corners)[1], (*corners)[2], element};
      if (!finite3(t.a) || !finite3(t.b) || !finite3(t.c)) continue;
      const Vec3f n = cross(sub(t.b, t.a), sub(t.c, t.a));
      const float area2 = dot(n, n);
      // The squared length of the cross product must exceed the smallest normal float, so points
      // and extreme slivers never reach the division below. The negated test drops NaN as well.
      if (!(area2 > 0x1p-126f)) continue;
      // Steep glass is left out and flat glass stays: a pane with normal (1, 0, 0) gives 0 and is
      // skipped, one with (0, 1, 0) gives 1 and is kept. The absolute value makes the winding
      // irrelevant.
      if (glazing && std::fabs(n[1] / std::sqrt(area2)) < 0.7f) continue;
      triangles.push_back(t);
    }
  }
  return from_triangles(std::move(triangles), std::move(elements), cancel);
}

std::expected<Collision, BuildError> Collision::from_triangles(std::vector<tree::Triangle> triangles,
                                                               std::vector<ModelId> elements,
                                                               const CancelCheck& cancel) {
  if (triangles.empty()) return std::unexpected(BuildError{BuildError::Kind::Empty, {}});
  if (triangles.size() > kCollisionTriangleLimit) return std::unexpected(BuildError{BuildError::Kind::TooLarge, {}});
  triangles.shrink_to_fit();
  elements.shrink_to_fit();
  // Nodes refer to triangles by position, so the tree is built before the triangles are moved into
  // the result. A build that yields no nodes is reported as a cancellation.
  auto nodes = tree::build(triangles, cancel);
  if (!nodes) return std::unexpected(BuildError{BuildError::Kind::Canceled, {}});
  Collision out;
  out.triangles_ = std::move(triangles);
  out.elements_ = std::move(elements);
  out.nodes_ = std::move(*nodes);
  return out;
}

namespace {

// Entry distance of the ray into the node's box within [0, limit], or none.
// NaN products keep the earlier value, as the comparisons below are false.
inline std::optional<float> slab(const tree::Node& node, const Vec3f& o, const Vec3f& d, const Vec3f& inv,
                                 float limit) {
  float entry = 0;
  float exit = limit;
  for (int k = 0; k < 3; ++k) {
    // With no movement along this axis the inverse is infinite, so the origin alone decides:
    // outside the two faces is a miss, between them the axis sets no bound.
    if (d[k] == 0) {
      if (o[k] < node.min[k] || o[k] > node.max[k]) return std::nullopt;
      continue;
    }
    float t1 = (node.min[k] - o[k]) * inv[k];
    float t2 = (node.max[k] - o[k]) * inv[k];
    if (t2 < t1) std::swap(t1, t2);
    if (t1 > entry) entry = t1;
    if (t2 < exit) exit = t2;
  }
  // On one axis with origin 0, direction 1 and a box from 2 to 5, a limit of 10 leaves entry 2 and
  // exit 5, so 2 is returned; a limit of 1 leaves exit 1, before the entry, so there is no hit.
  if (exit < entry) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<RayHit> Collision::ray(const Vec3f& origin, const Vec3f& direction, float max_distance) const {
  if (!finite3(origin) || !finite3(direction) || !std::isfinite(max_distance)) return std::nullopt;
  const float l = length(direction);
  // Finite components can still have a length that underflows to zero or overflows, and neither
  // can be normalized.
  if (!(l > 0) || !std::isfinite(l)) return std::nullopt;
  const Vec3f d = scale(direction, 1 / l);
  if (nodes_.empty()) return std::nullopt;
  Vec3f inv{};
  for (int k = 0; k < 3; ++k) inv[k] = 1.0f / d[k];
  // Near child first, so the shrinking best distance prunes early. Among equal
  // distances the later triangle in leaf order wins, whatever the visiting order.
  std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
  float best_t = max_distance;
  struct Pending {
    std::uint32_t node;
    float entry;
  };
  Pending stack[128];
  int top = 0;
  if (const auto e = slab(nodes_[0], origin, d, inv, best_t)) stack[top++] = {0, *e};
  while (top > 0) {
    const Pending at = stack[--top];
    // The best distance may have shrunk since this node was pushed. A node entered at exactly that
    // distance is still opened, because the tie rule has to see its triangles.
    if (at.entry > best_t) continue;
    const tree::Node& node = nodes_[at.node];
    if (node.count > 0) {
      for (std::uint32_t i = node.first; i < node.first + node.count; ++i) {
        const auto t = ray_triangle(triangles_[i], origin, d);
        // The search starts with best_t at max_distance, so the sentinel in best is what lets a
        // first hit at exactly that distance count.
        if (t && (*t < best_t || (*t == best_t && (best == std::numeric_limits<std::uint32_t>::max() || i > best)))) {
          best_t = *t;
          best = i;
        }
      }
      continue;
    }
    const auto near = slab(nodes_[node.first], origin, d, inv, best_t);
    const auto far = slab(nodes_[node.first + 1], origin, d, inv, best_t);
    if (top + 2 > 128) continue;
    // Leaves about to be tested: start fetching their triangles.
    for (const std::uint32_t child : {node.first, node.first + 1}) {
      const tree::Node& c = nodes_[child];
      if (c.count > 0 && (child == node.first ? near : far)) {
        const char* run = reinterpret_cast<const char*>(&triangles_[c.first]);
        for (std::size_t b = 0; b < c.count * sizeof(tree::Triangle); b += 64) __builtin_prefetch(run + b);
      }
    }
    if (near && far) {
      // The child to visit next goes on top of the stack: with entries near 3 and far 1, a is
      // pushed first and b is popped first.
      const bool swap = *far < *near;
      const Pending a{node.first, *near};
      const Pending b{node.first + 1, *far};
      stack[top++] = swap ? a : b;
      stack[top++] = swap ? b : a;
    } else if (near) {
      stack[top++] = {node.first, *near};
    } else if (far) {
      stack[top++] = {node.first + 1, *far};
    }
  }
  if (best == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto& hit_triangle = triangles_[best];
  const Vec3f n = unit_normal(hit_triangle);
  RayHit hit;
  hit.front = dot(d, n) < 0;
  // The reported normal is turned against the ray, while front still records which side of the
  // winding was struck.
  hit.normal = hit.front ? n : scale(n, -1);
  hit.distance = best_t;
  hit.point = add(origin, scale(d, best_t));
  hit.element = element_of(hit_triangle);
  return hit;
}

Contacts Collision::sphere_bounded(const Vec3f& centre, float radius, std::size_t scan_limit) const {
  Contacts out;
  if (!finite3(centre) || !std::isfinite(radius) || !(radius > 0)) return out;
  const Vec3f lo{centre[0] - radius, centre[1] - radius, centre[2] - radius};
  const Vec3f hi{centre[0] + radius, centre[1] + radius, centre[2] + radius};
  // Deeper first; among equal depths the one found first.
  struct Found {
    Contact contact;
    std::size_t order;
  };
  auto deeper = [](const Found& a, const Found& b) {
    const auto ka = total_key(a.contact.depth);
    const auto kb = total_key(b.contact.depth);
    return ka != kb ? ka > kb : a.order < b.order;
  };
  std::vector<Found> found;
  found.reserve(std::min<std::size_t>(2 * kContactLimit, scan_limit + 1));
  auto keep_deepest = [&] {
    if (found.size() <= kContactLimit) return;
    // Cutting back to the limit each time the buffer has doubled bounds memory without sorting on
    // every contact. The order field keeps the choice between equal depths independent of how
    // nth_element shuffles.
    std::nth_element(found.begin(), found.begin() + kContactLimit, found.end(), deeper);
    found.resize(kContactLimit);
  };
  std::size_t seen = 0;
  tree::visit_box_with(nodes_, lo, hi, [&](std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t i = first; i < end; ++i) {
      const auto& t = triangles_[i];
      const Vec3f p = t.closest(centre);
      const Vec3f d = sub(centre, p);
      const float dist = length(d);
      if (!(dist < radius)) continue;
      // The scan gives up only when one more touching triangle turns up, so exactly scan_limit
      // contacts do not by themselves mark the result as truncated.
      if (seen == scan_limit) {
        out.truncated = true;
        return false;
      }
      if (seen == kContactLimit) out.truncated = true;
      const Vec3f n = unit_normal(t);
      const float s = dot(d, n);
      Contact c;
      c.point = p;
      // When the centre almost lies on the triangle, the direction to it is noise or zero, so the
      // face normal on the centre's side is used. With radius 0.5 the switch happens at a distance
      // of 0.00005.
      c.normal = dist > radius * 1e-4f ? scale(d, 1 / dist) : (s >= 0 ? n : scale(n, -1));
      c.depth = radius - dist;
      c.element = element_of(t);
      c.front = s >= 0;
      found.push_back({c, seen++});
      if (found.size() == 2 * kContactLimit) keep_deepest();
    }
    return true;
  });
  keep_deepest();
  std::sort(found.begin(), found.end(), deeper);
  out.deepest.reserve(found.size());
  for (const auto& f : found) out.deepest.push_back(f.contact);
  return out;
}

// Gives a complete list or nothing: one contact beyond kContactLimit yields no value, as does bad
// input, while a sphere touching nothing yields an empty vector.
std::optional<std::vector<Contact>> Collision::sphere(const Vec3f& centre, float radius) const {
  if (!finite3(centre) || !std::isfinite(radius) || !(radius > 0)) return std::nullopt;
  auto found = sphere_bounded(centre, radius, kContactLimit);
  if (found.truncated) return std::nullopt;
  return std::move(found.deepest);
}

bool Collision::inside(const Vec3f& point, float max_distance) const {
  static constexpr Vec3f kAxes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  int back = 0;
  for (const auto& axis : kAxes) {
    const auto hit = ray(point, axis, max_distance);
    if (hit && !hit->front) ++back;
  }
  // Four of the six axis rays must strike a back face within max_distance, so up to two may escape
  // through openings or meet a front face.
  return back >= 4;
}

}  // namespace vornet::view
