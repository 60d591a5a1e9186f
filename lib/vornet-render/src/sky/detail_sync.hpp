#pragma once
#include <chrono>

#include "model/state.hpp"

namespace vornet::render::sky {

// Once per frame, after the atmosphere: keeps the sky detail on while
// physical daylight is accepted and memory allows, with the sun's values and
// the glare's phase at `now` (real time). The glare in view asks for a redraw
// within 33 ms so that it keeps moving; an error text is a failed retirement.
std::optional<std::string> sync_detail(model::MainState& main, const ModelBridge& bridge, ModelReport& report,
                                       const GpuCompletion& clock, std::chrono::system_clock::time_point now);

}  // namespace vornet::render::sky
