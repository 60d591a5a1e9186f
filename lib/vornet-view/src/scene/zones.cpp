/*
 * Prepares line outlines for the meshes that belong to zones. For each such mesh, prepare takes
 * the outline published with the source or, if there is none, lets contours derive one from the
 * triangles; both end as pairs of points relative to a chosen origin. Once the drawable batches
 * are known, retain_drawable narrows the zone ids to those that have one, and peak estimates the
 * memory for the work from counts alone.
 */
#include "vornet-view/scene/zones.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <map>

#include "vornet-view/scene/memory.hpp"

namespace vornet::view::zones {

namespace {

constexpr std::string_view kZoneCanceled = "Zone outline preparation canceled";
constexpr std::string_view kBadVertex = "Invalid Zone outline vertex";

using PointKey = std::array<std::uint64_t, 3>;
using EdgeKey = std::array<std::uint64_t, 6>;

// What is known of an edge so far: the normal of the first triangle that had it, and how later
// triangles compare with that one.
struct Adjacent {
  Vec3d normal{};
  bool crease = false;
  bool shared = false;
};

PointKey key_of(const Vec3d& p) {
  PointKey out{};
  for (int k = 0; k < 3; ++k) {
    // Adding 0.0 turns -0.0 into +0.0; the two compare equal but differ in bits, and would
    // otherwise give one point two keys.
    const double v = p[k] + 0.0;
    std::memcpy(&out[k], &v, sizeof v);
  }
  return out;
}

// The smaller key goes first, so an edge walked from a to b and one walked from b to a meet in the
// same map entry.
EdgeKey edge_of(const Vec3d& a, const Vec3d& b) {
  auto ka = key_of(a);
  auto kb = key_of(b);
  if (kb < ka) std::swap(ka, kb);
  return {ka[0], ka[1], ka[2], kb[0], kb[1], kb[2]};
}

Vec3d point_of(const std::uint64_t* k) {
  Vec3d p{};
  for (int i = 0; i < 3; ++i) std::memcpy(&p[i], &k[i], sizeof(double));
  return p;
}

// Keeps edges that belong to a single triangle or where the surface bends. Edges are matched by
// exact position, not vertex index, so triangles with their own copies of a corner still join. A
// flat square of two triangles loses its diagonal and yields four sides, that is eight points.
Outcome<std::vector<Vec3f>> contours(const model::ModelMesh& mesh, const Vec3d& o, const CancelCheck& cancel) {
  std::map<EdgeKey, Adjacent> edges;
  const auto& pos = mesh.positions;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    if (t % 1024 == 0 && cancelled(cancel)) return std::unexpected(std::string(kZoneCanceled));
    const auto& tri = mesh.triangles[t];
    for (const auto v : tri) {
      if (v >= pos.size()) return std::unexpected(std::string(kBadVertex));
    }
    const Vec3d& a = pos[tri[0]];
    const Vec3d& b = pos[tri[1]];
    const Vec3d& c = pos[tri[2]];
    const Vec3d e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3d e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3d m{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::hypot(std::hypot(m[0], m[1]), m[2]);
    // A triangle without area has no normal to compare, and dividing by its length would give NaN.
    if (length == 0 || !std::isfinite(length)) continue;
    const Vec3d n{m[0] / length, m[1] / length, m[2] / length};
    const std::array<std::pair<const Vec3d*, const Vec3d*>, 3> sides{{{&a, &b}, {&b, &c}, {&c, &a}}};
    for (const auto& [p, q] : sides) {
      auto [it, fresh] = edges.try_emplace(edge_of(*p, *q), Adjacent{n, false, false});
      if (fresh) continue;
      const auto& s = it->second.normal;
      // The absolute value ignores winding, so opposite normals count as flat. The limit 0.9999
      // lets about 0.8 degrees pass.
      if (std::fabs(s[0] * n[0] + s[1] * n[1] + s[2] * n[2]) < 0.9999) it->second.crease = true;
      it->second.shared = true;
    }
  }
  std::vector<Vec3f> out;
  for (const auto& [key, adjacent] : edges) {
    if (!adjacent.crease && adjacent.shared) continue;
    // The first three words of the key hold one end and the last three the other.
    for (const std::uint64_t* end : {key.data(), key.data() + 3}) {
      const auto p = render_point(point_of(end), o);
      if (!p) return std::unexpected(p.error());
      out.push_back(*p);
    }
  }
  return out;
}

}  // namespace

// With instances, only their element ids decide and the mesh's own id is ignored; one zone
// instance is enough to mark a shared mesh. Indices come back ascending and without repeats.
std::vector<std::size_t> zone_meshes(const model::ModelGeometry& geometry, const std::set<ModelId>& ids) {
  std::vector<bool> mark(geometry.meshes.size(), false);
  if (!geometry.instances.empty()) {
    for (const auto& instance : geometry.instances) {
      if (instance.mesh < mark.size() && ids.contains(instance.element_id)) mark[instance.mesh] = true;
    }
  } else {
    for (std::size_t i = 0; i < mark.size(); ++i) mark[i] = ids.contains(geometry.meshes[i].element_id);
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < mark.size(); ++i) {
    if (mark[i]) out.push_back(i);
  }
  return out;
}

Outcome<Vec3f> render_point(const Vec3d& point, const Vec3d& origin) { return scene_point(point, origin); }

Outcome<SceneZones> prepare(const model::ModelGeometry& geometry, const model::SourceZones& source,
                            const CancelCheck& cancel) {
  SceneZones zones;
  zones.ids = source.zones;
  if (zones.ids.empty()) return zones;
  const bool instanced = !geometry.instances.empty();
  const Vec3d scene_centre = centre(geometry.bounds);
  std::vector<bool> is_zone(geometry.meshes.size(), false);
  for (const auto i : zone_meshes(geometry, zones.ids)) is_zone[i] = true;
  for (std::size_t i = 0; i < geometry.meshes.size(); ++i) {
    if (cancelled(cancel)) return std::unexpected(std::string(kZoneCanceled));
    if (!is_zone[i]) continue;
    const auto& mesh = geometry.meshes[i];
    Vec3d o = scene_centre;
    // Instanced meshes get an origin from their own positions; otherwise all outlines share the
    // centre of the geometry's bounds.
    if (instanced) {
      const auto found = origin(mesh.positions);
      if (!found) return std::unexpected(found.error());
      o = *found;
    }
    std::vector<Vec3f> outline;
    // Published outlines are pairs of vertex indices into this mesh, so each index is checked
    // before use.
    if (const auto published = source.outlines.find(mesh.mesh_id); published != source.outlines.end()) {
      for (const auto& pair : published->second) {
        for (const auto v : pair) {
          if (v >= mesh.positions.size()) return std::unexpected(std::string(kBadVertex));
          const auto p = render_point(mesh.positions[v], o);
          if (!p) return std::unexpected(p.error());
          outline.push_back(*p);
        }
      }
    } else {
      auto derived = contours(mesh, o, cancel);
      if (!derived) return std::unexpected(derived.error());
      outline = std::move(*derived);
    }
    if (!outline.empty()) zones.outlines[{mesh.mesh_id, mesh.profile_id}] = std::move(outline);
  }
  return zones;
}

void retain_drawable(SceneZones& zones, const std::vector<SceneMesh>& batches) {
  std::set<ModelId> carried;
  for (const auto& batch : batches) {
    if (zones.ids.contains(batch.element_id)) carried.insert(batch.element_id);
  }
  zones.ids = std::move(carried);
  // The test for empty ids is needed because all_of is true for an empty list of batches.
  zones.zones_only = !zones.ids.empty() && std::all_of(batches.begin(), batches.end(), [&](const SceneMesh& b) {
    return zones.ids.contains(b.element_id);
  });
}

// Gives 0 without zones and nothing on overflow. One zone with one unpublished mesh of 12
// triangles counts 36 segments: 1728 + 6144 + 128 + 256 + 4096 = 12352.
std::optional<std::uint64_t> peak(const model::ModelGeometry& geometry, const std::set<ModelId>& ids,
                                  const std::map<ModelId, std::vector<std::array<std::uint32_t, 2>>>& outlines) {
  if (ids.empty()) return 0;
  memory::Checked segments;
  std::uint64_t largest = 0;
  const auto meshes = zone_meshes(geometry, ids);
  for (const auto i : meshes) {
    const auto& mesh = geometry.meshes[i];
    if (const auto published = outlines.find(mesh.mesh_id); published != outlines.end()) {
      segments.add(published->second.size());
    } else {
      segments.add(3, mesh.triangles.size());
      // The edge map lives only during one call of contours, so the largest mesh counts and not
      // the sum.
      largest = std::max<std::uint64_t>(largest, mesh.triangles.size());
    }
  }
  if (!segments.ok()) return std::nullopt;
  memory::Checked total;
  total.add(48, segments.value()).add(512, largest).add(128, meshes.size()).add(256, ids.size()).add(4096);
  if (!total.ok() || total.value() > std::numeric_limits<std::uint64_t>::max() - 4096) return std::nullopt;
  return total.value();
}

}  // namespace vornet::view::zones
