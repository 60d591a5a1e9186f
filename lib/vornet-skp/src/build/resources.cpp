/*
 * Builds the mesh, material and texture tables of an instanced scene from parsed definitions. A
 * mesh request first splits the definition's faces into partitions by visibility and layer, then
 * turns one partition into triangle groups, one per material, and stores them under a generated
 * name. Partitions and meshes are memoised, so placing the same combination again only spends
 * placement budget. Materials are shared between meshes through one index, and finish hands all
 * the tables over at the end.
 */
#include "vornet-skp/build/resources.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "vornet-skp/build/metadata.hpp"

namespace vornet_skp::prepare::resources {

namespace {

using metadata::build_error;

std::unexpected<SkpParseError> decoded_failure(decoded::ErrorKind kind, std::string message) {
  return std::unexpected(build_error(decoded::Error{kind, std::move(message)}));
}

std::string optional_text(std::optional<Id> v) { return v ? fmt::format("Some({})", *v) : "None"; }

}  // namespace

// Merges all pages into one filter: an id hidden on a single contributing page is enough to be
// listed, and each flag is set once some page asks for it. A page with neither flag adds nothing,
// even if it lists ids.
HiddenFilter HiddenFilter::from_pages(const std::vector<decoded::RawPage>& pages) {
  HiddenFilter filter;
  for (const auto& page : pages) {
    if (!page.hide_entities_first && !page.hide_entities_second) continue;
    filter.hidden_ids.insert(page.hidden_entity_ids.begin(), page.hidden_entity_ids.end());
    filter.tracks_faces = filter.tracks_faces || page.hide_entities_first;
    filter.tracks_instances = filter.tracks_instances || page.hide_entities_second;
  }
  return filter;
}

// Without an id the definition is the top level, whose own name is ignored in favour of a fixed
// label.
std::string definition_name(const decoded::RawDefinition& definition, std::optional<Id> id) {
  return id ? definition.name : std::string("ROOT_MODEL");
}

// Definition 7 without a material gives "Some(7):None".
std::string describe_variant(std::optional<Id> definition, std::optional<Id> material) {
  return optional_text(definition) + ":" + optional_text(material);
}

std::array<double, 3> unit_normal(const std::array<double, 3>& v) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The negated comparison also catches a NaN length, which "l < 1e-6" would let through. Such
  // vectors and near-zero ones become +Z instead of being divided.
  if (!(l >= 1e-6)) return {0, 0, 1};
  return {v[0] / l, v[1] / l, v[2] / l};
}

SceneResources::SceneResources(const decoded::RawParsed& model, HiddenFilter filter, faces::SceneContext context)
    : model_(model), filter_(std::move(filter)), context_(std::move(context)), colors_(faces::default_colors(model)) {}

// Groups the faces once per id and returns a pointer into the memo. A cancelled run stores
// nothing, so a later call starts again from the first face.
ParseResult<const PartitionMap*> SceneResources::partitions(const decoded::RawDefinition& definition,
                                                            std::optional<Id> id) {
  if (const auto memo = partition_memo_.find(id); memo != partition_memo_.end()) return &memo->second;
  PartitionMap map;
  for (const auto& [face_id, face] : definition.geometry.faces) {
    if (cancelled(context_.cancel)) return decoded_failure(decoded::ErrorKind::Cancelled, std::string(kReadingCancelled));
    FacePartition partition;
    const graph::EntityVisibility visibility{graph::EntityKind::Face, face_id, face.hidden};
    // Visibility carries the face id, so a face listed on a page, or a hidden top-level face, gets
    // a partition to itself and can be switched alone. Other hidden faces are dropped, including
    // unlisted ones inside a definition.
    if (filter_.tracks_faces && filter_.hidden_ids.contains(face_id)) {
      partition.visibility = visibility;
    } else if (filter_.tracks_faces && !id && face.hidden) {
      partition.visibility = visibility;
    } else if (face.hidden) {
      continue;
    }
    // The range test comes before the cast, so a layer number too large for Id cannot turn into
    // another layer's id. Faces on "Layer0" or on an unknown layer get no layer in their key.
    if (face.layer && *face.layer <= static_cast<std::uint64_t>(std::numeric_limits<Id>::max())) {
      const Id layer_id = static_cast<Id>(*face.layer);
      const auto name = model_.layer_ids.find(layer_id);
      if (name != model_.layer_ids.end() && name->second != "Layer0") partition.layer = {name->second, layer_id};
    }
    // Only the address is kept, so the memo depends on the definition's geometry staying in place
    // and unchanged.
    map[partition].push_back(&face);
  }
  return &partition_memo_.emplace(id, std::move(map)).first->second;
}

// Charges one placement each time a mesh is used, new or memoised. With a budget of 2, the third
// placement fails with ResourceLimit.
ParseResult<std::optional<std::string>> SceneResources::placed_mesh(std::size_t index) {
  if (index >= meshes_.size()) return std::optional<std::string>{};
  if (context_.placement_budget == 0) {
    return decoded_failure(decoded::ErrorKind::ResourceLimit, "SketchUp model exceeds the placement budget");
  }
  --context_.placement_budget;
  return std::optional<std::string>{meshes_[index].name};
}

