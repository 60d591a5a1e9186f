#pragma once
// Screen-space ambient occlusion: a depth pass of the opaque model from the
// frame's own view (before the model pass), occlusion from that depth around
// each visible point within a fixed world radius, and an edge-aware blur. The
// model pass reads the result to dim its ambient and environment light only.
// Its targets exist only while the effect is on.
#include <array>
#include <cstdint>

#include "effects/fullscreen.hpp"
#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::effects {

// The finest quality: samples per pixel, the world radius they reach and the
// thickness assumed behind every visible surface (metres).
inline constexpr int kSsaoSamples = 16;
inline constexpr float kSsaoRadius = 0.75f;
inline constexpr float kSsaoThickness = 0.35f;

class Ssao {
 public:
  explicit Ssao(gpu::Device& device) : device_(device), fullscreen_(device) {}
  ~Ssao() { release(); }
  Ssao(const Ssao&) = delete;
  Ssao& operator=(const Ssao&) = delete;

  // Adds the programs and the step before the model pass.
  void install(RenderWorld& world);
  void release();
  [[nodiscard]] bool holds_targets() const { return static_cast<bool>(depth_); }
  // The blurred occlusion (red: 1 open, 0 occluded), for tests.
  [[nodiscard]] gpu::TargetHandle result() const { return blurred_; }
  // The depth the occlusion was found from (tests read it).
  [[nodiscard]] gpu::TargetHandle depth() const { return depth_; }

 private:
  void run(RenderWorld& world, FrameContext& ctx);
  bool ensure(std::uint32_t width, std::uint32_t height);

  gpu::Device& device_;
  Fullscreen fullscreen_;
  gpu::TargetHandle depth_, raw_, blurred_;
  std::array<std::uint32_t, 2> size_{};
};

}  // namespace vornet::render::effects
