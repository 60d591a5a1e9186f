#pragma once
// A prepared scene from the SketchUp reader's organized model: one scene mesh
// per placed instance and material run, geometry shared between placements of
// the same mesh, textures decoded to RGBA. Stands in for the model logic's
// scene preparation until that feeds the renderer.
#include <filesystem>

#include "vornet-render/receipts.hpp"
#include "vornet-render/scene.hpp"
#include "vornet-skp/build/geometry.hpp"

namespace vornet::render {

struct SkpSceneOptions {
  bool region_bounds = false;  // per-mesh bounds, so small parts merge into regional batches
};

Outcome<std::shared_ptr<const ModelScene>> scene_from_skp(const vornet_skp::geometry::SkpModel& model,
                                                          const SkpSceneOptions& options = {});
Outcome<std::shared_ptr<const ModelScene>> load_skp_scene(const std::filesystem::path& path,
                                                          const SkpSceneOptions& options = {});

}  // namespace vornet::render
