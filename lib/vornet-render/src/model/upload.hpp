#pragma once
// The model upload: transitions between scenes, bounded geometry batches under
// memory admission, receipts, and the acknowledgement of a presented scene.
#include "state.hpp"

namespace vornet::render::model {

struct MeshLayout {
  std::uint64_t stride = 0;
  std::uint64_t vertices = 0;
  std::uint64_t index_bytes = 0;
  bool u16 = true;
  bool compressed_normals = false;
  [[nodiscard]] Outcome<std::uint64_t> upload_bytes() const;
};
MeshLayout layout_of(const SceneGeometry& g);
// The GPU form of a geometry under its layout.
Outcome<MeshData> build_mesh(const SceneGeometry& g, const MeshLayout& layout);

// Admits and publishes one geometry under its layout.
Outcome<MeshId> publish_mesh(MainState& main, const std::shared_ptr<content::PreparationBudget>& budget,
                             const SceneGeometry& g, const MeshLayout& layout);
// The material of a non-zone surface: the scene material's pair entry by
// texture-coordinate presence, else the default material.
std::optional<MaterialId> surface_material(const Appearance& appearance, const SceneMesh& mesh);
// The atlas region of a mesh's material texture: only for a textured mesh
// whose material's texture lies in a page rectangle.
std::optional<AtlasRegion> surface_region(const Appearance& appearance, const SceneMesh& mesh);

// A regional plan of the scene, or none when nothing merges.
std::shared_ptr<const Plan> group_regions(const ModelScene& scene,
                                          const std::shared_ptr<content::PreparationBudget>& budget);

// One frame of the upload: the whole of the per-frame synchronisation.
// Failures of the requested generation go to the report once.
void sync_upload(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock);

// Forgets the current geometry; the first refusal is returned.
Outcome<void> clear_geometry(MainState& main);

// The upload of this scene is complete and its appearance ready.
bool assets_ready(const MainState& main, const ModelScene* scene, std::uint64_t generation);

}  // namespace vornet::render::model
