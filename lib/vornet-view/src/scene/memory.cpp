/*
 * Estimates the memory needed to convert model geometry into a scene and the memory a finished
 * scene holds, and computes a bounding box for each batch. The conversion estimate builds on a
 * batch count that also validates the mesh ranges, and both estimates share the appearance count.
 * Sums go through a checked accumulator, so an overflow becomes an error and not a small, wrong
 * total.
 */
#include "vornet-view/scene/memory.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vornet::view::memory {

namespace {
// Rounds up by testing the remainder, which cannot wrap as adding to the count before dividing
// could.
std::uint64_t chunks(std::uint64_t triangles) { return triangles / kBatchTriangles + (triangles % kBatchTriangles != 0); }
}  // namespace

// Ranges must be ascending, disjoint and inside the mesh; triangles in the gaps need batches too.
// With 100 triangles, ranges 10 to 30 and 50 to 100, and chunks of at least 50, the count is 1 + 1
// + 1 + 1 + 0 = 4.
Outcome<std::uint64_t> batch_count(const model::ModelMesh& mesh) {
  const std::uint64_t total = mesh.triangles.size();
  std::uint64_t end = 0;
  std::uint64_t count = 0;
  for (const auto& range : mesh.ranges) {
    std::uint64_t stop = 0;
    if (range.first < end || __builtin_add_overflow(range.first, range.count, &stop) || stop > total) {
      return std::unexpected(std::string(kRangeError));
    }
    count += chunks(range.first - end) + chunks(range.count);
    end = stop;
  }
  return count + chunks(total - end);
}

// Capacities are counted, not sizes, because unused reserved space is held as well.
Outcome<std::uint64_t> appearance_bytes(const model::ModelAppearance& appearance) {
  Checked sum;
  sum.add(88, appearance.materials.capacity()).add(88).add(56, appearance.textures.capacity());
  sum.add(24, appearance.notes.capacity());
  for (const auto& note : appearance.notes) sum.add(note.capacity());
  return sum.result();
}

Outcome<std::uint64_t> conversion_peak(const model::ModelGeometry& geometry) {
  Checked sigma;
  std::uint64_t batches = 0;
  std::uint64_t largest = 0;
  std::vector<std::uint64_t> per_mesh;
  per_mesh.reserve(geometry.meshes.size());
  for (const auto& mesh : geometry.meshes) {
    const auto b = batch_count(mesh);
    if (!b) return std::unexpected(b.error());
    per_mesh.push_back(*b);
    batches += *b;  // bounded by the triangle count, cannot wrap
    const std::uint64_t t = mesh.triangles.size();
    const std::uint64_t three_t = 3 * t;
    std::uint64_t v = three_t;
    if (!mesh.normals.empty()) {
      std::uint64_t shared = 0;
      // Three vertices per triangle is the upper bound. With normals present, a batch is charged
      // at most one vertex per position: 100 triangles over 60 positions in one batch give 60, not
      // 300. If the product overflows, the bound of 300 stands.
      if (!__builtin_mul_overflow(*b, std::uint64_t{mesh.positions.size()}, &shared)) v = std::min(three_t, shared);
    }
    sigma.add(128, *b).add(64, v).add(12, t);
    largest = std::max(largest, std::min<std::uint64_t>(t, kBatchTriangles));
  }
  const bool mirrored = std::any_of(geometry.instances.begin(), geometry.instances.end(),
                                    [](const model::ModelInstance& i) { return i.mirrored; });
  // A single mirrored instance doubles the geometry share for all meshes, which keeps the estimate
  // on the high side.
  const std::uint64_t m = mirrored ? 2 : 1;
  std::uint64_t instanced = 0;
  if (!geometry.instances.empty()) {
    for (const auto& instance : geometry.instances) {
      if (instance.mesh >= per_mesh.size()) return std::unexpected(std::string(kMissingDefinition));
      instanced += per_mesh[instance.mesh];
      // Testing after each addition stops the loop early and keeps the sum from wrapping.
      if (instanced > kMaxBatches) return std::unexpected(std::string(kBatchBudget));
    }
  } else {
    if (batches > kMaxBatches) return std::unexpected(std::string(kBatchBudget));
    // Without instances, each mesh counts once.
    instanced = batches;
  }
  if (!sigma.ok()) return std::unexpected(std::string(kAllocationOverflow));
  const auto appearance = appearance_bytes(geometry.appearance);
  if (!appearance) return appearance;
  Checked peak;
  peak.add(m, sigma.value());
  std::uint64_t mb = 0;
  // This term has three factors, so the product is checked here before it enters the sum.
  if (__builtin_mul_overflow(640 * m, batches, &mb)) return std::unexpected(std::string(kAllocationOverflow));
  peak.add(mb).add(560, instanced).add(512, geometry.meshes.size()).add(512, largest).add(*appearance).add(4096);
  return peak.result();
}

Outcome<std::uint64_t> retained_bytes(const ModelScene& scene) {
  Checked head;
  if (scene.zones) {
    for (const auto& [key, points] : scene.zones->outlines) head.add(12, points.capacity()).add(128);
    head.add(64, scene.zones->ids.size());
  }
  head.add(624);
  if (scene.glazing_hosts) head.add(64, scene.glazing_hosts->size());
  // This part is checked alone so that its overflow gets a message of its own.
  if (!head.ok()) return std::unexpected(std::string("internal error: scene byte count overflow"));
  Checked sum(head.value());
  if (scene.meshes) {
    sum.add(128, scene.meshes->capacity());
    std::set<const SceneGeometry*> seen;
    for (const auto& batch : *scene.meshes) {
      // Batches may share one geometry, so it is counted by address once: ten batches over the
      // same geometry add its bytes a single time.
      if (!batch.geometry || !seen.insert(batch.geometry.get()).second) continue;
      const auto bytes = batch.geometry->bytes();
      if (!bytes) return std::unexpected(std::string(kAllocationOverflow));
      sum.add(*bytes).add(112);
    }
  }
  if (scene.batch_bounds) sum.add(48, scene.batch_bounds->capacity()).add(64);
  if (scene.appearance) {
    const auto appearance = appearance_bytes(*scene.appearance);
    if (!appearance) return appearance;
    sum.add(*appearance);
  }
  if (scene.home_note) sum.add(scene.home_note->capacity());
  return sum.result();
}

// Boxes come out in batch order, one for each batch, so the same index serves both lists. The
// reservation up front is where running out of memory is turned into an error.
Outcome<std::vector<model::Bounds>> query_bounds(const std::vector<SceneMesh>& batches, const CancelCheck& cancel) {
  std::vector<model::Bounds> out;
  try {
    out.reserve(batches.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("memory allocation failed"));
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  for (const auto& batch : batches) {
    if (cancelled(cancel)) return std::unexpected(std::string("Model preparation canceled"));
    // The box starts inverted, so the first point sets both ends. A batch without points keeps min
    // at infinity and max at minus infinity, which readers must expect.
    model::Bounds box{{inf, inf, inf}, {-inf, -inf, -inf}};
    if (batch.geometry) {
      for (const auto& p : batch.geometry->positions) {
        const Vec3f q = apply(batch.transform, p);
        for (int k = 0; k < 3; ++k) {
          // fmin and fmax ignore a NaN operand, so a NaN coordinate leaves the box unchanged.
          box.min[k] = std::fmin(box.min[k], static_cast<double>(q[k]));
          box.max[k] = std::fmax(box.max[k], static_cast<double>(q[k]));
        }
      }
    }
    out.push_back(box);
  }
  return out;
}

}  // namespace vornet::view::memory
