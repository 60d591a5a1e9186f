#include "model_request.hpp"

namespace vornet::host {

namespace {
// Lighting of the 3D view: 0 lit, 1 unlit inspection.
constexpr std::uint8_t kUnlit = 1;
}  // namespace

std::optional<std::uint64_t> chosen_sky_preview(bool offered, std::optional<std::uint8_t> index) {
  if (!offered || !index) return std::nullopt;
  return std::uint64_t{*index};
}

render::BridgeRequest model_request(const app::application::presentation::ModelPresentation& presentation,
                                    ModelFrame frame) {
  render::BridgeRequest request;
  auto& out = request.presentation;
  out.generation = presentation.generation;
  out.scene = std::move(frame.scene);
  out.opening = presentation.pending;
  out.camera = frame.camera;
  const auto& environment = presentation.environment;
  out.sun_azimuth = environment.sun_degrees[0];
  out.sun_elevation = environment.sun_degrees[1];
  out.shadows = environment.shadows;
  out.shadow_quality = static_cast<render::ShadowLevel>(environment.shadow_quality);
  out.enhanced_shading = environment.enhanced_shading;
  const auto& switches = presentation.optimizations;
  out.optimizations = {switches[0], switches[1], switches[2], switches[3]};
  out.unlit = presentation.lighting == kUnlit;
  out.hidden_groups.assign(presentation.hidden_groups.begin(), presentation.hidden_groups.end());
  // A model given up is released before anything else is drawn.
  out.release_report = presentation.discarded;
  out.highlighted = presentation.highlight;
  const auto& fill = presentation.section_fill;  // rainbow flag, then the sRGB colour
  out.section_fill = {{fill[1], fill[2], fill[3]}, fill[0] != 0};
  out.drawing_transparency = presentation.drawing_transparency;
  out.glass_reflections = presentation.glass_reflections;
  out.zones_visible = presentation.zones_visible;
  out.edge_smoothing = frame.edge_smoothing;
  out.texture_resolution = frame.texture_resolution;
  out.backdrop = static_cast<render::Backdrop>(environment.background);
  out.sun_illuminance = environment.illuminance_lux;
  out.sky_illuminance = environment.ambient;
  out.environment_image = environment.image;
  out.sky_preview = frame.sky_preview;
  request.viewport_width = frame.viewport_width;
  request.viewport_height = frame.viewport_height;
  request.samples = frame.samples;
  request.viewport_shown = frame.viewport_shown;
  request.texture_skip = frame.texture_skip;
  return request;
}

}  // namespace vornet::host
