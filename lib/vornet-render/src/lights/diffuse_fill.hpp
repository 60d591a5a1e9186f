#pragma once
// The diffuse fill of enhanced shading: a small procedural irradiance cube of
// soft sky light that brightens and warms with the sun's altitude, with a
// broad key lobe from a fixed direction, and a fallback specular cube from a
// three-colour gradient.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vornet::render::lights {

inline constexpr std::uint32_t kFillSide = 16;
inline constexpr std::uint32_t kFallbackSide = 32;
inline constexpr std::uint32_t kFallbackLevels = 6;  // 32 down to 1

// Six faces of half-float RGBA (+X, -X, +Y, -Y, +Z, -Z), levels largest first.
struct CubeBytes {
  std::uint32_t side = 0;
  std::uint32_t levels = 1;
  std::vector<std::byte> bytes;
};

// The altitude step (0..32) the fill is drawn for.
std::uint8_t fill_step(float altitude);
// The fill's linear colour towards unit direction `n` (cube frame) at a step.
std::array<float, 3> fill_radiance(std::uint8_t step, bool physical, std::array<float, 3> n);

class DiffuseFill {
 public:
  // The fill cube for the altitude and mode; redrawn only when the step or
  // the mode changes. The revision grows with every redraw.
  const std::shared_ptr<const CubeBytes>& update(bool physical, float altitude);
  // The gradient specular cube, made on first use.
  const std::shared_ptr<const CubeBytes>& fallback_specular();
  // Forgets both cubes: the next update draws again.
  void clear();
  [[nodiscard]] std::uint64_t revision() const { return revision_; }
  [[nodiscard]] const std::shared_ptr<const CubeBytes>& fill() const { return fill_; }

 private:
  std::shared_ptr<const CubeBytes> fill_;
  std::shared_ptr<const CubeBytes> fallback_;
  std::uint8_t step_ = 0;
  std::optional<bool> physical_;
  std::uint64_t revision_ = 0;
};

}  // namespace vornet::render::lights
