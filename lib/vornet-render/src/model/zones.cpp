/*
 * Makes the materials and outline meshes for zones, which are drawn as a translucent fill with a
 * solid line. upload_batch asks materials for the pair, publishes an outline with publish_outline,
 * and later places it with spawn_outline. The material pairs and outline keys live in Upload until
 * clear drops them.
 */
#include "zones.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "appearance.hpp"

namespace vornet::render::model::zones {

std::pair<MaterialId, MaterialId> materials(Upload& upload, const ModelScene& scene,
                                            std::optional<std::uint32_t> material, MaterialAssets& assets) {
  // Cached by scene material, with "no material" as a key of its own, so zones of one material
  // share a pair.
  if (auto it = upload.zone_materials.find(material); it != upload.zone_materials.end()) return it->second;
  // Grey is used when the material is absent or out of range.
  std::array<float, 3> rgb{0.7f, 0.7f, 0.7f};
  if (material && scene.appearance && *material < scene.appearance->materials.size()) {
    const auto& c = scene.appearance->materials[*material].rgba;
    rgb = {c[0], c[1], c[2]};
  }
  std::array<float, 3> linear{srgb_to_linear(rgb[0]), srgb_to_linear(rgb[1]), srgb_to_linear(rgb[2])};
  Material fill;
  fill.base_color = {linear[0], linear[1], linear[2], 0.25f};
  fill.alpha = AlphaMode::Blend;
  fill.double_sided = true;
  fill.unlit = true;
  Material line;
  line.base_color = {linear[0], linear[1], linear[2], 1.0f};
  line.unlit = true;
  std::pair<MaterialId, MaterialId> ids{assets.insert(fill), assets.insert(line)};
  upload.zone_materials.emplace(material, ids);
  return ids;
}

Outcome<MeshId> publish_outline(const OutlinePoints& points, MeshAssets& assets, MeshPublisher& publisher,
                                const std::shared_ptr<content::PreparationBudget>& budget) {
  if (points.size() >= (std::size_t{1} << 31)) return std::unexpected("Zone outline point count exceeds 2^31");
  // Checked before memory is reserved; a non-finite point would also spoil the bounds computed
  // below.
  for (const auto& p : points)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      return std::unexpected("Zone outline has a non-finite point");
  auto admission = publisher.reserve_layout(budget, 12, points.size(), 0);
  if (!admission) return std::unexpected(admission.error());
  MeshData mesh;
  mesh.primitive = gpu::Primitive::Lines;
  mesh.layout.stride = 12;
  mesh.layout.count = 1;
  mesh.layout.attributes[0] = {0, gpu::VertexFormat::Float3, 0};
  mesh.vertices.resize(points.size() * 12);
  // Copies the points as one block, which relies on each being three packed floats, 12 bytes.
  if (!points.empty()) std::memcpy(mesh.vertices.data(), points.data(), mesh.vertices.size());
  mesh.index_type = gpu::IndexType::None;
  mesh.count = static_cast<std::uint32_t>(points.size());
  mesh.min = {INFINITY, INFINITY, INFINITY};
  mesh.max = {-INFINITY, -INFINITY, -INFINITY};
  for (const auto& p : points)
    for (int k = 0; k < 3; ++k) {
      mesh.min[k] = std::min(mesh.min[k], p[k]);
      mesh.max[k] = std::max(mesh.max[k], p[k]);
    }
  return publisher.publish(std::move(*admission), std::move(mesh), assets);
}

std::pair<std::uint64_t, MeshId> spawn_outline(const SceneMesh& mesh, MaterialId line, MeshId outline,
                                               Surfaces& surfaces) {
  Surface s;
  s.name = "Zone outline";
  s.mesh = outline;
  s.material = line;
  s.transform = mesh.placement;
  s.layers = kLayerModel;
  s.shadow_caster = false;
  s.zone_draw = true;
  // Returned in the form Upload::entities stores, so clear_geometry removes the outline like other
  // surfaces.
  return {surfaces.spawn(std::move(s)), outline};
}

void clear(Upload& upload, MaterialAssets& assets) {
  for (auto [material, ids] : upload.zone_materials) {
    assets.remove(ids.first);
    assets.remove(ids.second);
  }
  upload.zone_materials.clear();
  // Forgets the keys only, so outlines can be published again; clear_geometry removes their meshes
  // through the entity list.
  upload.outlines.clear();
}

}  // namespace vornet::render::model::zones
