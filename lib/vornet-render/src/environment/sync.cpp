#include "environment/sync.hpp"

#include "vornet-base/log.hpp"

namespace vornet::render::environment {

void sync(model::MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock) {
  State& state = main.environment;
  const ModelPresentation& p = bridge.presentation;
  const Inputs in = inputs_of(p, main.fixed.target());
  state.lighting = lighting(in);
  state.show_sky = false;
  state.shown = p.scene && (bridge.viewport_shown || p.opening);
  if (!state.shown) {
    // Nothing to light: the sun goes out and the cube is dropped; its memory
    // stays admitted until a later cube replaces it.
    state.lighting.sun_illuminance = 0;
    state.cube.reset();
    state.sky_inputs.reset();
    return;
  }
  if (!state.lighting.sky_box) {
    // Physical daylight draws its own sky; the plain backdrops keep the cube
    // for a return to the sky without a rebuild.
    if (in.physical) {
      state.cube.reset();
      state.sky_inputs.reset();
    }
    return;
  }
  if (state.cube && state.sky_inputs == in) {
    state.show_sky = true;
    return;
  }
  if (auto r = main.fixed.replace_sky_resources(bridge.budget, clock, kCubeHostBytes, kCubeDeviceBytes); !r) {
    // Tried again next frame: the inputs were not recorded.
    report.error = r.error();
    return;
  }
  const auto sun = to_cube_frame(sun_direction(in.azimuth, in.altitude));
  state.cube = std::make_shared<const std::vector<std::uint8_t>>(cubemap(in.background, in.altitude, sun));
  ++state.cube_revision;
  state.sky_inputs = in;
  state.show_sky = true;
}

}  // namespace vornet::render::environment
