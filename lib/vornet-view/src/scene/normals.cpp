/*
 * Cuts a source mesh's triangles into render batches of at most kBatchTriangles and merges
 * repeated vertices within a batch. prepare_with_limit walks the material ranges in order and
 * gives them, and the gaps between them, to one Builder, whose append fills batch after batch.
 * Triangles go through smooth when the mesh has normals and through flat when it has none, and
 * both store new vertices with append_vertex. A finished batch is charged to the caller's
 * ByteBudget before it is pushed, so after a failure the output vector and the budget can still
 * hold earlier batches.
 */
#include "vornet-view/scene/normals.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "fmt/format.h"

namespace vornet::view::normals {

namespace {

template <std::size_t N>
struct KeyHash {
  std::size_t operator()(const std::array<std::uint32_t, N>& key) const noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    // The multiply makes word order matter, and the closing shift folds high bits down, because a
    // multiply carries only upwards.
    for (const auto v : key) h = (h ^ v) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// Keys compare floats by bit pattern, so 0.0 and -0.0 count as different and give separate
// vertices.
std::uint32_t bits(float v) {
  std::uint32_t out = 0;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

// Makes room for one more element, so the push_back that follows cannot reallocate and throw; a
// failed allocation becomes an error value instead. Capacity goes 0, 4, 8, 16 as a vector fills.
template <typename T>
Done grow(std::vector<T>& v) {
  if (v.size() < v.capacity()) return {};
  try {
    v.reserve(std::max<std::size_t>(2 * v.size(), 4));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("memory allocation failed"));
  }
  return {};
}

// Keeps references to the mesh and the cancel check, so both must outlive it. The two tables are
// scratch space for the batch being built.
class Builder {
 public:
  Builder(const model::ModelMesh& mesh, const Vec3d& origin, const CancelCheck& cancel)
      : mesh_(mesh), origin_(origin), cancel_(cancel) {}

  Done append(std::uint64_t start, std::uint64_t end, std::optional<std::size_t> material,
              std::vector<SceneMesh>& batches, ByteBudget& budget);

 private:
  Outcome<Vec3f> point(std::uint32_t v) const {
    if (v >= mesh_.positions.size()) return std::unexpected(std::string("Invalid model triangle index"));
    return scene_point(mesh_.positions[v], origin_);
  }
  Outcome<std::optional<std::array<float, 2>>> uv(std::uint32_t v) const {
    // A mesh without UVs is valid and yields an empty optional; a UV array too short for the index
    // is an error.
    if (mesh_.uvs.empty()) return std::optional<std::array<float, 2>>{};
    if (v >= mesh_.uvs.size()) return std::unexpected(std::string("Invalid UV index"));
    const auto& t = mesh_.uvs[v];
    if (!std::isfinite(t[0]) || !std::isfinite(t[1])) return std::unexpected(std::string("Nonfinite source UV"));
    return std::optional<std::array<float, 2>>{t};
  }
  Outcome<Vec3f> normal(std::uint32_t v) const {
    if (v >= mesh_.normals.size()) return std::unexpected(std::string("Invalid normal index"));
    const auto& n = mesh_.normals[v];
    auto x = finite(n[0]);
    auto y = finite(n[2]);
    auto z = finite(n[1]);
    if (!x || !y || !z) return std::unexpected(std::string(kSpanError));
    // Turns source axes into scene axes: (1, 2, 3) becomes (1, 3, -2). placement in prepare.cpp
    // applies the same swap to instance transforms, and the two must stay in step.
    return Vec3f{*x, *y, -*z};
  }
  Done smooth(const std::array<std::uint32_t, 3>& tri, SceneGeometry& g);
  Done flat(const std::array<std::uint32_t, 3>& tri, SceneGeometry& g);

