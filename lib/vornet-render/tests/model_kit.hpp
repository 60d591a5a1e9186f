#pragma once
// Helpers shared by the model logic tests: ids, editable scenes, the null
// device, merged scenes and the regional highlight's copies.
#include "harness.hpp"
#include "model/access.hpp"
#include "model/highlight.hpp"
#include "scene_kit.hpp"

namespace vornet::render::test {

using Surface = model::Surface;

inline std::shared_ptr<gpu::Device> null_device() {
  gpu::Caps caps;
  caps.max_texture_2d = 8192;
  caps.max_samples = 4;
  return std::shared_ptr<gpu::Device>(gpu::create_null_device(caps, {}));
}

inline vornet::model::ModelId id(std::uint8_t a, std::uint8_t b = 0) {
  vornet::model::ModelId out;
  out.bytes[0] = a;
  out.bytes[1] = b;
  out.bytes[15] = 0x5a;
  return out;
}

// A red unit box and a blue box beside it, taller: two meshes, two materials.
inline std::shared_ptr<const ModelScene> two_boxes() {
  kit::SceneBuilder b;
  b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), b.material({0.8f, 0.2f, 0.2f, 1}));
  b.mesh(kit::box({3, 0, 0}, {4, 1, 2}), b.material({0.2f, 0.2f, 0.8f, 1}));
  return b.build();
}

// Copies a built scene so its meshes and zones can be edited.
struct Editable {
  std::shared_ptr<ModelScene> scene;
  std::shared_ptr<std::vector<SceneMesh>> meshes;
  explicit Editable(const std::shared_ptr<const ModelScene>& built)
      : scene(std::make_shared<ModelScene>(*built)), meshes(std::make_shared<std::vector<SceneMesh>>(*built->meshes)) {
    scene->meshes = meshes;
  }
};

// `count` small boxes in one 16-unit cell, one material; `element` picks the
// element identifier of each mesh.
inline std::shared_ptr<const ModelScene> merged_scene(std::size_t count, auto element) {
  kit::SceneBuilder b;
  auto m = b.material({0.8f, 0.3f, 0.2f, 1});
  for (std::size_t i = 0; i < count; ++i)
    b.mesh(kit::box({0, 0, 0}, {0.4f, 0.4f, 0.4f}), m,
           kit::translation(static_cast<float>(i % 10) * 0.5f, static_cast<float>(i / 10) * 0.5f, 0));
  Editable e(b.build(true));
  for (std::size_t i = 0; i < count; ++i) (*e.meshes)[i].ids[1] = element(i);
  return e.scene;
}

inline std::vector<const Surface*> copies(model::MainState& main) {
  std::vector<const Surface*> out;
  for (const auto& [entity, s] : main.surfaces.items)
    if (s.regional_highlight) out.push_back(&s);
  return out;
}

// Asks for the element and steps until the copies are built. The copies are
// paced by the publisher, whose places come back only when the GPU finished
// the frames that used them: each frame's work completes before the next, as
// on an idle machine, so the frames needed do not depend on the machine's load.
inline void highlight(Harness& h, std::optional<vornet::model::ModelId> element) {
  h.bridge().presentation.highlighted = element;
  auto& selection = model::main_state(h.app.world())->highlight;
  auto& device = *h.app.world().res<GpuDevice>().device;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(h.app.step().has_value());
    device.wait(device.submitted());
    if (!element || selection.cursor == model::regional_highlight::kFinished) return;
  }
  FAIL() << "the regional copies were not built within 20 frames";
}

}  // namespace vornet::render::test
