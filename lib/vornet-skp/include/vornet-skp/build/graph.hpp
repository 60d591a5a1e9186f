#pragma once
// The instanced scene: the placement tree with shared, triangulated meshes in
// metres, the scene materials and textures they use.
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vornet-skp/build/appearance.hpp"
#include "vornet-skp/build/axes.hpp"
#include "vornet-skp/build/faces.hpp"

namespace vornet_skp::prepare::graph {

using Id = std::int64_t;

enum class EntityKind : std::uint8_t { Face = 0, Instance = 1 };

// Which entity's visibility a node follows across scenes.
struct EntityVisibility {
  EntityKind kind = EntityKind::Face;
  Id entity_id = 0;
  bool hidden = false;
  friend auto operator<=>(const EntityVisibility&, const EntityVisibility&) = default;
};

// The faces of a definition drawn as a node of their own.
struct FacePartition {
  std::optional<std::pair<std::string, Id>> layer;  // never "Layer0"
  std::optional<EntityVisibility> visibility;
  friend auto operator<=>(const FacePartition&, const FacePartition&) = default;
};

struct MeshKey {
  std::optional<Id> definition;
  FacePartition partition;
  std::optional<Id> material;  // inherited from the nearest placing instance
  friend auto operator<=>(const MeshKey&, const MeshKey&) = default;
};

struct LocalPrimitive {
  std::vector<float> positions;  // metres, three per vertex
  std::vector<float> normals;    // unit, three per vertex
  std::vector<float> uvs;        // two per vertex
  std::vector<std::uint32_t> indices;
  std::vector<vornet_skp::faces::FaceRun> face_runs;
  std::size_t material = 0;
};

struct InstancedMeshResource {
  std::optional<Id> definition;
  std::string name;  // "mesh_" and its index
  std::string definition_name;
  std::string variant;
  std::vector<LocalPrimitive> primitives;
};

using TextMap = std::map<std::string, std::string>;

struct InstancedNode {
  std::optional<Id> definition;
  std::optional<EntityVisibility> visibility;
  std::string name;
  std::string definition_name;
  std::string layer;
  std::string guid;
  std::vector<InstancedNode> children;
  std::optional<std::string> material;
  std::optional<std::string> mesh;
  axes::Rows transform = axes::kIdentity;  // relative to the parent, metres
  TextMap dynamic_attributes;
  std::map<std::string, TextMap> dictionaries;
  bool is_partition = false;
  bool generated_name = false;
};

struct InstancedScene {
  InstancedNode root;
  std::vector<InstancedMeshResource> meshes;
  std::vector<appearance::SceneMaterial> materials;
  std::vector<appearance::SceneTexture> textures;
  bool has_loose_edges = false;
};

}  // namespace vornet_skp::prepare::graph
