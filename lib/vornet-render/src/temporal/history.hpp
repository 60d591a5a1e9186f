#pragma once
// When the model view is temporally anti-aliased, when its history is thrown
// away because the view jumped, and for how many frames the viewer keeps
// drawing after a change so the history converges while the loop is idle.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "vornet-render/bridge.hpp"
#include "vornet-render/fixed_memory.hpp"

namespace vornet::render::temporal {

// The frame that the history was accumulated for.
struct Frame {
  // The environment: sun, light levels, shadows, shading, backdrop, image.
  float azimuth = 0, altitude = 0, illuminance = 0, ambient = 0;
  bool shadows = false, enhanced = false;
  Backdrop background = Backdrop::White;
  ShadowLevel shadow_quality = ShadowLevel::Medium;
  std::optional<std::size_t> environment_image;
  std::vector<std::uint8_t> hidden_groups;
  // The camera as an orbit: yaw and pitch (radians) about the target, zoom distance.
  float yaw = 0, pitch = 0, zoom = 0, fov = 0;
  std::array<float, 3> target{};
  std::uint64_t generation = 0;
  std::array<std::uint32_t, 2> size{};
  bool lit = true;
  bool glass_reflections = false;
  friend bool operator==(const Frame&, const Frame&) = default;

  static Frame of(const ModelPresentation& p, std::array<std::uint32_t, 2> size);
  // The view jumped: the accumulated history no longer fits.
  [[nodiscard]] bool discontinuous(const Frame& previous) const;
};

inline constexpr std::uint8_t kSettleFrames = 8;

struct History {
  std::optional<Frame> frame;
  std::uint8_t countdown = 0;
  bool on = false;     // the camera carries temporal anti-aliasing
  bool reset = false;  // the render side discards the history in its next frame
};

// One frame of the main side. `paused` is a still holding the view.
void sync(History& history, const ModelBridge& bridge, ModelReport& report, const std::optional<TargetQuality>& quality,
          bool paused, std::atomic<bool>& ready);

}  // namespace vornet::render::temporal
