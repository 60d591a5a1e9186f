/*
 * Computes two small half-float cube maps on the CPU: a diffuse fill that follows the sun's
 * altitude and a gradient specular fallback. update reduces the altitude to a coarse step, and a
 * new step or mode makes it run fill_radiance for each texel through cube_level. A cube is built
 * whole and then swapped in, so a holder of the earlier shared pointer keeps an unchanged cube.
 * Making the fallback does not move the revision.
 */
#include "lights/diffuse_fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "environment/environment.hpp"
#include "vornet-base/half.hpp"

namespace vornet::render::lights {

namespace diffuse_fill_detail {
// The key light's fixed direction: (4, 1.2, -3) normalised.
constexpr std::array<float, 3> kKey{0.7779099f, 0.23337297f, -0.58343244f};

void put_texel(std::vector<std::byte>& out, std::size_t at, std::array<float, 3> rgb) {
  const std::uint16_t h[4] = {float_to_half(rgb[0]), float_to_half(rgb[1]), float_to_half(rgb[2]), float_to_half(1.0f)};
  std::memcpy(out.data() + at, h, sizeof h);
}

// Six faces of `side`, each texel from `fn(direction)`.
template <typename Fn>
std::vector<std::byte> cube_level(std::uint32_t side, Fn fn) {
  std::vector<std::byte> out(std::size_t{6} * side * side * 8);
  std::size_t at = 0;
  for (int face = 0; face < 6; ++face)
    for (std::uint32_t r = 0; r < side; ++r)
      for (std::uint32_t c = 0; c < side; ++c) {
        // Samples sit at texel centres: with side 2 the columns are at -0.5 and 0.5, so none falls
        // on a face border.
        const float u = (2.0f * static_cast<float>(c) + 1) / static_cast<float>(side) - 1;
        const float v = (2.0f * static_cast<float>(r) + 1) / static_cast<float>(side) - 1;
        put_texel(out, at, fn(environment::face_direction(face, u, v)));
        at += 8;
      }
  return out;
}

std::array<float, 3> mix3(std::array<float, 3> a, std::array<float, 3> b, float t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}
}  // namespace diffuse_fill_detail

std::uint8_t fill_step(float altitude) {
  // A NaN would pass through the clamps and make the cast to an integer undefined, so a non-finite
  // altitude counts as 0. The ramp runs from -8 to 6: an altitude of -1 gives 0.5 before
  // smoothing.
  if (!std::isfinite(altitude)) altitude = 0;
  const float t = environment::smooth_step(std::clamp((altitude + 8.0f) / 14.0f, 0.0f, 1.0f));
  return static_cast<std::uint8_t>(std::clamp(std::round(t * 32.0f), 0.0f, 255.0f));
}

std::array<float, 3> fill_radiance(std::uint8_t step, bool physical, std::array<float, 3> n) {
  const float y = static_cast<float>(step) / 32.0f;
  const std::array<float, 3> tint{y * 1.0f + 0.91f * (1 - y), y * 0.94f + 0.91f * (1 - y), y * 0.8f + 0.91f * (1 - y)};
  const float intensity = physical ? 35000.0f * y + 25000.0f : 0.62f * y + 1.38f;
  const auto& k = diffuse_fill_detail::kKey;
  const float key = std::max(n[0] * k[0] + n[1] * k[1] + n[2] * k[2], 0.0f);
  // The key lobe is scaled by y, so at step 0 just the up-down gradient is left: straight up in
  // the non-physical mode gives 0.66 * 1.38 = 0.91, and times the 0.91 tint about 0.83.
  const float value = ((0.42f + 0.24f * n[1]) + y * (0.08f + 0.48f * key * key)) * intensity;
  return {value * tint[0], value * tint[1], value * tint[2]};
}

const std::shared_ptr<const CubeBytes>& DiffuseFill::update(bool physical, float altitude) {
  const std::uint8_t step = fill_step(altitude);
  if (fill_ && physical_ == physical && step_ == step) return fill_;
  auto cube = std::make_shared<CubeBytes>();
  cube->side = kFillSide;
  cube->bytes = diffuse_fill_detail::cube_level(kFillSide, [&](std::array<float, 3> n) { return fill_radiance(step, physical, n); });
  fill_ = std::move(cube);
  step_ = step;
  physical_ = physical;
  ++revision_;
  return fill_;
}

const std::shared_ptr<const CubeBytes>& DiffuseFill::fallback_specular() {
  if (fallback_) return fallback_;
  using environment::srgb_to_linear;
  auto linear = [](float r, float g, float b) {
    return std::array<float, 3>{srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b)};
  };
  const auto top = linear(0.91f, 0.90f, 0.87f), middle = linear(0.96f, 0.93f, 0.87f), bottom = linear(0.38f, 0.35f, 0.31f);
  auto cube = std::make_shared<CubeBytes>();
  cube->side = kFallbackSide;
  cube->levels = kFallbackLevels;
  // Rougher levels see a wider cone, so the horizon band widens level by level
  // (a prefilter of a gradient that only varies with height).
  for (std::uint32_t level = 0; level < kFallbackLevels; ++level) {
    const float width = 0.02f + 0.25f * static_cast<float>(level);
    auto level_bytes = diffuse_fill_detail::cube_level(kFallbackSide >> level, [&](std::array<float, 3> d) {
      // At the horizon t is 0 and the colour is middle. Level 0 reaches top or bottom within a
      // height of 0.02, while level 5 has width 1.27, so even straight up goes only 1 / 1.27 =
      // 0.79 of the way to top.
      const float t = std::clamp(d[1] / width, -1.0f, 1.0f);
      return t >= 0 ? diffuse_fill_detail::mix3(middle, top, t) : diffuse_fill_detail::mix3(middle, bottom, -t);
    });
    cube->bytes.insert(cube->bytes.end(), level_bytes.begin(), level_bytes.end());
  }
  fallback_ = std::move(cube);
  return fallback_;
}

// The revision grows here too and is not reset, so a number already seen does not come back for a
// different cube.
void DiffuseFill::clear() {
  fill_.reset();
  fallback_.reset();
  physical_.reset();
  ++revision_;
}

}  // namespace vornet::render::lights
