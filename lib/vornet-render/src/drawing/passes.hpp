#pragma once
// The drawing sheet's render side: drawn first among the transparent
// surfaces, at the analytic depth of its plane, blended at its opacity.
#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::drawing {

// Adds the sheet's program and its step at the front of the transparent stage.
void install(RenderWorld& world);

}  // namespace vornet::render::drawing
