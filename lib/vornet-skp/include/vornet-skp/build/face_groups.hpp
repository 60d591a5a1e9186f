#pragma once
// The faces of one definition partition as batches of equal appearance: shared
// vertices with texture coordinates and summed normals, triangles and face runs.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vornet-skp/build/appearance.hpp"
#include "vornet-skp/build/faces.hpp"
#include "vornet-skp/decoded/error.hpp"
#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/error.hpp"

namespace vornet_skp::prepare::faces {

using decoded::Id;
using Color = std::array<std::int32_t, 4>;

// The appearance of a face side; ordered field by field.
struct GroupKey {
  Color color{};
  bool double_sided = false;
  std::optional<std::size_t> texture;
  std::optional<std::uint32_t> roughness;  // bit pattern of the 32-bit real
  std::optional<std::uint32_t> metalness;
  friend auto operator<=>(const GroupKey&, const GroupKey&) = default;
};

struct VertexKey {
  Id vertex = 0;
  std::uint64_t s = 0;
  std::uint64_t t = 0;
  bool back = false;
  friend bool operator==(const VertexKey&, const VertexKey&) = default;
};

struct VertexKeyHash {
  std::size_t operator()(const VertexKey& k) const noexcept;
};

struct Group {
  std::vector<decoded::Point> positions;  // inches, as decoded
  std::vector<std::array<float, 2>> uvs;
  std::vector<decoded::Vector> normals;  // summed, not normalised
  std::vector<std::array<std::size_t, 3>> triangles;
  std::vector<vornet_skp::faces::FaceRun> face_runs;
  // The last vertex made for a key; earlier ones with the same key are
  // chained through `same_key` (kNoVertex ends the chain).
  std::unordered_map<VertexKey, std::size_t, VertexKeyHash> vertex_index;
  std::vector<std::size_t> same_key;
  std::vector<decoded::Vector> first_normals;  // the side normal each vertex was made for
};

inline constexpr std::size_t kNoVertex = static_cast<std::size_t>(-1);

// Whether faces with these side normals blend their shading at a shared
// vertex: only when they meet at less than 20 degrees, the angle up to which
// SketchUp softens edges by default. Faces meeting at a crease (the corner of
// a box) keep flat normals even where their texture coordinates coincide.
bool smooth_join(const decoded::Vector& a, const decoded::Vector& b);

struct TextureRegistry {
  std::vector<appearance::SceneTexture> textures;
  std::unordered_map<Id, std::optional<std::size_t>> by_material;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_content;

  // The texture a material shows, registered on first use.
  std::optional<std::size_t> for_material(const decoded::RawParsed& model, Id material);
};

using DefaultColors = std::pair<Color, Color>;  // front, back

struct PartitionContext {
  std::optional<Id> inherited_material;
  DefaultColors colors;
};

// What the scene build threads through every call: its cancellation check and
// the vertices still allowed.
struct SceneContext {
  Cancel cancel;
  std::uint64_t vertex_budget = 0;
  std::uint64_t placement_budget = 0;
  std::uint64_t placement_node_budget = 0;
};

const decoded::RawMaterial* find_material(const decoded::RawParsed& model, std::optional<Id> id);
std::vector<Id> loop_vertices(const std::vector<decoded::records::CoEdge>& loop, const decoded::GeometryBuilder& g);
DefaultColors default_colors(const decoded::RawParsed& model);

decoded::Result<std::map<GroupKey, Group>> build_local_face_groups(const decoded::RawParsed& model,
                                                                   const decoded::GeometryBuilder& geometry,
                                                                   const std::vector<const decoded::RawFace*>& faces,
                                                                   const PartitionContext& partition,
                                                                   TextureRegistry& registry, SceneContext& scene);

}  // namespace vornet_skp::prepare::faces
