#pragma once
// The sun's shadow found once per pixel for a multisampled model pass.
//
// A device that shades every fragment of a multisampled pass, hidden or not
// (no early depth test there), pays for the cascaded shadow lookups once per
// layer of surfaces under a pixel. With this step the frame first draws the
// opaque model into a single-sampled depth and normal image (where hidden
// fragments are skipped), then finds the sun's visibility of every visible
// point in one full-screen pass. The model pass reads that value instead of
// looking into the shadow maps: of the pixel and its four neighbours, the
// one whose depth is nearest the fragment's own, so that at outlines the
// surface behind takes a neighbour of its own surface rather than the shadow
// of the one in front. The air of physical daylight (light scattered in and
// transmittance between the eye and the point), which depends on the point
// alone, is found in the same pass and read the same way.
//
// Only opaque surfaces drawn with a lighting variant read it; blended
// surfaces, zone fills and the program that switches every feature at run
// time keep their own lookups. Its images exist only while it is in use.
#include <array>
#include <cstdint>

#include "effects/fullscreen.hpp"
#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::lights {

class SunShade {
 public:
  explicit SunShade(gpu::Device& device) : device_(device), fullscreen_(device) {}
  ~SunShade() { release(); }
  SunShade(const SunShade&) = delete;
  SunShade& operator=(const SunShade&) = delete;

  // Adds the programs and the step before the model pass.
  void install(RenderWorld& world);
  void release();
  [[nodiscard]] bool holds_targets() const { return static_cast<bool>(shade_); }

 private:
  void run(RenderWorld& world, FrameContext& ctx);
  bool ensure(std::uint32_t width, std::uint32_t height, bool air);

  gpu::Device& device_;
  effects::Fullscreen fullscreen_;
  gpu::TargetHandle view_, shade_;  // depth and normal of the view; depth with the sun's visibility
  std::array<std::uint32_t, 2> size_{};
  bool air_ = false;  // the shade image has the air's second image
};

}  // namespace vornet::render::lights
