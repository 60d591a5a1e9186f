#pragma once
// The section's render side: the winding count pass into a float texture
// before the model, and the cap fill drawn in the model's opaque pass (and
// in the depth pass of the view's ambient occlusion, as the surface it is).
#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::section {

class Passes {
 public:
  explicit Passes(gpu::Device& device) : device_(device) {}
  ~Passes();
  Passes(const Passes&) = delete;
  Passes& operator=(const Passes&) = delete;

  // Registers the programs and adds the count and fill steps.
  void install(RenderWorld& world);
  // The count texture of this frame, when there is one (tests read it).
  [[nodiscard]] gpu::TextureHandle count_texture() const;

 private:
  void count(RenderWorld& world, FrameContext& ctx);
  void fill(RenderWorld& world, FrameContext& ctx);
  // The cap's triangle into `pass` (the model pass, or a depth pass of the
  // same view, without colour); false when it cannot be drawn yet.
  bool draw_fill(RenderWorld& world, FrameContext& ctx, gpu::Pass& pass, bool colour);

  gpu::Device& device_;
  gpu::TargetHandle count_;
  std::uint64_t serial_ = 0;
  gpu::BufferHandle triangle_;
  bool counted_ = false;  // the count was drawn this frame
};

}  // namespace vornet::render::section
