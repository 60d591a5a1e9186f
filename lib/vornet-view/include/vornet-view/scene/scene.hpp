#pragma once
// The prepared model scene: batches of indexed triangles in 32-bit floats,
// placed by per-batch transforms in a Y-up frame centred on the model, with the
// model's shared appearance, zones, camera and the slots the reader and the
// drawing overlay fill later. Shared parts are immutable once shared.
//
// Frames: model coordinates are 64-bit, Z up. A model point (x, y, z) maps to
// the scene frame relative to an origin o as (x - o.x, z - o.z, o.y - y).
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vornet-base/cancel.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/texture/model_textures.hpp"
#include "vornet-model/appearance.hpp"
#include "vornet-model/environment.hpp"
#include "vornet-model/geometry.hpp"
#include "vornet-model/location.hpp"
#include "vornet-model/model_id.hpp"
#include "vornet-model/visibility.hpp"
#include "vornet-view/scene/camera.hpp"

namespace vornet::view {

using model::ModelId;
using Vec3d = std::array<double, 3>;
using Plane = std::array<float, 4>;  // a, b, c, d with a x + b y + c z + d = 0

// Failures of scene work are readable sentences handed to the caller.
template <typename T>
using Outcome = std::expected<T, std::string>;
using Done = std::expected<void, std::string>;

inline constexpr std::string_view kSpanError = "Model coordinate/span exceeds the supported renderer range";
inline constexpr std::string_view kLoadingCanceled = "Model loading canceled";
inline constexpr std::string_view kNonfinitePosition = "Nonfinite source position";
inline constexpr std::string_view kAllocationOverflow = "Model geometry allocation overflow";
inline constexpr std::string_view kBatchBudget = "Model exceeds render batch budget";
inline constexpr std::string_view kMissingDefinition = "Missing shared definition";
inline constexpr std::string_view kRangeError = "Invalid material triangle range";

inline constexpr std::uint64_t kBatchTriangles = 43'690;
inline constexpr std::uint64_t kMaxBatches = 65'536;

// The value as f32 when it is finite and at most 1e12 in magnitude.
Outcome<float> finite(double value);
// Overflow-safe midpoint.
double midpoint(double a, double b);
// Midpoint of the bounds on every axis.
Vec3d centre(const model::Bounds& bounds);
// Midpoint of the smallest and largest coordinate of all positions, per axis
// (not a number on every axis for an empty list).
Outcome<Vec3d> origin(const std::vector<Vec3d>& positions);
// (p - o) in the scene frame, checked.
Outcome<Vec3f> scene_point(const Vec3d& p, const Vec3d& o);

struct SceneGeometry {
  std::vector<Vec3f> positions;
  std::vector<std::array<float, 2>> uvs;  // empty when the source has none
  std::vector<Vec3f> normals;
  std::vector<std::uint32_t> indices;  // three per triangle

  // Storage held, counted by capacity; nothing on overflow.
  [[nodiscard]] std::optional<std::uint64_t> bytes() const;
};

// 3 x 4 row-major: rows of three matrix entries and a translation.
using Transform = std::array<float, 12>;
inline constexpr Transform kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
Vec3f apply(const Transform& transform, const Vec3f& p);

using Triangle3 = std::array<Vec3f, 3>;

// One render batch.
struct SceneMesh {
  std::optional<std::size_t> material;
  std::shared_ptr<const SceneGeometry> geometry;
  ModelId mesh_id;
  ModelId element_id;
  ModelId profile_id;
  std::uint64_t first_triangle = 0;
  Transform transform = kIdentity;

  [[nodiscard]] std::uint64_t triangle_count() const;
  [[nodiscard]] std::optional<std::array<std::uint32_t, 3>> triangle_indices(std::uint64_t i) const;
  // The placed corners in the scene frame.
  [[nodiscard]] std::optional<Triangle3> triangle(std::uint64_t i) const;
};

struct SceneZones {
  std::set<ModelId> ids;
  // (mesh identity, profile identity) -> points pairing into segments.
  std::map<std::pair<ModelId, ModelId>, std::vector<Vec3f>> outlines;
  bool zones_only = false;
  bool visible_by_default = false;  // zone volumes drawn until the user chooses

  [[nodiscard]] bool contains(const ModelId& id) const { return ids.contains(id); }
  // Only the first batch of a zone mesh carries its outline.
  [[nodiscard]] const std::vector<Vec3f>* outline(const SceneMesh& batch) const;
};

struct SceneTags {
  std::vector<model::VisibilityGroup> groups;
  std::vector<std::uint32_t> batch_groups;  // one per batch, or empty when all are 0
  std::vector<std::string> names{};         // the model's tags (layers)
  // The tag that stands for elements without one ("Layer0"), when the model has it.
  std::optional<std::uint32_t> untagged{};
  // What the model publishes as hidden until the user chooses otherwise.
  std::set<std::uint32_t> published_hidden_tags{};
  model::HiddenEntities published_hidden{};

