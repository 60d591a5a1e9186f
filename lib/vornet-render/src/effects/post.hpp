#pragma once
// The post stage: temporal anti-aliasing of the model picture when it is on,
// then the finish (colour grading, tone mapping, debanding) into the 8-bit
// picture, then edge smoothing of that picture when it is on; the window
// shows the last of these. A frame without HDR, TAA or edge smoothing skips
// the stage and shows the model target itself, so switched-off effects cost
// nothing.
#include "effects/bloom.hpp"
#include "effects/fullscreen.hpp"
#include "effects/smaa.hpp"
#include "effects/ssao.hpp"
#include "stages.hpp"
#include "temporal/resolve.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::effects {

class Post {
 public:
  explicit Post(gpu::Device& device)
      : device_(device), fullscreen_(device), temporal_(device), bloom_(device), smaa_(device), ssao_(device) {}
  ~Post();
  Post(const Post&) = delete;
  Post& operator=(const Post&) = delete;

  void install(RenderWorld& world);
  // The target the window shows: the finished picture, or the model target.
  [[nodiscard]] gpu::TargetHandle picture(gpu::TargetHandle model) const { return shown_ ? shown_ : model; }
  // The jitter (pixels) to apply to this frame's projection.
  [[nodiscard]] std::array<float, 2> jitter(const model::MainState& main) const { return temporal_.jitter(main); }
  [[nodiscard]] const temporal::Resolve& temporal() const { return temporal_; }
  [[nodiscard]] const Bloom& bloom() const { return bloom_; }
  [[nodiscard]] const Smaa& smaa() const { return smaa_; }
  [[nodiscard]] Smaa& smaa() { return smaa_; }
  [[nodiscard]] const Ssao& ssao() const { return ssao_; }

 private:
  void run(RenderWorld& world, FrameContext& ctx);

  gpu::Device& device_;
  Fullscreen fullscreen_;
  temporal::Resolve temporal_;
  Bloom bloom_;
  Smaa smaa_;
  Ssao ssao_;
  gpu::TargetHandle picture_;
  gpu::TargetHandle shown_;  // what the window shows; null: the model target
  std::array<std::uint32_t, 2> size_{};
  std::uint32_t frame_ = 0;
};

}  // namespace vornet::render::effects
