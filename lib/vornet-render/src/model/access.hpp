#pragma once
// The renderer's main-side state of a world with the renderer installed, for
// the library's own tests; null when none is installed.
#include "state.hpp"
#include "vornet-engine/world.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::model {
MainState* main_state(engine::World& world);
// The render side, once the device is configured; null before.
RenderWorld* render_world(engine::World& world);
}
