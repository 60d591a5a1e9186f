/*
 * Decides each frame which effects the model view runs and what environment light it gets, then
 * reports the shading status. The accepted quality and the presentation give the wanted set; tone
 * map, grading and debanding follow from it, and with HDR on a diffuse and a specular cube are
 * chosen as well. Any change that alters the picture's inputs here clears the target's ready flag.
 */
#include "effects/sync.hpp"

#include <algorithm>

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
  const Wanted w = wanted(quality, presentable, p.edge_smoothing, state.caps, kBuilt);
  // Compared before the old value is overwritten on the next line, or the change would go unseen.
  if (w != state.wanted) main.target.ready->store(false);
  state.wanted = w;
  state.grading = grading(w.hdr, w.physical, p.sun_elevation);
  state.tone_map = w.hdr ? ToneMap::PbrNeutral : ToneMap::Reinhard;
  state.deband = w.hdr;
  if (w.hdr) {
    const auto& in = environment::inputs_of(p, quality);
    const auto& cube = main.environment.published;
    const lights::ProbeMaps& authored = main.authored_probe.maps;
    std::shared_ptr<const lights::CubeBytes> diffuse, specular;
    if (cube && cube->lighting && authored.diffuse && authored.specular) {
      // The model's own panorama lights it, normalised by its mean radiance.
      diffuse = authored.diffuse;
      specular = authored.specular;
      state.fill.clear();
      // Dividing by the mean radiance evens out bright and dark panoramas; the floor avoids a
      // division by zero for a black one. An ambient of 350 gives 168 before the cube's own two
      // factors.
      state.environment_intensity = in.ambient * 0.4f * 1.2f * *cube->lighting / std::max(cube->mean_radiance, 0.0001f);
    } else {
      diffuse = state.fill.update(w.physical, p.sun_elevation);
      const auto& probe = main.atmosphere.probe_images;
      // The atmosphere's second image serves once at least two exist; until then the fill supplies
      // the specular cube too.
      specular = probe.size() >= 2 ? probe[1] : state.fill.fallback_specular();
      state.environment_intensity = fill_intensity(w.physical, in.ambient, p.sun_elevation);
    }
    // Shared pointers compare by address, so a new buffer with equal bytes also counts as a
    // change.
    if (diffuse != state.diffuse || specular != state.specular) main.target.ready->store(false);
    state.diffuse = std::move(diffuse);
    state.specular = std::move(specular);
    state.environment_light = true;
  } else if (state.environment_light || state.diffuse) {
    // Runs once on leaving HDR: afterwards both conditions are false, so the ready flag is not
    // cleared every frame.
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
