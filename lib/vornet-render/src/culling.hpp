#pragma once
// GPU culling control: whether the model camera culls occluded geometry on
// the GPU, and which surfaces leave frustum culling to the GPU, with the
// decision and its reason in the status. This device interface has no GPU
// culling pass (no depth pyramid, no culling compute), so `supported` stays
// false and every surface keeps its CPU frustum test.
#include "model/state.hpp"

namespace vornet::render::model {

struct GpuCulling {
  bool enabled = true;
  bool supported = false;
};

struct CullingDecision {
  bool requested = false;
  bool effective = false;
  const char* reason = nullptr;  // null when effective
};

CullingDecision occlusion_culling(const GpuCulling& culling, const MainState& main, const ModelBridge& bridge,
                                  const ModelReport& report);
// Decides, records "occlusion_culling" in the status (and the effective flag
// under "optimizations" when that object exists) and sets the camera's flag.
void sync_culling(const GpuCulling& culling, MainState& main, const ModelBridge& bridge, ModelReport& report);

}  // namespace vornet::render::model
