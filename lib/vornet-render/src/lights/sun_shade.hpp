#pragma once
// The model's light found once per pixel for a multisampled model pass.
//
// A device that shades every fragment of a multisampled pass, hidden or not
// (no early depth test there), pays for the whole lighting (shadow lookups,
// environment cubes, the air) once per layer of surfaces under a pixel.
// With this step the frame first draws the opaque model's depth into a
// single-sampled image, then the model again over that depth with an
// equal-or-nearer test and the frame's own lighting program: a
// single-sampled pass skips hidden fragments, so each visible point is lit
// once, and only where the model is. The opaque surfaces of the model pass
// then copy that light: of the pixel and its four neighbours, the one whose
// depth is nearest the fragment's own, so that at outlines the surface
// behind takes the light of its own side rather than that of the one in
// front. The samples of a pixel still find their own coverage and depth.
//
// Blended surfaces, zone fills, lines and the program that switches every
// feature at run time keep lighting themselves. Its images exist only while
// it is in use.
#include <array>
#include <cstdint>

#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::lights {

class SunShade {
 public:
  explicit SunShade(gpu::Device& device) : device_(device) {}
  ~SunShade() { release(); }
  SunShade(const SunShade&) = delete;
  SunShade& operator=(const SunShade&) = delete;

  // Adds the programs and the step before the model pass.
  void install(RenderWorld& world);
  void release();
  [[nodiscard]] bool holds_targets() const { return static_cast<bool>(shade_); }

 private:
  void run(RenderWorld& world, FrameContext& ctx);
  bool ensure(std::uint32_t width, std::uint32_t height);

  gpu::Device& device_;
  gpu::TargetHandle shade_;  // the light of each pixel's visible point, and its depth
  std::array<std::uint32_t, 2> size_{};
};

}  // namespace vornet::render::lights
