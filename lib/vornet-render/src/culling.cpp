/*
 * Works out whether occlusion culling can run for the model camera and why not, then passes the
 * result to the render target and the JSON status. The decision function changes nothing itself;
 * sync_culling calls it and writes both places.
 */
#include "culling.hpp"

namespace vornet::render::model {

CullingDecision occlusion_culling(const GpuCulling& culling, const MainState& main, const ModelBridge& bridge,
                                  const ModelReport& report) {
  const auto& p = bridge.presentation;
  CullingDecision d;
  d.requested = p.optimizations.occlusion_culling;
  auto quality = main.fixed.target();
  // The quality target must exist before its depth_pyramid is read, so the order of the last two
  // terms matters.
  d.effective = d.requested && culling.enabled && culling.supported && p.optimizations.instancing && p.scene &&
                (bridge.viewport_shown || p.opening) && !report.error && quality && quality->depth_pyramid;
  // The first match wins: a request that is off reports "disabled" even if the GPU lacks support
  // too.
  if (!d.requested) d.reason = "disabled";
  else if (!culling.enabled || !culling.supported) d.reason = "GPU culling unavailable or disabled by host";
  else if (!p.optimizations.instancing) d.reason = "instancing disabled";
  else if (bridge.viewport_width < 64 || bridge.viewport_height < 64) d.reason = "viewport smaller than 64 pixels";
  else if (!d.effective) d.reason = "viewport memory admission or inactive view";
  return d;
}

void sync_culling(const GpuCulling& culling, MainState& main, const ModelBridge& bridge, ModelReport& report) {
  CullingDecision d = occlusion_culling(culling, main, bridge, report);
  main.target.occlusion_culling = d.effective;
  // The camera's flag is already set by now, so culling follows the decision even without a status
  // object.
  if (!report.status.is_object()) return;
  report.status["occlusion_culling"] = {{"requested", d.requested},
                                        {"supported", culling.supported},
                                        {"effective", d.effective},
                                        {"reason", d.reason != nullptr ? nlohmann::json(d.reason) : nlohmann::json(nullptr)}};
  auto optimizations = report.status.find("optimizations");
  if (optimizations != report.status.end() && optimizations->is_object()) (*optimizations)["occlusion_culling"] = d.effective;
}

}  // namespace vornet::render::model
