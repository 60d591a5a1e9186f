#pragma once
// Bloom of physical daylight: the scene-referred picture filtered down a
// chain of half-size targets (the first no taller than the bloom's mip
// dimension) and back up, each level blended over the next larger one with
// an energy-conserving factor that favours the wide, low levels a little.
#include <vector>

#include "effects/fullscreen.hpp"
#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::effects {

inline constexpr float kBloomIntensity = 0.07f;
inline constexpr float kBloomLowFrequencyBoost = 0.35f;
inline constexpr float kBloomBoostCurvature = 0.95f;
inline constexpr float kBloomHighPass = 1.0f;

// The blend factor of level `mip` of `max_mip` (energy conserving).
float bloom_blend(float mip, float max_mip);
// Level sizes, largest first, for a picture and a maximum mip dimension.
std::vector<std::array<std::uint32_t, 2>> bloom_levels(std::uint32_t width, std::uint32_t height, std::uint32_t mip);

class Bloom {
 public:
  explicit Bloom(gpu::Device& device) : device_(device), fullscreen_(device) {}
  ~Bloom() { release(); }
  Bloom(const Bloom&) = delete;
  Bloom& operator=(const Bloom&) = delete;

  void install(RenderWorld& world);
  // Filters `source`; the blurred picture to blend over it at `blend`, or none.
  std::optional<std::pair<gpu::TextureHandle, float>> run(RenderWorld& world, FrameContext& ctx, gpu::TextureHandle source,
                                                          std::uint32_t mip);
  // Frees the chain (bloom switched off).
  void release();
  [[nodiscard]] std::size_t levels() const { return chain_.size(); }

 private:
  gpu::Device& device_;
  Fullscreen fullscreen_;
  std::vector<gpu::TargetHandle> chain_;
  std::vector<std::array<std::uint32_t, 2>> sizes_;
};

}  // namespace vornet::render::effects
