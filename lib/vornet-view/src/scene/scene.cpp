/*
 * Moves double-precision model coordinates into a float scene frame around a centre point, where
 * model (x, y, z) becomes (x, z, -y), and answers queries over a scene's batches. Points and cut
 * planes share that shift and axis swap, so the two must change together. Failed conversions come
 * back as errors or empty results.
 */
#include "vornet-view/scene/scene.hpp"

#include <cmath>
#include <limits>

namespace vornet::view {

namespace {
// Half the largest double: two values within it add up without overflow, and larger ones are
// halved before adding.
constexpr double kHalfMax = 8.988465674311579e307;
}

// Narrows to float, refusing NaN, infinity and magnitudes above 1e12; 1e12 itself passes.
Outcome<float> finite(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 1e12) return std::unexpected(std::string(kSpanError));
  return static_cast<float>(value);
}

double midpoint(double a, double b) {
  if (std::fabs(a) <= kHalfMax && std::fabs(b) <= kHalfMax) return (a + b) * 0.5;
  return 0.5 * a + 0.5 * b;
}

Vec3d centre(const model::Bounds& bounds) {
  return {midpoint(bounds.min[0], bounds.max[0]), midpoint(bounds.min[1], bounds.max[1]),
          midpoint(bounds.min[2], bounds.max[2])};
}

// Centre of the bounding box, not the mean: x values 0, 1 and 10 give 5. An empty list yields NaN
// rather than an error.
Outcome<Vec3d> origin(const std::vector<Vec3d>& positions) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  Vec3d lo{inf, inf, inf};
  Vec3d hi{-inf, -inf, -inf};
  for (const auto& p : positions) {
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(p[k])) return std::unexpected(std::string(kNonfinitePosition));
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  return Vec3d{midpoint(lo[0], hi[0]), midpoint(lo[1], hi[1]), midpoint(lo[2], hi[2])};
}

Outcome<Vec3f> scene_point(const Vec3d& p, const Vec3d& o) {
  // Subtracting in double before narrowing keeps detail far from zero: 5000000.25 - 5000000 gives
  // 0.25, though a float cannot hold 5000000.25.
  auto x = finite(p[0] - o[0]);
  auto y = finite(p[2] - o[2]);
  auto z = finite(o[1] - p[1]);
  if (!x || !y || !z) return std::unexpected(std::string(kSpanError));
  return Vec3f{*x, *y, *z};
}

// Counts capacity, not size, so spare room is included; empty when the total overflows. Capacities
// of 4, 4, 4 and 6 give 48 + 48 + 32 + 24 = 152.
std::optional<std::uint64_t> SceneGeometry::bytes() const {
  std::uint64_t total = 0;
  const std::uint64_t parts[4][2] = {{12, positions.capacity()},
                                     {12, normals.capacity()},
                                     {8, uvs.capacity()},
                                     {4, indices.capacity()}};
  for (const auto& [size, count] : parts) {
    std::uint64_t term = 0;
    if (__builtin_mul_overflow(size, count, &term) || __builtin_add_overflow(total, term, &total)) {
      return std::nullopt;
    }
  }
  return total;
}

Vec3f apply(const Transform& t, const Vec3f& p) {
  return {t[0] * p[0] + t[1] * p[1] + t[2] * p[2] + t[3], t[4] * p[0] + t[5] * p[1] + t[6] * p[2] + t[7],
          t[8] * p[0] + t[9] * p[1] + t[10] * p[2] + t[11]};
}

std::uint64_t SceneMesh::triangle_count() const {
  if (!geometry) return 0;
  // Division drops an incomplete last triangle: 7 indices count as 2.
  if (!geometry->indices.empty()) return geometry->indices.size() / 3;
  return geometry->positions.size() / 3;
}

