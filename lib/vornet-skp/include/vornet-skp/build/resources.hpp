/*
 * Splits the faces of a definition into partitions, then builds one mesh for each combination of
 * definition, partition and inherited material that a placement asks for. Both steps are memoised,
 * so repeated placements of a component share their mesh instead of triangulating it again.
 * Failures come back as ParseResult, and finishing consumes the store and yields the scene around
 * the given root.
 */
#pragma once
// The store that turns definition faces into shared meshes on first demand,
// keyed by definition, face partition and inherited material, and counts
// placements against their budget.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vornet-skp/build/face_groups.hpp"
#include "vornet-skp/build/graph.hpp"
#include "vornet-skp/parse_error.hpp"

namespace vornet_skp::prepare::resources {

using graph::FacePartition;
using graph::Id;
using parse_error::ParseResult;

// Entities that some scene hides, collected once from the pages.
struct HiddenFilter {
  std::set<Id> hidden_ids;
  bool tracks_faces = false;
  bool tracks_instances = false;

  static HiddenFilter from_pages(const std::vector<decoded::RawPage>& pages);
};

using PartitionMap = std::map<FacePartition, std::vector<const decoded::RawFace*>>;

class SceneResources {
 public:
  // Keeps a reference to the model but owns the filter and context, so the model has to outlive
  // the store.
  SceneResources(const decoded::RawParsed& model, HiddenFilter filter, faces::SceneContext context);

  ParseResult<const PartitionMap*> partitions(const decoded::RawDefinition& definition, std::optional<Id> id);
  // The name is empty when there is nothing to draw, which fits the optional mesh of a node.
  ParseResult<std::optional<std::string>> mesh(const decoded::RawDefinition& definition, std::optional<Id> id,
                                                std::optional<Id> material, const FacePartition& partition);
  ParseResult<std::optional<std::string>> placed_mesh(std::size_t index);
  ParseResult<void> note_loose_edges(const decoded::RawDefinition& definition, std::optional<Id> id);
  graph::InstancedScene finish(graph::InstancedNode root) &&;

  [[nodiscard]] const HiddenFilter& filter() const { return filter_; }
  faces::SceneContext& context() { return context_; }
  [[nodiscard]] const decoded::RawParsed& model() const { return model_; }

 private:
  const decoded::RawParsed& model_;
  HiddenFilter filter_;
  faces::SceneContext context_;
  faces::TextureRegistry registry_;
  faces::DefaultColors colors_;
  std::vector<appearance::SceneMaterial> materials_;
  std::map<faces::GroupKey, std::size_t> material_index_;
  std::vector<graph::InstancedMeshResource> meshes_;
  // The lists borrow faces from the model. Map nodes do not move on insertion, so a pointer to an
  // entry survives later additions.
  std::map<std::optional<Id>, PartitionMap> partition_memo_;
  // Three states: no key means not built yet, an empty value means built without a mesh, and a
  // number selects the mesh.
  std::map<graph::MeshKey, std::optional<std::size_t>> mesh_memo_;
  std::set<std::optional<Id>> loose_edge_checked_;
  bool has_loose_edges_ = false;
};

std::string definition_name(const decoded::RawDefinition& definition, std::optional<Id> id);
std::string describe_variant(std::optional<Id> definition, std::optional<Id> material);
std::array<double, 3> unit_normal(const std::array<double, 3>& v);

// Exact by definition: 100 inches become 2.54 metres.
inline constexpr double kMetresPerInch = 0.0254;

}  // namespace vornet_skp::prepare::resources
