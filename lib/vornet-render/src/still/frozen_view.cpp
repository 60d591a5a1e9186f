/*
 * Snapshots the view settings of a model bridge and later tells whether that bridge still shows
 * the same view. Capturing stores the scene and a set of settings; matching gathers the same set
 * afresh from the live bridge and compares the two.
 */
#include "vornet-render/still/frozen_view.hpp"

namespace vornet::render::still {

// Both capture and matches gather through here, so a setting that is not copied into Kept can
// change without ending the match.
FrozenView::Kept FrozenView::kept_of(const ModelBridge& bridge) {
  const auto& p = bridge.presentation;
  Kept k;
  k.sky_preview = p.sky_preview;
  k.environment_image = p.environment_image;
  k.sun_azimuth = p.sun_azimuth;
  k.sun_elevation = p.sun_elevation;
  k.sun_illuminance = p.sun_illuminance;
  k.sky_illuminance = p.sky_illuminance;
  k.shadows = p.shadows;
  k.enhanced_shading = p.enhanced_shading;
  k.background = p.background;
  k.backdrop = p.backdrop;
  k.shadow_quality = p.shadow_quality;
  k.hidden_groups = p.hidden_groups;
  k.camera = p.camera;
  k.optimizations = p.optimizations;
  k.glass_reflections = p.glass_reflections;
  k.highlighted = p.highlighted;
  k.zones_visible = p.zones_visible;
  k.unlit = p.unlit;
  k.texture_resolution = p.texture_resolution;
  k.viewport_width = bridge.viewport_width;
  k.viewport_height = bridge.viewport_height;
  k.samples = bridge.samples;
  k.texture_skip = bridge.texture_skip;
  k.edge_smoothing = p.edge_smoothing;
  return k;
}

std::optional<FrozenView> FrozenView::capture(const ModelBridge& bridge) {
  if (!bridge.presentation.scene) return std::nullopt;
  FrozenView v;
  v.scene_ = bridge.presentation.scene;
  v.kept_ = kept_of(bridge);
  return v;
}

bool FrozenView::matches(const ModelBridge& bridge) const {
  const auto& p = bridge.presentation;
  // A hidden viewport or a set opening flag means no match, even when every setting is equal.
  if (!bridge.viewport_shown || p.opening) return false;
  if (!p.scene || p.scene != scene_) return false;
  return kept_of(bridge) == kept_;
}

}  // namespace vornet::render::still
