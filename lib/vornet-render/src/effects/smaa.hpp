#pragma once
// Morphological edge smoothing of the finished picture in three passes:
// luma edges (with local contrast adaptation), blending weights from the
// length and end shapes of each run of edge pixels (two lookup tables made
// by tools/effects and embedded in the library), and a blend of each pixel
// with the neighbour across its strongest edge. Its targets exist only while
// it is on.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "effects/fullscreen.hpp"
#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::effects {

// The quality the smoothing runs at (the preset of the finest setting).
inline constexpr float kSmaaThreshold = 0.05f;      // luma step that makes an edge
inline constexpr int kSmaaSearchSteps = 32;         // two pixels per step
inline constexpr float kSmaaContrastAdaptation = 2.0f;
// The share of a run end's blend kept where the end is a real corner (the
// crossing edge goes on past the step) rather than a stair step.
inline constexpr float kSmaaCornerRounding = 0.25f;

// The embedded lookup tables, decoded: RGBA8, rows as stored.
struct SmaaTables {
  std::uint32_t area_side = 0;  // square
  std::vector<std::uint8_t> area;
  std::uint32_t search_width = 0, search_height = 0;
  std::vector<std::uint8_t> search;
  // Thin diagonal lines: the band's cover of a chain pixel's neighbours and
  // of itself, by whether the chain goes on either way (2 x 2).
  std::uint32_t diagonal_side = 0;
  std::vector<std::uint8_t> diagonal;
};
std::expected<SmaaTables, std::string> smaa_tables();

class Smaa {
 public:
  explicit Smaa(gpu::Device& device) : device_(device), fullscreen_(device) {}
  ~Smaa() { release(); }
  Smaa(const Smaa&) = delete;
  Smaa& operator=(const Smaa&) = delete;

  void install(RenderWorld& world);
  // Smooths `source` (a picture of the frame's size); the target holding the
  // result, or none when a resource or program is missing this frame.
  std::optional<gpu::TargetHandle> run(RenderWorld& world, FrameContext& ctx, gpu::TextureHandle source);
  // Frees the targets and tables (smoothing switched off).
  void release();
  [[nodiscard]] bool holds_targets() const { return static_cast<bool>(edges_); }
  [[nodiscard]] gpu::TargetHandle edges() const { return edges_; }
  // The corner share in use; 1 blends corners like stair steps.
  float corner_rounding = kSmaaCornerRounding;
  // Thin diagonal lines found and smoothed as lines (tests switch it off to
  // see what the runs along x and y alone make of them).
  bool diagonal_lines = true;

 private:
  bool ensure(std::uint32_t width, std::uint32_t height);

  gpu::Device& device_;
  Fullscreen fullscreen_;
  gpu::TargetHandle edges_, weights_, output_;
  gpu::TextureHandle area_, search_, diagonal_;
  std::array<std::uint32_t, 2> size_{};
};

}  // namespace vornet::render::effects
