#pragma once
// The application's prepared scene in the renderer's terms. The model logic
// keeps scenes Y up, centred on the model; the renderer draws Z up. Each
// scene is converted once and kept while the application holds it, so the
// renderer sees the same scene (by identity) on every frame.
#include <map>
#include <memory>

#include "vornet-render/scene.hpp"
#include "vornet-view/scene/scene.hpp"

namespace vornet::host {

class SceneBridge {
 public:
  // The renderer's scene for `scene` (null for null).
  std::shared_ptr<const render::ModelScene> scene(const std::shared_ptr<const view::ModelScene>& scene);
  // The renderer's camera for the application's camera over `scene`.
  static render::ModelCamera camera(const view::ModelCamera& camera, const view::ModelScene& scene, float aspect);

 private:
  std::weak_ptr<const view::ModelScene> source_;
  std::shared_ptr<const render::ModelScene> converted_;
  std::map<const view::SceneGeometry*, std::shared_ptr<const render::SceneGeometry>> geometry_;
  std::weak_ptr<const view::SkyVisibility> sky_source_;
  std::shared_ptr<const render::SkyVisibility> sky_;
  std::weak_ptr<const content::textures::ModelTextures> textures_source_;
  std::shared_ptr<const render::ResidentTexturePlan> textures_;
};

// Y up (x, y, z) to Z up (x, -z, y).
inline std::array<float, 3> z_up(const std::array<float, 3>& p) { return {p[0], -p[2], p[1]}; }
// A plane a x + b y + c z + d = 0 in Y up is a X - c Y + b Z + d = 0 in Z up.
inline std::array<float, 4> z_up_plane(const std::array<float, 4>& p) { return {p[0], -p[2], p[1], p[3]}; }

// A drawing shown in the model, in Z up.
render::DrawingOverlay bridged_overlay(const view::Overlay& overlay);
// The sky-visibility grid in Z up (none when its values do not fill it).
std::shared_ptr<const render::SkyVisibility> bridged_sky(const view::SkyVisibility& sky);

}  // namespace vornet::host
