#pragma once
// The prepared model the renderer draws: the narrow input it needs of the
// model logic's prepared scene. Shared and never modified by the renderer;
// two scenes are told apart by the identity of the shared instance, and shared
// parts (mesh list, appearance, geometry) by the identity of theirs.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "vornet-model/appearance.hpp"
#include "vornet-model/environment.hpp"
#include "vornet-model/geometry.hpp"
#include "vornet-model/model_id.hpp"

namespace vornet::render {

struct SceneGeometry {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;  // none, or one per position
  std::vector<std::array<float, 3>> normals;
  std::vector<std::uint32_t> indices;     // empty: an unindexed triangle list
};

struct SceneMesh {
  std::optional<std::uint32_t> material;  // into the appearance's materials
  std::shared_ptr<const SceneGeometry> geometry;
  std::array<model::ModelId, 3> ids{};    // the second is the element
  std::uint32_t triangle = 0;             // 0 for the first piece of a source mesh
  // 3 x 4 row-major: rows (m00 m01 m02 tx), (m10 m11 m12 ty), (m20 m21 m22 tz).
  std::array<float, 12> placement{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // The reversed copy that draws the back of faces whose two sides differ.
  // Its windings would cancel its front's in a section cut's count, so it
  // adds none.
  bool back_copy = false;
};

struct Aabb {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
};

// A texture prepared in GPU-compressed form: its stored mip levels, top first,
// each level whole blocks. Kinds: 0 ASTC 4x4, 1 ETC2 RGBA8, 2 BC7, 3 BC1,
// 4 BC3, 5 ETC2 RGB8, 7 RGBA8 (all sRGB).
struct ResidentTexture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t levels = 0;
  std::vector<std::vector<std::uint8_t>> stored;
  std::uint8_t kind = 7;
  // How its texels are read: 1 red and blue stored exchanged, 2 stored alpha
  // ignored (read as opaque).
  std::uint32_t sampling = 0;
};

// Where one appearance texture lies: a rectangle of a page, in texels of the
// page's top level, and the mip levels the texture has there.
inline constexpr std::size_t kNoPage = SIZE_MAX;
struct ResidentPlacement {
  std::size_t page = kNoPage;  // kNoPage: the texture has no usable page
  std::array<std::uint32_t, 2> origin{};
  std::array<std::uint32_t, 2> size{};
  std::uint32_t levels = 0;
};

// Textures prepared in GPU form: pages (each published once as one image,
// some holding several textures) and, per appearance texture in its order,
// the page rectangle it lies in.
struct ResidentTexturePlan {
  std::vector<ResidentTexture> pages;
  std::vector<ResidentPlacement> entries;
};

// Sky visibility of the model as a grid of cubic cells, one byte per cell
// (0 sky hidden .. 255 fully visible), x fastest, then y, then z.
struct SkyVisibility {
  std::vector<std::uint8_t> values;
  std::array<float, 3> origin{};  // the first cell's lowest corner
  float cell_size = 0;
  std::array<std::uint32_t, 3> dims{};
};

// A drawing's image, GPU-compressed with every mip level. The content is the
// drawing itself; the texture is the content padded up to whole blocks (and
// whatever the encoder needs), so sampling stays inside the content.
struct OverlayImage {
  std::uint32_t content_width = 0;
  std::uint32_t content_height = 0;
  std::uint32_t texture_width = 0;
  std::uint32_t texture_height = 0;
  std::uint8_t kind = 2;  // 0 ASTC 4x4, 1 ETC2 RGBA8, 2 BC7 (all sRGB)
  std::vector<std::vector<std::uint8_t>> levels;  // top first, whole 4 x 4 blocks
};

// A drawing shown in the model: its image on four world corners (0 lower
// left, 1 lower right, 2 upper right, 3 upper left) in the plane n.p + d = 0.
struct DrawingOverlay {
  std::shared_ptr<const OverlayImage> image;
  std::array<std::array<float, 3>, 4> corners{};
  std::array<float, 4> plane{};
};

// Zone outlines are keyed by a mesh's first and third source identifiers.
using OutlineKey = std::pair<model::ModelId, model::ModelId>;
// A line list: every two consecutive points are one segment.
using OutlinePoints = std::vector<std::array<float, 3>>;

struct ModelScene {
  std::shared_ptr<const std::vector<SceneMesh>> meshes;
  std::shared_ptr<const model::ModelAppearance> appearance;
  std::shared_ptr<const std::vector<std::uint32_t>> tags;         // tag slot per mesh; 0 beyond
  std::shared_ptr<const std::vector<Aabb>> mesh_bounds;           // present for region-bounds scenes
  std::shared_ptr<const std::set<model::ModelId>> zones;          // zone elements
  std::shared_ptr<const std::map<OutlineKey, OutlinePoints>> zone_outlines;
  std::map<model::ModelId, model::GlazingHost> glazing;
  Aabb bounds;
  float scale = 1;
  std::uint64_t identity = 0;
  std::shared_ptr<const ModelScene> origin;  // the scene this one was derived from
  // Textures in GPU form, when the scene has them.
  std::shared_ptr<const ResidentTexturePlan> resident_textures;
  // The section cut (a, b, c, d): a point is kept where a.x + b.y + c.z + d >= 0.
  std::optional<std::array<float, 4>> cut_plane;
  std::shared_ptr<const SkyVisibility> sky_visibility;  // compared by identity
  std::optional<DrawingOverlay> overlay;
  // Panoramas of the project's environment, for authored skies and lighting.
  std::vector<std::shared_ptr<const model::EnvironmentImage>> environment_images;

  [[nodiscard]] std::size_t mesh_count() const { return meshes ? meshes->size() : 0; }
  [[nodiscard]] bool regional() const { return mesh_bounds != nullptr; }
  [[nodiscard]] bool is_zone(const model::ModelId& id) const { return zones && zones->contains(id); }
  [[nodiscard]] const OutlinePoints* outline(const SceneMesh& mesh) const {
    if (!zone_outlines) return nullptr;
    auto it = zone_outlines->find({mesh.ids[0], mesh.ids[2]});
    return it == zone_outlines->end() ? nullptr : &it->second;
  }
  [[nodiscard]] std::uint32_t tag(std::size_t mesh) const { return tags && mesh < tags->size() ? (*tags)[mesh] : 0; }
};

// The model camera: eye and target in scene units, vertical field of view in
// degrees, optional near and far distances.
struct ModelCamera {
  std::array<float, 3> eye{10, 10, 10};
  std::array<float, 3> target{0, 0, 0};
  std::optional<float> near_plane;
  std::optional<float> far_plane;
  float fov_degrees = 45;
  friend bool operator==(const ModelCamera&, const ModelCamera&) = default;

  struct Framing {
    std::array<float, 3> eye, target;
    float fov_radians, near_plane, far_plane;
  };
  // Scaled by the scene's scale factor.
  [[nodiscard]] Framing frame(float scale, float aspect) const;
  // A camera that looks at the whole of `bounds` from the south-east above.
  static ModelCamera looking_at(const Aabb& bounds);
};

// Checks a geometry before anything is reserved: no triangles, non-finite
// positions, indices out of range or counts beyond 32 bits are refused.
std::optional<std::string> check_geometry(const SceneGeometry& geometry);

}  // namespace vornet::render
