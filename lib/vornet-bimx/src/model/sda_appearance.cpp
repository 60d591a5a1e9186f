/*
 * Attaches shading data to SDA meshes and links materials to textures. It unpacks normals and
 * texture coordinates, turns material ids into indices and checks that triangle ranges don't
 * overlap. Once geometry is in place, resident_materials picks the textures that are needed, and
 * bind_resident later connects those that were loaded. Ranges and texture links are positions in
 * the appearance lists, so reordering a list breaks them.
 */
#include <algorithm>
#include <cmath>

#include "vornet-base/half.hpp"
#include "vornet-bimx/model/sda.hpp"

namespace vornet::bimx::model::sda {

vm::ModelId model_id(const lib::data::Id& id) {
  vm::ModelId out;
  out.bytes = id.bytes;
  return out;
}

// Unsupported and resource limit keep their kind; everything else counts as malformed.
Issue placement_error(const lib::Error& e) {
  const IssueKind kind = e.kind == lib::ErrorKind::Unsupported     ? IssueKind::Unsupported
                         : e.kind == lib::ErrorKind::ResourceLimit ? IssueKind::ResourceLimit
                                                                   : IssueKind::Malformed;
  return error::make(kind, e.message);
}

namespace appearance {

// Needs mesh.triangles filled in and appearance.materials sorted by source_id. Bad normals or UVs
// are dropped with a note, but an unknown material or overlapping ranges fail the mesh.
Status attributes(vm::ModelMesh& mesh, const lib::data::Mesh& decoded, const lib::placement::Transform& transform,
                  vm::ModelAppearance& appearance) {
  const std::size_t v = decoded.attributes.size();
  if (v > 5'592'405) return error::fail(IssueKind::ResourceLimit, "Model attributes exceed budget");
  try {
    mesh.normals.reserve(v);
    mesh.uvs.reserve(v);
  } catch (const std::exception& e) {
    return error::fail(IssueKind::ResourceLimit, e.what());
  }
  // Maps a byte to -1 through 1: 0 gives -1, 255 gives 1 and 128 about 0.004.
  constexpr float kScale = 2.0F / 255.0F;
  bool normals = true;
  for (const auto& a : decoded.attributes) {
    if (normals) {
      const std::array<float, 3> n{a[0] * kScale - 1, a[1] * kScale - 1, a[2] * kScale - 1};
      // Bytes 128, 128, 255 give a squared length near 1 and pass; 128, 128, 128 give almost 0.
      // One failure stops normal decoding for the mesh, and the list is cleared after the loop.
      if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] >= 0.5F) {
        auto placed = transform.normal(n);
        if (!placed) return std::unexpected(placement_error(placed.error()));
        mesh.normals.push_back(*placed);
      } else {
        normals = false;
      }
    }
    // Half floats stored low byte first: bytes 00 and 3C form 0x3C00, which is 1.0.
    const float u = half_to_float(static_cast<std::uint16_t>(a[4] | a[5] << 8));
    const float w = half_to_float(static_cast<std::uint16_t>(a[6] | a[7] << 8));
    if (std::isfinite(u) && std::isfinite(w)) mesh.uvs.push_back({u, w});
  }
  if (!normals) {
    mesh.normals.clear();
    appearance.note("Unsupported packed normals; generated face-normal fallback");
  }
  // A pair that wasn't finite was skipped above, which shows here as a short count. All UVs are
  // then dropped, since those after the gap would belong to the wrong vertices.
  if (mesh.uvs.size() != decoded.positions.size()) {
    mesh.uvs.clear();
    appearance.note("Invalid UV attributes; surface color fallback");
  }
  for (const auto& r : decoded.ranges) {
    const vm::ModelId id = model_id(r.material);
    auto it = std::lower_bound(appearance.materials.begin(), appearance.materials.end(), id,
                               [](const vm::ModelMaterial& m, const vm::ModelId& x) { return m.source_id < x; });
    if (it == appearance.materials.end() || it->source_id != id)
      return error::fail(IssueKind::Malformed, "Missing material assignment");
    mesh.ranges.push_back({r.first, r.count, static_cast<std::uint64_t>(it - appearance.materials.begin())});
  }
  // Sorting lets one pass find both gaps and overlaps by tracking where the last range ended.
  // After a range covering 0 to 10, one starting at 12 leaves a gap and is noted, while one
  // starting at 8 overlaps and fails.
  std::sort(mesh.ranges.begin(), mesh.ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t end = 0;
  for (const auto& r : mesh.ranges) {
    if (r.first > end) appearance.note("Unassigned triangles use a neutral material fallback");
    if (r.first < end) return error::fail(IssueKind::Malformed, "Overlapping material triangle ranges");
    end = r.first + r.count;
  }
  if (end < mesh.triangles.size()) appearance.note("Unassigned triangles use a neutral material fallback");
  return {};
}

// Maps materials to the textures worth loading. A material counts as used only if a mesh with UVs
// has a non-empty range for it, as a texture can't be placed without UVs.
std::map<vm::ModelId, lib::data::Id> resident_materials(const std::vector<lib::data::Material>& materials,
                                                        const vm::ModelGeometry& geometry) {
  std::set<vm::ModelId> used;
  const auto& mats = geometry.appearance.materials;
  for (const auto& mesh : geometry.meshes) {
    if (mesh.uvs.empty()) continue;
    for (const auto& r : mesh.ranges)
      if (r.count != 0 && r.material < mats.size()) used.insert(mats[r.material].source_id);
  }
  std::map<vm::ModelId, lib::data::Id> out;
  for (const auto& m : materials) {
    const vm::ModelId id = model_id(m.id);
    if (used.contains(id) && m.flags[1] != 0 && !m.texture.zero()) out.emplace(id, m.texture);
  }
  return out;
}

void bind_resident(vm::ModelAppearance& appearance, const std::map<vm::ModelId, lib::data::Id>& map) {
  std::map<vm::ModelId, std::size_t> index;
  for (std::size_t i = 0; i < appearance.textures.size(); ++i) index[appearance.textures[i].source_id] = i;
  for (auto& m : appearance.materials) {
    // Cleared first, so a material whose texture wasn't loaded keeps no stale index and a repeated
    // call reflects the current list.
    m.texture.reset();
    auto it = map.find(m.source_id);
    if (it == map.end()) continue;
    auto t = index.find(model_id(it->second));
    if (t != index.end()) m.texture = t->second;
  }
}

}  // namespace appearance
}  // namespace vornet::bimx::model::sda