// An empty optional means there is nothing to draw, while an error means the build has to stop.
// The empty outcome is memoised as well, so it is neither rebuilt nor charged as a placement.
ParseResult<std::optional<std::string>> SceneResources::mesh(const decoded::RawDefinition& definition,
                                                             std::optional<Id> id, std::optional<Id> material,
                                                             const FacePartition& partition) {
  graph::MeshKey key{id, partition, material};
  if (const auto memo = mesh_memo_.find(key); memo != mesh_memo_.end()) {
    if (!memo->second) return std::optional<std::string>{};
    return placed_mesh(*memo->second);
  }
  auto map = partitions(definition, id);
  if (!map) return std::unexpected(std::move(map.error()));
  const auto faces = (*map)->find(partition);
  if (faces == (*map)->end()) {
    mesh_memo_.emplace(std::move(key), std::nullopt);
    return std::optional<std::string>{};
  }
  // The inherited material takes part in the grouping, which is why it belongs to the memo key:
  // the same faces under another material can give a different mesh.
  auto groups = faces::build_local_face_groups(model_, definition.geometry, faces->second,
                                               faces::PartitionContext{material, colors_}, registry_, context_);
  if (!groups) return std::unexpected(build_error(std::move(groups.error())));
  std::vector<graph::LocalPrimitive> primitives;
  for (auto& [group_key, group] : *groups) {
    if (group.triangles.empty()) continue;
    // Equal group keys share one slot across all meshes. Materials are only ever appended here, so
    // an index given to an earlier primitive stays valid.
    auto slot = material_index_.find(group_key);
    if (slot == material_index_.end()) {
      appearance::SceneMaterial scene_material;
      scene_material.texture = group_key.texture;
      // A channel of 51 becomes 0.2 and 255 becomes 1.0.
      for (std::size_t k = 0; k < 4; ++k) scene_material.rgba[k] = static_cast<double>(group_key.color[k]) / 255.0;
      // The key holds these two values as bit patterns, and bit_cast restores the exact float
      // where a numeric cast would change it.
      if (group_key.roughness) scene_material.roughness = std::bit_cast<float>(*group_key.roughness);
      if (group_key.metalness) scene_material.metalness = std::bit_cast<float>(*group_key.metalness);
      scene_material.double_sided = group_key.double_sided;
      materials_.push_back(scene_material);
      slot = material_index_.emplace(group_key, materials_.size() - 1).first;
    }
    graph::LocalPrimitive primitive;
    primitive.indices.reserve(group.triangles.size() * 3);
    for (const auto& triangle : group.triangles) {
      for (const std::size_t index : triangle) {
        // Primitives store 32-bit indices, so one that does not fit ends the build; narrowing it
        // would point at a different vertex.
        if (index > std::numeric_limits<std::uint32_t>::max()) {
          return std::unexpected(metadata::scene_error("Mesh index exceeds the scene limit"));
        }
        primitive.indices.push_back(static_cast<std::uint32_t>(index));
      }
    }
    primitive.positions.reserve(group.positions.size() * 3);
    for (const auto& p : group.positions) {
      for (const double c : p) primitive.positions.push_back(static_cast<float>(c * kMetresPerInch));
    }
    primitive.normals.reserve(group.normals.size() * 3);
    for (const auto& n : group.normals) {
      for (const double c : unit_normal(n)) primitive.normals.push_back(static_cast<float>(c));
    }
    primitive.uvs.reserve(group.uvs.size() * 2);
    for (const auto& uv : group.uvs) primitive.uvs.insert(primitive.uvs.end(), {uv[0], uv[1]});
    primitive.face_runs = std::move(group.face_runs);
    primitive.material = slot->second;
    primitives.push_back(std::move(primitive));
  }
  if (primitives.empty()) {
    mesh_memo_.emplace(std::move(key), std::nullopt);
    return std::optional<std::string>{};
  }
  // Taken before push_back, so it is the position of the new mesh: with two meshes stored, the
  // next is "mesh_2".
  const std::size_t index = meshes_.size();
  meshes_.push_back(graph::InstancedMeshResource{id, fmt::format("mesh_{}", index), definition_name(definition, id),
                                                 describe_variant(id, material), std::move(primitives)});
  mesh_memo_.emplace(std::move(key), index);
  return placed_mesh(index);
}

// One flag covers the whole scene, so the search ends for good at the first definition with loose
// edges. The id is recorded before its search, so each definition is searched at most once, even
// if that search fails.
ParseResult<void> SceneResources::note_loose_edges(const decoded::RawDefinition& definition, std::optional<Id> id) {
  if (has_loose_edges_) return {};
  if (!loose_edge_checked_.insert(id).second) return {};
  auto loose = curves::has_loose_edges(definition.geometry, context_.cancel);
  if (!loose) return std::unexpected(build_error(std::move(loose.error())));
  has_loose_edges_ = *loose;
  return {};
}

// The && makes the caller give up the object explicitly, since its tables are left moved-from.
graph::InstancedScene SceneResources::finish(graph::InstancedNode root) && {
  return graph::InstancedScene{std::move(root), std::move(meshes_), std::move(materials_),
                               std::move(registry_.textures), has_loose_edges_};
}

}  // namespace vornet_skp::prepare::resources
