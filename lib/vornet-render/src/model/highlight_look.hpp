#pragma once
// The highlighted element's look: every surface of the element is drawn with
// a cyan-tinted variant of its own material that glows brighter for a moment
// when the highlight starts or moves. Meshes never change; only the material
// a surface names does.
#include "state.hpp"

namespace vornet::render::model::highlight {

// The variant's base colour: the sRGB colour pulled towards cyan, opacity kept.
std::array<float, 4> tinted(const std::array<float, 4>& linear);
// The emissive glow `elapsed` after the highlight started (none: decayed).
std::array<float, 4> pulse(std::optional<std::chrono::nanoseconds> elapsed);

// One frame at `now`: follows the bridge's highlighted element, swaps surface
// materials and keeps the variants' glow and unlit switch current.
void sync(MainState& main, const ModelBridge& bridge, ModelReport& report, std::chrono::steady_clock::time_point now);

}  // namespace vornet::render::model::highlight