  // One flag per visibility group: hidden by a tag or by an element.
  [[nodiscard]] std::vector<bool> hidden_groups(const std::set<std::uint32_t>& hidden_tags,
                                                const model::HiddenEntities& hidden) const;
};

// A drawing's placement in the model: four corners and its plane n.p + d = 0.
struct WorldPlacement {
  std::array<Vec3d, 4> corners{};
  Vec3d normal{};
  double d = 0;
};

struct Choice {
  std::variant<WorldPlacement, std::string> placement;  // or why there is none
  std::string title;
  std::string name;
  std::uint64_t entry = 0;
  std::uint64_t drawing = 0;

  // A nearly horizontal drawing plane.
  [[nodiscard]] bool is_plan() const;
};

// A drawing's image with its mip levels, ready for the GPU.
struct OverlayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t format = 0;
  std::vector<std::vector<std::uint8_t>> levels;
};

struct Overlay {
  std::shared_ptr<const OverlayImage> image;
  std::size_t choice = 0;
  std::array<Vec3f, 4> corners{};
  Plane plane{};
  bool cut = false;
};

// Decoded textures: one optional alpha plane (a byte per texel, the source
// texture's size) per appearance texture.
struct ModelTextures {
  std::vector<std::optional<std::vector<std::uint8_t>>> alpha;
};

// A view saved with the model; the application applies it.
struct SavedView {
  std::string name;
  ModelCamera camera;
  std::optional<model::HomeCamera> home{};  // in model units
  enum class Section : std::uint8_t { Keep, Remove, Plane };
  Section section = Section::Keep;
  Vec3d section_normal{};  // world plane n.p + d = 0 for Section::Plane
  double section_d = 0;
  enum class Backdrop : std::uint8_t { Keep, None, Environment };
  Backdrop background = Backdrop::Keep;
  std::size_t environment = 0;  // for Backdrop::Environment
  std::vector<std::uint32_t> hidden_tags{};
  model::HiddenEntities hidden_change{};
  std::optional<model::LocalDateTime> shadow_time{};
};

struct SkyVisibility {
  std::vector<std::uint8_t> values;  // x fastest, then y, then z
  Vec3f origin{};
  float cell_size = 0;
  std::array<std::uint32_t, 3> dims{};
};

namespace drawing {
// The plane n.p + d = 0 in the scene frame centred on c.
Outcome<Plane> render_plane(const Vec3d& normal, double d, const Vec3d& c);
// A section plane must be finite with a non-zero normal.
Done validate_cut_plane(const Plane& plane);
}  // namespace drawing

struct ModelScene {
  model::ProjectLocation location;
  model::Environment environment;
  std::vector<Choice> choices;
  std::optional<std::string> home_note;
  ModelCamera camera;
  std::optional<Overlay> overlay;
  std::shared_ptr<const SceneZones> zones;
  std::shared_ptr<const std::map<ModelId, model::GlazingHost>> glazing_hosts;
  std::shared_ptr<const std::vector<SavedView>> saved_views;
  std::shared_ptr<const SceneTags> tags;
  std::shared_ptr<const model::ModelAppearance> appearance;
  std::shared_ptr<const std::vector<SceneMesh>> meshes;
  std::shared_ptr<const ModelTextures> textures;
  // The appearance's textures as the content layer prepared them for the GPU
  // (absent for a scene built without them).
  std::shared_ptr<const content::textures::ModelTextures> gpu_textures;
  std::shared_ptr<const content::Reservation> aux_reservation;
  std::shared_ptr<const content::Reservation> reservation;
  std::shared_ptr<const std::vector<model::Bounds>> batch_bounds;
  std::shared_ptr<const ModelScene> base;
  std::shared_ptr<const SkyVisibility> sky_visibility;
  std::uint64_t model_index = 0;
  model::Bounds model_bounds;
  std::optional<Plane> section;
  float scale = 0.01f;

  // The overlay's plane when it cuts, else the section plane.
  [[nodiscard]] std::optional<Plane> cut_plane() const;
  // Shares every shared part, copies the plain values.
  [[nodiscard]] ModelScene clone() const { return *this; }
  // The world plane in the scene frame centred on the model, or none.
  [[nodiscard]] std::optional<Plane> render_plane(const Vec3d& normal, double d) const;

  [[nodiscard]] const std::vector<SceneMesh>& batches() const;
  [[nodiscard]] bool is_zone(const ModelId& id) const { return zones && zones->contains(id); }
  // The visibility group of a batch (0 when the list is shorter).
  [[nodiscard]] std::uint32_t group_of(std::size_t batch) const;
  [[nodiscard]] const model::ModelMaterial* material_of(const SceneMesh& batch) const;
};

}  // namespace vornet::view
