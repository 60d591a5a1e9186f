#pragma once
// Once per frame after the environment: the effects of the model view and
// the "shading" status member.
#include "model/state.hpp"

namespace vornet::render::effects {

// The device's capabilities, once at start-up.
Capabilities configure(const gpu::Caps& caps);
void sync(model::MainState& main, const ModelBridge& bridge, ModelReport& report);

}  // namespace vornet::render::effects
