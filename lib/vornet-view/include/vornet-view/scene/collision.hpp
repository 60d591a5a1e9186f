#pragma once
// The triangle soup of a prepared scene in a bounding-volume hierarchy, queried
// by the walker for the ground under the eye, the body's contacts with walls
// and whether a point is enclosed. Immutable once built; any thread may query.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-view/scene/scene.hpp"

namespace vornet::view {

namespace tree {

struct Triangle {
  Vec3f a{};
  Vec3f b{};
  Vec3f c{};
  std::uint32_t element = 0;  // index into the elements

  // Möller-Trumbore; the distance along `direction`.
  [[nodiscard]] std::optional<float> ray(const Vec3f& origin, const Vec3f& direction) const;
  [[nodiscard]] Vec3f closest(const Vec3f& p) const;
};

// A leaf has count >= 1 and covers [first, first + count); an interior node has
// count 0 and its children at first and first + 1.
struct Node {
  Vec3f min{};
  Vec3f max{};
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

inline constexpr std::uint32_t kLeafSize = 8;

// Reorders the triangles so every leaf covers a contiguous run; none when
// cancelled or too large.
std::optional<std::vector<Node>> build(std::vector<Triangle>& triangles, const CancelCheck& cancel);
std::optional<Node> leaf(const std::vector<Triangle>& triangles, std::size_t first, std::size_t end);
void visit_box(const std::vector<Node>& nodes, const Vec3f& lo, const Vec3f& hi,
               const std::function<bool(std::uint32_t, std::uint32_t)>& on_leaf);
void visit_ray(const std::vector<Node>& nodes, const Vec3f& origin, const Vec3f& direction,
               const std::function<float(std::uint32_t, std::uint32_t, float)>& on_leaf, float limit);

}  // namespace tree

struct BuildError {
  enum class Kind : std::uint8_t { Canceled, TooLarge, Empty, Source };
  Kind kind = Kind::Empty;
  std::string text;  // only for Source

  // "Canceled", "TooLarge", "Empty", "Source(<text>)".
  [[nodiscard]] std::string debug() const;
};

struct RayHit {
  Vec3f point{};
  Vec3f normal{};  // unit, facing back along the ray
  float distance = 0;
  ModelId element;
  bool front = false;
};

struct Contact {
  Vec3f point{};  // closest point on the triangle
  Vec3f normal{};
  float depth = 0;  // radius minus distance
  ModelId element;
  bool front = false;
};

// Contacts of a sphere, deepest first. A query touching more triangles than
// kContactLimit keeps only the deepest of them and says so.
struct Contacts {
  std::vector<Contact> deepest;
  bool truncated = false;
};

inline constexpr std::size_t kContactLimit = 256;
// How many touching triangles a bounded query looks at before it stops.
inline constexpr std::size_t kContactScanLimit = 4096;
inline constexpr std::uint64_t kCollisionTriangleLimit = 4'000'000;

class Collision {
 public:
  // `skip` drops walkable openings by element; `cancel` is polled per mesh and
  // during the tree build.
  static std::expected<Collision, BuildError> build(const ModelScene& scene,
                                                    const std::function<bool(const ModelId&)>& skip,
                                                    const CancelCheck& cancel);
  // From triangles already in the scene frame (tests and benchmarks).
  static std::expected<Collision, BuildError> from_triangles(std::vector<tree::Triangle> triangles,
                                                             std::vector<ModelId> elements,
                                                             const CancelCheck& cancel);

  [[nodiscard]] std::optional<RayHit> ray(const Vec3f& origin, const Vec3f& direction, float max_distance) const;
  // None when more than kContactLimit triangles touch the sphere.
  [[nodiscard]] std::optional<std::vector<Contact>> sphere(const Vec3f& centre, float radius) const;
  // Never gives up: beyond kContactLimit contacts it keeps the deepest of the
  // first `scan_limit` it finds, so memory and work stay bounded.
  [[nodiscard]] Contacts sphere_bounded(const Vec3f& centre, float radius,
                                        std::size_t scan_limit = kContactScanLimit) const;
  // At least four of six axis rays strike back sides.
  [[nodiscard]] bool inside(const Vec3f& point, float max_distance) const;

  [[nodiscard]] const std::vector<tree::Triangle>& triangles() const { return triangles_; }
  [[nodiscard]] const std::vector<tree::Node>& nodes() const { return nodes_; }
  [[nodiscard]] const std::vector<ModelId>& elements() const { return elements_; }

 private:
  [[nodiscard]] ModelId element_of(const tree::Triangle& t) const {
    return t.element < elements_.size() ? elements_[t.element] : ModelId{};
  }

  std::vector<tree::Triangle> triangles_;
  std::vector<ModelId> elements_;
  std::vector<tree::Node> nodes_;
};

}  // namespace vornet::view
