#pragma once
// Once per frame, after fixed memory and before the camera: the sun's light,
// the ambient term, the clear colour and the procedural sky cube.
#include "model/state.hpp"

namespace vornet::render::environment {

void sync(model::MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock);

}  // namespace vornet::render::environment
