#pragma once
// The render side of temporal anti-aliasing: a sub-pixel jitter of the
// projection that walks an 8-point Halton pattern, and a resolve that blends
// each frame into a reprojected, neighbourhood-clamped history.
#include <array>
#include <optional>

#include "effects/fullscreen.hpp"
#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::temporal {

// The jitter of frame `index` of the pattern, in pixels (-0.5..0.5).
std::array<float, 2> halton_jitter(std::uint32_t index);

class Resolve {
 public:
  explicit Resolve(gpu::Device& device) : device_(device), fullscreen_(device) {}
  ~Resolve();
  Resolve(const Resolve&) = delete;
  Resolve& operator=(const Resolve&) = delete;

  void install(RenderWorld& world);
  [[nodiscard]] std::array<float, 2> jitter(const model::MainState& main) const;
  // Resolves this frame into the history; the target holding the result, or
  // none when temporal anti-aliasing is off (its history is then released).
  std::optional<gpu::TargetHandle> run(RenderWorld& world, FrameContext& ctx);
  // Frames blended since the last reset.
  [[nodiscard]] std::uint32_t accumulated() const { return accumulated_; }

 private:
  void release();

  gpu::Device& device_;
  effects::Fullscreen fullscreen_;
  std::array<gpu::TargetHandle, 2> history_{};
  std::array<std::uint32_t, 2> size_{};
  std::size_t current_ = 0;
  std::uint32_t accumulated_ = 0;
  std::uint32_t index_ = 0;
  Mat4 previous_{};
};

}  // namespace vornet::render::temporal
