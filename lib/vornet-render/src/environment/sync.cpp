#include "environment/sync.hpp"

#include <cmath>
#include <cstdint>

#include "atmosphere/atmosphere.hpp"
#include "vornet-base/log.hpp"

namespace vornet::render::environment {

void sync(model::MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock) {
  State& state = main.environment;
  const ModelPresentation& p = bridge.presentation;
  const Inputs in = inputs_of(p, main.fixed.target());
  state.lighting = lighting(in);
  // Physical daylight keeps a sun at the horizon; one the planet hides from
  // the model (below the horizon) lights nothing, as the sky it leaves dark.
  if (in.physical && p.scene &&
      atmosphere::sun_hidden(atmosphere::ground_depth(p.scene->bounds) / 1000.0f,
                             std::sin(in.altitude * 0.017453292f)))
    state.lighting.sun_illuminance = 0;
  state.show_sky = false;
  state.shown = p.scene && (bridge.viewport_shown || p.opening);
  state.show_authored = false;
  state.show_preview = false;
  state.published.reset();
  auto forget_authored = [&] {
    state.authored.reset();
    state.authored_source.reset();
  };
  if (!state.shown) {
    // Nothing to light: the sun goes out and the cube is dropped; its memory
    // stays admitted until a later cube replaces it.
    state.lighting.sun_illuminance = 0;
    state.cube.reset();
    state.sky_inputs.reset();
    forget_authored();
    state.preview.reset();
    state.preview_index.reset();
    return;
  }
  const std::optional<std::uint64_t> preview =
      p.sky_preview && *p.sky_preview < sky_preview::kCount ? p.sky_preview : std::nullopt;
  if (preview) {
    if (state.preview_index != preview) {
      state.preview_index = preview;
      auto loaded = sky_preview::load(*preview);
      Outcome<void> admitted = loaded ? main.fixed.replace_sky_resources(bridge.budget, clock, sky_preview::kHostBytes,
                                                                         sky_preview::kDeviceBytes)
                                      : Outcome<void>{};
      if (!loaded || !admitted) {
        // The previous sky stays; the index is kept, so this is not retried.
        log_event(LogLevel::Warn, "Sky preview could not be displayed: " + (!loaded ? loaded.error() : admitted.error()));
      } else {
        state.preview = std::move(*loaded);
        state.cube.reset();
        state.sky_inputs.reset();
        forget_authored();
      }
    }
    state.show_preview = state.preview != nullptr;
    state.show_sky = !state.preview && state.cube != nullptr;
    return;
  }
  if (state.preview_index) {
    // The preview is closed: its memory retires and the backdrop's own sky
    // is rebuilt below in this same frame.
    state.preview_index.reset();
    state.preview.reset();
    state.sky_inputs.reset();
    forget_authored();
    if (auto r = main.fixed.retire_sky(clock); !r) report.error = r.error();
  }
  if (in.background == Backdrop::Environment && !in.physical) {
    const auto& images = p.scene->environment_images;
    const std::size_t index = p.environment_image.value_or(images.size());
    const vornet::model::EnvironmentImage* image = index < images.size() ? images[index].get() : nullptr;
    if (image == nullptr || (!image->shown_as_background && !image->lights_model)) return;
    const auto source = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(image));
    if (state.authored_source != source) {
      const std::uint64_t device = image->lights_model ? kAuthoredLitDeviceBytes : kAuthoredDeviceBytes;
      if (auto r = main.fixed.replace_sky_resources(bridge.budget, clock, kAuthoredHostBytes, device); !r) {
        report.error = r.error();
        return;
      }
      state.authored = std::make_shared<const lights::CubeBytes>(authored_sky::cubemap(*image));
      state.authored_source = source;
      state.authored_mean = authored_sky::mean_radiance(*image);
      state.cube.reset();
      state.sky_inputs.reset();
    }
    // A damaged intensity shows nothing rather than NaN pixels.
    auto intensity = [](float v) { return std::isfinite(v) && v > 0 ? v : 0.0f; };
    state.show_authored = image->shown_as_background;
    state.authored_brightness = intensity(image->background_intensity) / 0.001001908f;
    authored_sky::AuthoredCube cube;
    if (image->shown_as_background) cube.background = intensity(image->background_intensity);
    if (image->lights_model) cube.lighting = intensity(image->lighting_intensity);
    cube.cube = state.authored;
    cube.source = source;
    cube.mean_radiance = state.authored_mean;
    state.published = std::move(cube);
    return;
  }
  if (!state.lighting.sky_box) {
    // Physical daylight draws its own sky; the plain backdrops keep the cube
    // for a return to the sky without a rebuild.
    if (in.physical) {
      state.cube.reset();
      state.sky_inputs.reset();
      forget_authored();
    }
    return;
  }
  if (state.cube && state.sky_inputs == in && !state.authored_source) {
    state.show_sky = true;
    return;
  }
  if (auto r = main.fixed.replace_sky_resources(bridge.budget, clock, kCubeHostBytes, kCubeDeviceBytes); !r) {
    // Tried again next frame: the inputs were not recorded.
    report.error = r.error();
    return;
  }
  const auto sun = to_cube_frame(sun_direction(in.azimuth, in.altitude));
  forget_authored();
  state.cube = std::make_shared<const std::vector<std::uint8_t>>(cubemap(in.background, in.altitude, sun));
  ++state.cube_revision;
  state.sky_inputs = in;
  state.show_sky = true;
}

}  // namespace vornet::render::environment
