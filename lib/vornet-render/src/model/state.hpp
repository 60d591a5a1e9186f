#pragma once
// The renderer's main-side state: surfaces (its entities), the upload, the
// appearance, the target and its shared flags.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "vornet-render/assets.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/fixed_memory.hpp"
#include "vornet-render/instance_memory.hpp"
#include "vornet-render/publisher.hpp"
#include "vornet-render/resident_images.hpp"
#include "drawing/drawing.hpp"
#include "atmosphere/atmosphere.hpp"
#include "effects/effects.hpp"
#include "lights/authored_light.hpp"
#include "sky/detail_state.hpp"
#include "environment/environment.hpp"
#include "temporal/history.hpp"
#include "reflection/reflection.hpp"
#include "section/material.hpp"

namespace vornet::render::model {

inline constexpr std::uint8_t kLayerModel = 1u << 2;
inline constexpr std::uint8_t kLayerReflection = 1u << 3;

// An immutable regional plan: groups of small meshes merged into one draw.
struct Plan {
  std::vector<std::size_t> sources;
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  std::shared_ptr<const std::vector<SceneMesh>> meshes;
  content::Reservation reservation;

  // The scene meshes of a range of `sources`, in order; indices outside the
  // mesh list are skipped and a range outside `sources` yields nothing.
  [[nodiscard]] std::vector<const SceneMesh*> sources_of(std::pair<std::size_t, std::size_t> range) const;
  // The meshes that live inside regional batches: every group of two or more, in group order.
  [[nodiscard]] std::vector<const SceneMesh*> merged_sources() const;
};

struct Surface {
  MeshId mesh = 0;
  MaterialId material = 0;      // the material drawn
  MaterialId own_material = 0;  // the surface's own, fixed at spawn; `material` starts equal to it
  std::array<float, 12> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  std::uint8_t layers = kLayerModel;
  bool shadow_caster = true;
  std::string name;
  std::optional<std::array<vornet::model::ModelId, 3>> source_ids;
  std::shared_ptr<const Plan> plan;  // regional batches
  std::pair<std::size_t, std::size_t> range{};
  bool companion = false;
  std::uint64_t parent = 0;
  std::uint32_t tag = 0;
  bool no_batching = false;
  bool no_frustum_culling = false;
  bool zone_draw = false;                                  // zone fills and outlines
  std::optional<vornet::model::ModelId> regional_highlight;  // a copy of a merged piece
  std::optional<std::uint64_t> section;  // its section material, when it draws with one
  bool cut_away = false;  // not drawn: wholly on the removed side of the cut, or hidden
  bool counted = false;   // drawn whole into the cut's winding count
  bool back_copy = false;  // draws the back of two-sided faces; never counted
  bool zone_fill = false;   // a zone element's fill (its outline is a zone draw too)
  bool reflective = false;  // shiny enough that hidden sky must dim its reflections
  std::optional<AtlasRegion> region;  // its texture's place in a shared atlas image
  bool pending = false;     // placed again at the next full section pass (Surfaces::mark_pending)
};

// A number no other surface set shares, renewed with each change of its
// members: whoever keeps a list of a set's surfaces (pointers into its map)
// sees from it that the list still holds them. A copy has surfaces of its
// own, so it takes a number of its own as well.
class SetStamp {
 public:
  SetStamp() : value_(take()) {}
  SetStamp(const SetStamp&) : value_(take()) {}
  SetStamp& operator=(const SetStamp&) {
    value_ = take();
    return *this;
  }
  ~SetStamp() = default;
  void renew() { value_ = take(); }
  [[nodiscard]] std::uint64_t value() const { return value_; }

