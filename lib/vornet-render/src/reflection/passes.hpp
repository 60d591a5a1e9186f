#pragma once
// The planar reflection's render side: the mirrored opaque model into a
// half-size float target before the model pass, and the glass in the chosen
// plane compositing it (premultiplied) among the transparent surfaces.
#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::reflection {

// The model frame's backdrop step, which the mirror runs into its own pass.
inline constexpr std::string_view kBackdropStep = "sky::background";

class Passes {
 public:
  explicit Passes(gpu::Device& device) : device_(device) {}
  ~Passes() { device_.destroy(target_); }
  Passes(const Passes&) = delete;
  Passes& operator=(const Passes&) = delete;

  void install(RenderWorld& world);
  // The mirror image and its size, when one exists.
  [[nodiscard]] gpu::TextureHandle image() const { return device_.target_texture(target_); }
  [[nodiscard]] std::array<std::uint32_t, 2> size() const { return size_; }

 private:
  void mirror(RenderWorld& world, FrameContext& ctx);

  gpu::Device& device_;
  gpu::TargetHandle target_;
  std::uint64_t serial_ = 0;
  std::array<std::uint32_t, 2> size_{};
  bool drawn_ = false;  // the image holds a rendering
};

}  // namespace vornet::render::reflection
