/*
 * Finds the planes in which a model's glass lies and picks the one to mirror for the current view.
 * collect samples glazing triangles in world space, groups them by rounded plane and stores both;
 * select then projects the stored triangles, sums their visible area per plane and returns the
 * winner turned towards the camera. The planes, triangles and scores share one plane index, which
 * stays valid until the next collect and serves as the `previous` argument of select.
 */
#include "reflection/planes.hpp"

#include <cmath>
#include <map>

namespace vornet::render::reflection {

// The opacity limit depends on the host: at 0.3 a pane passes under the 0.4 limit but not in a
// wall or ceiling, where the limit is 0.15. Fully transparent materials, zones and elements
// without a glazing entry are refused.
bool scene_glazing(const ModelScene& scene, const SceneMesh& mesh) {
  if (!mesh.material || !scene.appearance || *mesh.material >= scene.appearance->materials.size()) return false;
  if (scene.is_zone(mesh.ids[1])) return false;
  const auto& m = scene.appearance->materials[*mesh.material];
  auto host = scene.glazing.find(mesh.ids[1]);
  return host != scene.glazing.end() && !m.texture && m.rgba[3] > 0 &&
         m.rgba[3] <= (host->second == vornet::model::GlazingHost::WallOrCeiling ? 0.15f : 0.4f);
}

// Spreads the samples evenly by computing s * (total - 1) / k in two parts, which keeps the
// products small. For total = 65,536, k is 32,767, q is 2 and r is 1: sample 1 gives triangle 2,
// and the last sample, 32,767, gives 65,534 + 1 = 65,535, the last triangle.
std::uint64_t sampled_triangle(std::uint64_t s, std::uint64_t total) {
  if (total <= kMaxSampledTriangles) return s;
  constexpr std::uint64_t k = kMaxSampledTriangles - 1;
  std::uint64_t q = (total - 1) / k, r = (total - 1) % k;
  return s * q + s * r / k;
}

// The key is a grid cell: offsets 0.007 and 0.009 become 1.75 and 2.25, both round to 2, and so
// share a plane if their normals agree too.
std::array<float, 4> plane_key(const std::array<float, 4>& p) {
  std::array<float, 4> key{};
  for (std::size_t i = 0; i < 4; ++i) {
    float v = std::round(p[i] / 0.004f);  // halves away from zero
    key[i] = v == 0 ? 0.0f : v;           // no negative zero
  }
  return key;
}

// Both sides are divided by the same d, rounding up, so a nonzero side never becomes 0. A 1920 x
// 1080 view has d = 2 and gives 960 x 540; 2560 x 1440 has d = 3 and gives 854 x 480.
std::array<std::uint32_t, 2> target_size(std::uint32_t w, std::uint32_t h) {
  std::uint32_t d = std::max<std::uint32_t>(2, (std::max(w, h) + 1023) / 1024);
  return {(w + d - 1) / d, (h + d - 1) / d};
}

Planes Planes::collect(const ModelScene& scene) {
  Planes out;
  if (!scene.meshes) return out;
  struct Source {
    const SceneMesh* mesh;
    std::uint64_t first, count;
  };
  // Numbers the triangles of all glazing meshes in one run, so a sample index can be traced back
  // to its mesh through `first`.
  std::vector<Source> sources;
  std::uint64_t total = 0;
  for (const SceneMesh& m : *scene.meshes) {
    if (!scene_glazing(scene, m) || !m.geometry) continue;
    const auto& g = *m.geometry;
    std::uint64_t n = (g.indices.empty() ? g.positions.size() : g.indices.size()) / 3;
    sources.push_back({&m, total, n});
    total += n;
  }
  std::map<std::array<float, 4>, std::size_t> keys;
  // Sampled triangle numbers never decrease with s, so the cursor only moves forward; it also
  // steps over meshes with no triangles.
  std::size_t cursor = 0;
  std::uint64_t samples = std::min<std::uint64_t>(total, kMaxSampledTriangles);
  for (std::uint64_t s = 0; s < samples; ++s) {
    std::uint64_t t = sampled_triangle(s, total);
    while (cursor + 1 < sources.size() && t >= sources[cursor].first + sources[cursor].count) ++cursor;
    const Source& src = sources[cursor];
    const SceneMesh& m = *src.mesh;
    const auto& g = *m.geometry;
    std::uint64_t local = t - src.first;
    std::array<std::array<float, 3>, 3> v{};
    bool ok = true;
    for (std::size_t k = 0; k < 3; ++k) {
      std::uint64_t i = g.indices.empty() ? local * 3 + k : g.indices[local * 3 + k];
      if (i >= g.positions.size()) {
        ok = false;
        break;
      }
      const auto& p = g.positions[i];
      for (int r = 0; r < 3; ++r)
        v[k][static_cast<std::size_t>(r)] =
            m.placement[r * 4] * p[0] + m.placement[r * 4 + 1] * p[1] + m.placement[r * 4 + 2] * p[2] + m.placement[r * 4 + 3];
    }
    if (!ok) continue;
    std::array<float, 3> e1{v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    std::array<float, 3> e2{v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    std::array<float, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // A triangle without area has a zero normal, whose inverse length is infinite; the test below
    // drops it, along with NaN positions.
    float inverse_length = 1 / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!std::isfinite(inverse_length) || !(inverse_length > 0)) continue;
    for (float& c : n) c *= inverse_length;
    // Making the largest component positive gives both windings of a pane the same key. On a tie x
    // goes before y and y before z, so the choice is repeatable.
    std::size_t dominant = std::abs(n[0]) >= std::abs(n[1]) && std::abs(n[0]) >= std::abs(n[2]) ? 0
                           : std::abs(n[2]) > std::abs(n[1])                                   ? 2
                                                                                                : 1;
    if (n[dominant] < 0)
      for (float& c : n) c = -c;
    std::array<float, 4> plane{n[0], n[1], n[2], -(n[0] * v[0][0] + n[1] * v[0][1] + n[2] * v[0][2])};
    auto [it, fresh] = keys.try_emplace(plane_key(plane), out.planes.size());
    // The first triangle of a cell supplies the exact plane for all that follow in it.
    if (fresh) out.planes.push_back(plane);
    out.triangles.push_back({v, it->second});
  }
  out.scores.assign(out.planes.size(), 0);
  return out;
}

std::optional<std::pair<std::size_t, std::array<float, 4>>> Planes::select(const Mat4& m, const std::array<float, 3>& camera,
                                                                           std::optional<std::size_t> previous, float near_plane) {
  std::fill(scores.begin(), scores.end(), 0.0f);
  using V4 = std::array<float, 4>;
  for (const Triangle& t : triangles) {
    // Eight corners are enough: a triangle has three, and each of the five clips adds at most one
    // to a convex polygon.
    std::array<V4, 8> poly{}, next{};
    std::size_t count = 3;
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t r = 0; r < 4; ++r)
        poly[k][r] = m[r] * t.v[k][0] + m[4 + r] * t.v[k][1] + m[8 + r] * t.v[k][2] + m[12 + r];
    auto clip = [&](auto distance) {
      std::size_t out = 0;
      for (std::size_t i = 0; i < count && out < 8; ++i) {
        const V4& p = poly[i];
        const V4& q = poly[(i + 1) % count];
        float dp = distance(p), dq = distance(q);
        if (dp >= 0 && out < 8) next[out++] = p;
        if ((dp < 0) != (dq < 0) && out < 8) {
          // The signs differ here, so the divisor is not zero. Distances of 1 and -3 give f =
          // 0.25, a quarter of the way from p to q.
          float f = dp / (dp - dq);
          next[out++] = {p[0] + (q[0] - p[0]) * f, p[1] + (q[1] - p[1]) * f, p[2] + (q[2] - p[2]) * f, p[3] + (q[3] - p[3]) * f};
        }
      }
      poly = next;
      count = out;
    };
    // Beyond the eye only, and inside the four sides; no far plane.
    clip([&](const V4& p) { return p[3] - near_plane; });
    clip([](const V4& p) { return p[0] + p[3]; });
    clip([](const V4& p) { return -p[0] + p[3]; });
    clip([](const V4& p) { return p[1] + p[3]; });
    clip([](const V4& p) { return -p[1] + p[3]; });
    if (count < 3) continue;
    // Shoelace sum after the perspective divide, which gives twice the signed area; the whole view
    // measures 4. The sign depends on winding and is dropped below.
    float area = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const V4& a = poly[i];
      const V4& b = poly[(i + 1) % count];
      area += (a[0] * b[1] - b[0] * a[1]) / (a[3] * b[3]);
    }
    if (t.plane < scores.size()) scores[t.plane] += std::abs(area) * 0.5f;
  }
  std::optional<std::size_t> best;
  float best_score = 0;
  for (std::size_t i = 0; i < std::min(planes.size(), scores.size()); ++i) {
    const auto& p = planes[i];
    float distance = p[0] * camera[0] + p[1] * camera[1] + p[2] * camera[2] + p[3];
    // Written as negated comparisons so that NaN is refused too. A camera within 0.004 of the
    // plane would nearly coincide with its own mirror image.
    if (!(scores[i] > 0.0001f) || !(std::abs(distance) > 0.004f)) continue;
    // A previous plane at 0.5 counts as 0.6, so a rival at 0.55 does not displace it but one at
    // 0.65 does.
    float score = previous == i ? scores[i] * 1.2f : scores[i];
    if (!best || score >= best_score) {
      best = i;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  auto plane = planes[*best];
  float distance = plane[0] * camera[0] + plane[1] * camera[1] + plane[2] * camera[2] + plane[3];
  // Only the returned copy is flipped; the stored plane keeps the orientation its key was built
  // from.
  if (distance < 0)
    for (float& c : plane) c = -c;
  return std::pair{*best, plane};
}

}  // namespace vornet::render::reflection