std::optional<std::array<std::uint32_t, 3>> SceneMesh::triangle_indices(std::uint64_t i) const {
  if (!geometry) return std::nullopt;
  std::uint64_t base = 0;
  // Leaves room for base + 3 below, which could otherwise wrap and pass the size check.
  if (__builtin_mul_overflow(i, std::uint64_t{3}, &base) || base > std::numeric_limits<std::uint64_t>::max() - 3) {
    return std::nullopt;
  }
  const auto& g = *geometry;
  if (!g.indices.empty()) {
    if (base + 3 > g.indices.size()) return std::nullopt;
    return std::array<std::uint32_t, 3>{g.indices[base], g.indices[base + 1], g.indices[base + 2]};
  }
  // Without indices, triangle i is three consecutive positions: i = 2 gives 6, 7, 8.
  if (base + 2 >= g.positions.size() || base + 2 > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto b = static_cast<std::uint32_t>(base);
  return std::array<std::uint32_t, 3>{b, b + 1, b + 2};
}

std::optional<Triangle3> SceneMesh::triangle(std::uint64_t i) const {
  const auto idx = triangle_indices(i);
  if (!idx) return std::nullopt;
  // triangle_indices has refused null geometry, but not indices past the positions, hence the
  // check in the loop.
  const auto& pos = geometry->positions;
  Triangle3 out;
  for (int k = 0; k < 3; ++k) {
    if ((*idx)[k] >= pos.size()) return std::nullopt;
    out[k] = apply(transform, pos[(*idx)[k]]);
  }
  return out;
}

const std::vector<Vec3f>* SceneZones::outline(const SceneMesh& batch) const {
  if (batch.first_triangle != 0 || !ids.contains(batch.element_id)) return nullptr;
  const auto it = outlines.find({batch.mesh_id, batch.profile_id});
  return it == outlines.end() ? nullptr : &it->second;
}

// One flag per group, in group order; a single hidden tag or element hides the whole group.
std::vector<bool> SceneTags::hidden_groups(const std::set<std::uint32_t>& hidden_tags,
                                           const model::HiddenEntities& hidden) const {
  std::vector<bool> out;
  out.reserve(groups.size());
  for (const auto& group : groups) {
    bool off = false;
    for (const auto tag : group.tags) off = off || hidden_tags.contains(tag);
    for (const auto& [kind, id] : group.elements) off = off || hidden.contains(kind, id);
    out.push_back(off);
  }
  return out;
}

bool Choice::is_plan() const {
  const auto* world = std::get_if<WorldPlacement>(&placement);
  // For a unit normal, 0.9 allows about 26 degrees off vertical, facing up or down.
  return world && std::fabs(world->normal[2]) >= 0.9;
}

namespace drawing {

Outcome<Plane> render_plane(const Vec3d& n, double d, const Vec3d& c) {
  for (const double v : n) {
    if (!finite(v)) return std::unexpected(std::string(kSpanError));
  }
  // Measured from c, the offset becomes d + n.c: n = (0, 0, 1), d = -5, c = (0, 0, 2) gives the
  // plane (0, 1, 0, -3).
  const auto shifted = finite(n[0] * c[0] + n[1] * c[1] + n[2] * c[2] + d);
  if (!shifted) return std::unexpected(shifted.error());
  return Plane{static_cast<float>(n[0]), static_cast<float>(n[2]), static_cast<float>(-n[1]), *shifted};
}

Done validate_cut_plane(const Plane& p) {
  for (const float v : p) {
    if (!std::isfinite(v)) return std::unexpected(std::string("Section cut requires a finite nonzero plane"));
  }
  if (!(std::hypot(std::hypot(p[0], p[1]), p[2]) >= 1e-12f)) {
    return std::unexpected(std::string("Section cut requires a finite nonzero plane"));
  }
  return {};
}

}  // namespace drawing

std::optional<Plane> ModelScene::cut_plane() const {
  // An overlay's cut takes precedence over the scene's own section.
  if (overlay && overlay->cut) return overlay->plane;
  return section;
}

std::optional<Plane> ModelScene::render_plane(const Vec3d& normal, double d) const {
  auto plane = drawing::render_plane(normal, d, centre(model_bounds));
  if (!plane) return std::nullopt;
  return *plane;
}

const std::vector<SceneMesh>& ModelScene::batches() const {
  // Static, so the returned reference stays valid when there are no meshes.
  static const std::vector<SceneMesh> none;
  return meshes ? *meshes : none;
}

std::uint32_t ModelScene::group_of(std::size_t batch) const {
  // Callers cannot tell this fallback from a real group 0.
  if (!tags || batch >= tags->batch_groups.size()) return 0;
  return tags->batch_groups[batch];
}

const model::ModelMaterial* ModelScene::material_of(const SceneMesh& batch) const {
  if (!appearance || !batch.material || *batch.material >= appearance->materials.size()) return nullptr;
  return &appearance->materials[*batch.material];
}

}  // namespace vornet::view
