#pragma once
#include "model/state.hpp"

namespace vornet::render::atmosphere {

// Once per frame, after the environment: switches the atmosphere on and off
// and brings its sky and probe up to the sun; a change of the probe's maps
// clears the ready flag.
void sync(model::MainState& main, const ModelBridge& bridge, const ModelReport& report);

}  // namespace vornet::render::atmosphere
