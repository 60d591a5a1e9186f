#pragma once
// Which post effects the model view carries this frame (HDR with tone
// mapping and debanding, colour grading, edge smoothing, ambient occlusion,
// bloom, environment light), decided from the settings, the accepted target
// quality and what the device and this renderer can do; and the "shading"
// status member that reports the decision.
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "lights/diffuse_fill.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/fixed_memory.hpp"

namespace vornet::render::effects {

// What the device offers, read once at start-up.
struct Capabilities {
  bool ambient_occlusion = false;    // at least 5 storage images per stage
  bool environment_compute = false;  // compute with RGBA16F storage images
  bool bloom = false;                // RG11B10F renderable
};

// What this renderer has built of the effects the device allows: a device
// capability only counts when the effect exists here.
struct Built {
  bool smaa = false;
  bool ambient_occlusion = false;
  bool bloom = false;
};
// The effects this renderer draws.
inline constexpr Built kBuilt{.smaa = true, .ambient_occlusion = true, .bloom = true};

struct Wanted {
  bool any = false;  // a quality is accepted and the frame is presentable
  bool hdr = false;
  bool smaa = false;
  bool ambient_occlusion = false;
  bool physical = false;
  std::uint32_t bloom_mip = 0;  // 0: no bloom
  friend bool operator==(const Wanted&, const Wanted&) = default;
};

Wanted wanted(const std::optional<TargetQuality>& quality, bool presentable, EdgeSmoothing smoothing,
              const Capabilities& caps, const Built& built = {});

struct Grading {
  float temperature = 0;
  float saturation = 1;
  float contrast = 1;
  float lift = 0;
  friend bool operator==(const Grading&, const Grading&) = default;
};
Grading grading(bool hdr, bool physical, float altitude);

// Intensity of the fill's environment light (before exposure).
float fill_intensity(bool physical, float ambient, float altitude);

nlohmann::json shading_status(bool requested, const Wanted& w, const std::optional<TargetQuality>& quality);

enum class ToneMap : std::uint8_t { Reinhard, PbrNeutral };

// The main side's effect state for this frame.
struct State {
  Wanted wanted{};
  Grading grading{};
  ToneMap tone_map = ToneMap::Reinhard;
  bool deband = false;
  bool environment_light = false;
  float environment_intensity = 0;
  std::shared_ptr<const lights::CubeBytes> diffuse{}, specular{};
  lights::DiffuseFill fill{};
  Capabilities caps{};
};

}  // namespace vornet::render::effects
