#pragma once
// The per-frame report, the target's camera state and resident frames.
#include "state.hpp"
#include "vornet-render/still.hpp"

namespace vornet::render::model {

void reset_redraw(const ModelBridge& bridge, ModelReport& report);
void reset_status(const ModelBridge& bridge, ModelReport& report);
void record_status(const MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock);
void sync_fixed_memory(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock);
// `still`: the open still, if any; a still of the current view freezes the
// viewport once a frame of it has been presented.
void sync_camera(MainState& main, const ModelBridge& bridge, ModelReport& report, Still* still);
void sync_resident(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock);
void sync_optimizations(MainState& main, const ModelBridge& bridge);

}  // namespace vornet::render::model
