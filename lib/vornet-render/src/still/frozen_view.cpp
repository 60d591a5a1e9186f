#include "vornet-render/still/frozen_view.hpp"

namespace vornet::render::still {

FrozenView::Kept FrozenView::kept_of(const ModelBridge& bridge) {
  const auto& p = bridge.presentation;
  return {p.sun_azimuth,     p.sun_elevation, p.shadows,     p.enhanced_shading,     p.background,
          p.shadow_quality,  p.hidden_groups, p.camera,      p.optimizations,        p.highlighted,
          p.unlit,           bridge.viewport_width,          bridge.viewport_height, bridge.samples,
          bridge.texture_skip};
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
  if (!bridge.viewport_shown || p.opening) return false;
  if (!p.scene || p.scene != scene_) return false;
  return kept_of(bridge) == kept_;
}

}  // namespace vornet::render::still