  const model::ModelMesh& mesh_;
  Vec3d origin_;
  const CancelCheck& cancel_;
  std::unordered_map<std::array<std::uint32_t, 8>, std::uint32_t, KeyHash<8>> smooth_table_;
  std::unordered_map<std::array<std::uint32_t, 4>, std::uint32_t, KeyHash<4>> flat_table_;
};

// Merges corners whose converted position, normal and UV match bit for bit, even when their source
// indices differ.
Done Builder::smooth(const std::array<std::uint32_t, 3>& tri, SceneGeometry& g) {
  for (const auto v : tri) {
    const auto p = point(v);
    if (!p) return std::unexpected(p.error());
    const auto n = normal(v);
    if (!n) return std::unexpected(n.error());
    const auto t = uv(v);
    if (!t) return std::unexpected(t.error());
    std::array<std::uint32_t, 8> key{bits((*p)[0]), bits((*p)[1]), bits((*p)[2]), bits((*n)[0]),
                                     bits((*n)[1]), bits((*n)[2]), 0, 0};
    // Slots 6 and 7 stay zero without UVs. That cannot clash with a real (0, 0), because a mesh
    // has UVs for its whole length or none.
    if (*t) key[6] = bits((**t)[0]), key[7] = bits((**t)[1]);
    const auto found = smooth_table_.find(key);
    if (found != smooth_table_.end()) {
      g.indices.push_back(found->second);
      continue;
    }
    const auto index = append_vertex(g, *p, *n, *t);
    if (!index) return std::unexpected(index.error());
    smooth_table_.emplace(key, *index);
    g.indices.push_back(*index);
  }
  return {};
}

// Derives one normal per triangle from the cross product of two edges, in scene axes. Corners
// (0,0,0), (1,0,0), (0,1,0) give (0,0,1), so counter-clockwise corners face the viewer.
Done Builder::flat(const std::array<std::uint32_t, 3>& tri, SceneGeometry& g) {
  std::array<Vec3f, 3> p{};
  for (int k = 0; k < 3; ++k) {
    const auto q = point(tri[k]);
    if (!q) return std::unexpected(q.error());
    p[k] = *q;
  }
  const double e1[3] = {double(p[1][0]) - p[0][0], double(p[1][1]) - p[0][1], double(p[1][2]) - p[0][2]};
  const double e2[3] = {double(p[2][0]) - p[0][0], double(p[2][1]) - p[0][1], double(p[2][2]) - p[0][2]};
  const double m[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double length = std::hypot(std::hypot(m[0], m[1]), m[2]);
  // A triangle without area has no direction and would divide by zero. It gets an upward normal
  // and is still emitted, which keeps triangle numbers in step with the source.
  Vec3f n{0, 1, 0};
  if (length != 0) n = {float(m[0] / length), float(m[1] / length), float(m[2] / length)};
  for (int k = 0; k < 3; ++k) {
    // The source index already fixes position and UV, so only the normal is added. Two triangles
    // of a flat quad with bitwise equal normals share two corners and store 4 vertices, not 6.
    const std::array<std::uint32_t, 4> key{tri[k], bits(n[0]), bits(n[1]), bits(n[2])};
    const auto found = flat_table_.find(key);
    if (found != flat_table_.end()) {
      g.indices.push_back(found->second);
      continue;
    }
    const auto t = uv(tri[k]);
    if (!t) return std::unexpected(t.error());
    const auto index = append_vertex(g, p[k], n, *t);
    if (!index) return std::unexpected(index.error());
    flat_table_.emplace(key, *index);
    g.indices.push_back(*index);
  }
  return {};
}

// Handles the half-open range from start to end; an empty range adds nothing.
Done Builder::append(std::uint64_t start, std::uint64_t end, std::optional<std::size_t> material,
                     std::vector<SceneMesh>& batches, ByteBudget& budget) {
  if (end < start || end > mesh_.triangles.size()) return std::unexpected(std::string("Invalid model triangle range"));
  const bool with_normals = !mesh_.normals.empty();
  for (std::uint64_t first = start, i = 0; first < end; first += kBatchTriangles, ++i) {
    const std::uint64_t count = std::min(end - first, kBatchTriangles);
    if (cancelled(cancel_)) return std::unexpected(std::string(kLoadingCanceled));
    if (batches.size() > kMaxBatches - 1) return std::unexpected(std::string(kBatchBudget));
    auto geometry = std::make_shared<SceneGeometry>();
    try {
      // Both triangle paths push exactly three indices per triangle, so after this reserve those
      // pushes do not reallocate.
      geometry->indices.reserve(3 * count);
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("memory allocation failed"));
    }
    // Vertex indices restart at zero with the new geometry; entries left from the previous batch
    // would point at the wrong vertices.
    smooth_table_.clear();
    flat_table_.clear();
    for (std::uint64_t j = 0; j < count; ++j) {
      if (j % 4096 == 0 && cancelled(cancel_)) return std::unexpected(std::string(kLoadingCanceled));
      const auto& tri = mesh_.triangles[first + j];
      auto done = with_normals ? smooth(tri, *geometry) : flat(tri, *geometry);
      if (!done) return done;
    }
    const auto bytes = geometry->bytes();
    if (!bytes) return std::unexpected(std::string(kAllocationOverflow));
    if (auto charged = budget.charge(*bytes); !charged) return charged;
    SceneMesh batch;
    batch.material = material;
    batch.geometry = std::move(geometry);
    batch.mesh_id = mesh_.mesh_id;
    batch.element_id = mesh_.element_id;
    batch.profile_id = mesh_.profile_id;
    // Source number of the batch's first triangle. pick_face adds the position within the batch to
    // it to name the face that was hit.
    batch.first_triangle = first;
    batches.push_back(std::move(batch));
  }
  return {};
}

}  // namespace

// Reaching the limit exactly is allowed, and a refused charge leaves total as it was. With limit
// 100 and total 60, 40 is accepted and 41 refused.
Done ByteBudget::charge(std::uint64_t bytes) {
  std::uint64_t next = 0;
  if (__builtin_add_overflow(total, bytes, &next) || next > limit) {
    return std::unexpected(fmt::format("Model exceeds the renderer geometry budget of {} bytes", limit));
  }
  total = next;
  return {};
}

Outcome<std::uint32_t> append_vertex(SceneGeometry& g, const Vec3f& position, const Vec3f& normal,
                                     const std::optional<std::array<float, 2>>& uv) {
  // Keeps the returned index within 32 bits.
  if (g.positions.size() >= std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("memory allocation failed"));
  }
  // Room is secured in the arrays before the first push, so a failed allocation cannot leave
  // positions, normals and UVs with different lengths.
  for (auto grown : {grow(g.positions), grow(g.normals)}) {
    if (!grown) return std::unexpected(grown.error());
  }
  if (uv) {
    if (auto grown = grow(g.uvs); !grown) return std::unexpected(grown.error());
  }
  const auto index = static_cast<std::uint32_t>(g.positions.size());
  g.positions.push_back(position);
  g.normals.push_back(normal);
  if (uv) g.uvs.push_back(*uv);
  return index;
}

// Ranges must ascend without overlap and stay inside the mesh. Triangles outside them become
// batches without a material: with 10 triangles and ranges 2 to 5 and 5 to 9, the calls cover 0-2
// (none), 2-5, an empty gap, 5-9 and 9-10 (none).
Done prepare_with_limit(const model::ModelMesh& mesh, const Vec3d& origin, std::vector<SceneMesh>& batches,
                        ByteBudget& budget, const CancelCheck& cancel) {
  Builder builder(mesh, origin, cancel);
  const std::uint64_t total = mesh.triangles.size();
  std::uint64_t end = 0;
  for (const auto& range : mesh.ranges) {
    std::uint64_t stop = 0;
    if (range.first < end || __builtin_add_overflow(range.first, range.count, &stop) || stop > total) {
      return std::unexpected(std::string(kRangeError));
    }
    if (auto d = builder.append(end, range.first, std::nullopt, batches, budget); !d) return d;
    if (auto d = builder.append(range.first, stop, static_cast<std::size_t>(range.material), batches, budget); !d) {
      return d;
    }
    end = stop;
  }
  return builder.append(end, total, std::nullopt, batches, budget);
}

}  // namespace vornet::view::normals