 private:
  static std::uint64_t take() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  std::uint64_t value_;
};

struct Surfaces {
  // Surfaces come and go through `spawn` and `despawn` only, which renew
  // `stamp`; their fields may change in place.
  std::map<std::uint64_t, Surface> items;
  std::uint64_t next = 1;
  SetStamp stamp;
  // The surface set the optimization switches were last written to (the
  // next id and the count tell a spawn or a despawn since) and the switches
  // written: a frame that changes neither walks no surface.
  struct Switched {
    std::uint64_t next = 0;
    std::size_t count = 0;
    bool instancing = true, frustum_culling = true;
  };
  std::optional<Switched> switched;
  // Whether a surface may be waiting for the next full section pass (one
  // was spawned or marked so since that pass): a frame without one walks
  // no surface there.
  bool any_pending = false;
  void mark_pending(Surface& s) {
    s.pending = true;
    any_pending = true;
  }
  std::uint64_t spawn(Surface s) {
    if (s.own_material == 0) s.own_material = s.material;
    if (s.pending) any_pending = true;
    items.emplace(next, std::move(s));
    stamp.renew();
    return next++;
  }
  // Despawns the surface and its children.
  void despawn(std::uint64_t id) {
    items.erase(id);
    std::erase_if(items, [id](const auto& e) { return e.second.parent == id; });
    stamp.renew();
  }
  [[nodiscard]] std::uint64_t with_mesh() const { return items.size(); }
};

struct Appearance {
  std::vector<std::optional<ImageId>> images;
  std::vector<content::Reservation> image_memory;  // one admission per image
  std::vector<ResidentImage> resident;            // compressed images and their memory
  std::vector<std::pair<std::uint64_t, std::vector<ResidentImage>>> retiring_images;
  std::vector<std::pair<MaterialId, MaterialId>> materials;
  std::vector<std::optional<MaterialId>> blend_variants;
  std::optional<MaterialId> fallback;
  // Per model material: where its texture lies in a page it shares (or in
  // a page that is not exactly its own image); none when it draws plainly.
  std::vector<std::optional<AtlasRegion>> atlas_regions;
  std::uint32_t mip_skip = 0;
  bool keep_mips = true;
  std::uint8_t reduction = 0;
  bool mipmaps = true;
  std::uint64_t rebuild_next = 0;
  std::uint64_t image_revision = 0;
  bool materials_built = false;
};

struct Upload {
  std::optional<std::uint64_t> failed;
  std::vector<std::pair<std::uint64_t, content::Reservation>> retiring;
  std::vector<std::shared_ptr<UploadReceipt>> receipts;
  std::vector<std::pair<std::uint64_t, MeshId>> entities;
  Appearance appearance;
  std::map<const SceneGeometry*, MeshId> meshes;
  std::shared_ptr<const ModelScene> scene;
  std::uint64_t next = 0;
  std::uint64_t mesh_uploads = 0;
  std::uint64_t mesh_removals = 0;
  std::uint64_t regional_batches = 0;
  std::shared_ptr<const Plan> plan;
  // Zone materials (fill, line) per optional scene material, and one outline mesh per key.
  std::map<std::optional<std::uint32_t>, std::pair<MaterialId, MaterialId>> zone_materials;
  std::map<OutlineKey, MeshId> outlines;
  bool appearance_ready = false;
  std::uint8_t camera_layers = 0;  // the model camera's render layers

  [[nodiscard]] std::uint64_t total() const {
    if (plan) return plan->groups.size();
    return scene ? scene->mesh_count() : 0;
  }
  [[nodiscard]] bool complete() const { return next == total() && receipts.empty(); }
};

// Assets a resident frame depends on, stamped by the render side.
struct FrameReceipt {
  std::vector<ImageId> images;
  std::atomic<std::uint64_t> observed{0};
};

struct FrameKey {
  std::uint64_t generation = 0;
  const ModelScene* scene = nullptr;
  std::vector<std::uint8_t> hidden_groups;
  ModelCamera camera;
  std::uint32_t width = 0, height = 0;
  bool unlit = false;
  Optimizations optimizations;
  std::uint8_t texture_skip = 0;
  std::optional<TargetQuality> target;
  std::optional<ShadowQuality> shadow;
  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};

struct ModelTarget {
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> armed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<FrameReceipt> receipt;
  std::optional<FrameKey> last_key;
  // What the render side draws this frame (the camera's state).
  std::optional<TargetQuality> quality;
  bool active = false;
  std::array<float, 16> view{};
  std::array<float, 16> projection{};
  std::array<float, 3> eye{};
  std::array<float, 3> sun_direction{0, 0, 1};
  bool shadows = false;
  std::uint32_t shadow_resolution = 1;
  std::uint64_t shadow_cascades = 1;  // maps of `shadow_resolution` squared
  bool unlit = false;
  std::array<float, 3> background{};
  std::optional<TargetQuality> drawn_quality;  // the size the render side last made
  bool camera_latch = false;  // a still of the same view keeps the viewport frozen
  bool occlusion_culling = false;  // the camera culls occluded geometry on the GPU
};

// What the regional highlight has built so far.
struct HighlightSelection {
  std::vector<std::pair<std::uint64_t, MeshId>> copies;
  std::weak_ptr<const Plan> plan;
  bool has_plan = false;
  std::uint64_t cursor = 0;  // pieces processed; all bits set: finished or given up
  std::optional<vornet::model::ModelId> element;
};

// The element highlight look: which element is highlighted since when, and
// one tinted variant per (own material, regional copy) in use.
struct HighlightLook {
  bool active = false;
  vornet::model::ModelId element;
  std::optional<std::chrono::steady_clock::time_point> started;
  std::map<std::pair<MaterialId, bool>, MaterialId> variants;
  // The surface set (next id, count) last put back to its own materials
  // with nothing highlighted.
  std::optional<std::pair<std::uint64_t, std::size_t>> at_rest;
};

// Main-side resources bundled so systems can reach them in one place.
struct MainState {
  MeshAssets mesh_assets;
  ImageAssets image_assets;
  MaterialAssets material_assets;
  Surfaces surfaces;
  Upload upload;
  MeshMemory mesh_memory;
  UploadReceipts receipts;
  InstanceMemory instances;
  ModelPublication publication;
  FixedMemory fixed;
  ModelTarget target;
  std::unique_ptr<MeshPublisher> publisher;
  HighlightSelection highlight;
  HighlightLook highlight_look;
  std::uint64_t released_markers = 0;
  SectionMaterials sections;
  SectionState section;
  drawing::DrawingState drawing;
  reflection::Reflection reflection;
  environment::State environment;
  effects::State effects;
  atmosphere::State atmosphere;
  lights::AuthoredProbe authored_probe;
  sky::DetailState sky_detail;
  temporal::History temporal;
};

}  // namespace vornet::render::model
