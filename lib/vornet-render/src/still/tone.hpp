#pragma once
// The highlight-compressing tone curve and sRGB encoding shared by the live
// preview of a trace and the finished picture, so both agree.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vornet::render::still {

inline float tone_curve(float c) {
  return std::clamp(c * (2.51f * c + 0.03f) / (c * (2.43f * c + 0.59f) + 0.14f), 0.0f, 1.0f);
}

inline float srgb_encode(float x) { return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f; }

// A linear channel (already scaled by exposure) to a display byte.
inline std::uint8_t display_byte(float c) {
  float x = srgb_encode(tone_curve(std::max(c, 0.0f))) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(std::round(x), 0.0f, 255.0f));
}

}  // namespace vornet::render::still
