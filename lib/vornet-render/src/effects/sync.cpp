#include "effects/sync.hpp"

namespace vornet::render::effects {

Capabilities configure(const gpu::Caps& caps) {
  Capabilities c;
  c.ambient_occlusion = caps.compute && caps.max_image_units >= 5;
  c.environment_compute = caps.compute && caps.max_image_units >= 6 && caps.float_targets;
  c.bloom = caps.rg11b10_targets;
  return c;
}

void sync(model::MainState& main, const ModelBridge& bridge, ModelReport& report) {
  State& state = main.effects;
  const ModelPresentation& p = bridge.presentation;
  const auto quality = main.fixed.target();
  const bool presentable = p.scene && (bridge.viewport_shown || p.opening) && !report.error;
  const Wanted w = wanted(quality, presentable, p.edge_smoothing, state.caps);
  if (w != state.wanted) main.target.ready->store(false);
  state.wanted = w;
  state.grading = grading(w.hdr, w.physical, p.sun_elevation);
  state.tone_map = w.hdr ? ToneMap::PbrNeutral : ToneMap::Reinhard;
  state.deband = w.hdr;
  if (w.hdr) {
    const float ambient = environment::inputs_of(p, quality).ambient;
    auto diffuse = state.fill.update(w.physical, p.sun_elevation);
    auto specular = state.fill.fallback_specular();
    if (diffuse != state.diffuse || specular != state.specular) main.target.ready->store(false);
    state.diffuse = std::move(diffuse);
    state.specular = std::move(specular);
    state.environment_light = true;
    state.environment_intensity = fill_intensity(w.physical, ambient, p.sun_elevation);
  } else if (state.environment_light || state.diffuse) {
    state.environment_light = false;
    state.environment_intensity = 0;
    state.diffuse.reset();
    state.specular.reset();
    state.fill.clear();
    main.target.ready->store(false);
  }
  if (!report.status.is_object()) report.status = nlohmann::json::object();
  report.status["shading"] = shading_status(p.enhanced_shading, w, quality);
}

}  // namespace vornet::render::effects
