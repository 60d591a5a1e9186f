/*
 * Turns the accepted target quality, the smoothing setting and the device's abilities into one
 * frame's set of effects. The hdr and physical flags settled in wanted() are the ones that
 * grading() and fill_intensity() take as arguments, and shading_status() reports the same decision
 * as JSON. Nothing here keeps state between calls.
 */
#include "effects/effects.hpp"

#include <algorithm>

#include "environment/environment.hpp"

namespace vornet::render::effects {

Wanted wanted(const std::optional<TargetQuality>& quality, bool presentable, EdgeSmoothing smoothing,
              const Capabilities& caps, const Built& built) {
  Wanted w;
  if (!quality || !presentable) return w;
  w.any = true;
  w.hdr = quality->enhanced;
  // Multisampling or temporal antialiasing rules SMAA out. The Taa setting still asks for SMAA
  // when the accepted quality has one sample and no temporal pass; settings not named here follow
  // hdr.
  if (quality->samples == 1 && !quality->temporal_antialiasing) {
    switch (smoothing) {
      case EdgeSmoothing::Smaa:
      case EdgeSmoothing::Taa: w.smaa = true; break;
      case EdgeSmoothing::Off: w.smaa = false; break;
      default: w.smaa = w.hdr; break;
    }
  }
  w.smaa = w.smaa && built.smaa;
  w.ambient_occlusion = w.hdr && quality->ambient_occlusion && built.ambient_occlusion;
  w.physical = w.hdr && quality->atmosphere;
  // A height of 1080 gives 256 and 200 gives 200; below 8 the value stays 0, which means no bloom.
  if (w.physical && caps.bloom && built.bloom && quality->height >= 8) w.bloom_mip = std::min<std::uint32_t>(quality->height, 256);
  return w;
}

Grading grading(bool hdr, bool physical, float altitude) {
  float t = 1;
  if (physical) t = environment::daylight(altitude).s1;
  if (!hdr) return {0, 1, 1, 0};
  // At t = 1 this is {0.006, 1, 0.97, 0}, at t = 0 {0, 0.85, 0.97, 0.02}.
  return {0.006f * t, 0.85f + 0.15f * t, 0.97f, 0.02f * (1 - t)};
}

float fill_intensity(bool physical, float ambient, float altitude) {
  if (physical) return ambient / 3500.0f;
  return ambient * 0.4f * environment::daylight(altitude).k1;
}

nlohmann::json shading_status(bool requested, const Wanted& w, const std::optional<TargetQuality>& quality) {
  std::string antialiasing = "off";
  if (w.any && quality) {
    if (quality->temporal_antialiasing) antialiasing = "taa";
    else if (quality->samples == 2) antialiasing = "msaa-2x";
    else if (quality->samples == 4) antialiasing = "msaa-4x";
    else if (quality->samples == 8) antialiasing = "msaa-8x";
    else if (w.smaa) antialiasing = "smaa";
  }
  nlohmann::json size = nullptr;
  if (w.any && quality) size = nlohmann::json::array({quality->width, quality->height});
  return {{"requested", requested},
          {"enhanced", w.hdr},
          {"ambient_occlusion", w.ambient_occlusion},
          {"antialiasing", antialiasing},
          {"tone_mapping", w.hdr ? "khronos-pbr-neutral" : "reinhard"},
          {"environment_lighting", w.hdr},
          {"physical_daylight", w.physical},
          {"render_size", size}};
}

}  // namespace vornet::render::effects
