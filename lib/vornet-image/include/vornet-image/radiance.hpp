#pragma once
// Radiance HDR (RGBE) images, flat and run-length scanlines, as environment
// texels; images wider than 2048 are halved until they fit.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vornet::image::radiance {

inline constexpr std::uint32_t kMaxSide = 16'384;
inline constexpr std::uint64_t kMaxTexels = 67'108'864;
inline constexpr std::uint32_t kDisplayWidth = 2'048;

struct Image {
  // width x height texels of 4 bytes (red, green, blue mantissas, shared
  // exponent with excess 128), rows from the top.
  std::vector<std::uint8_t> texels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Linear colour of one texel: black for exponent 0, else (m + 0.5) x 2^(e - 136).
void texel_to_linear(const std::uint8_t* texel, float rgb[3]);
void linear_to_texel(const float rgb[3], std::uint8_t* texel);

// The decoded image, or one readable message.
std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes);

}  // namespace vornet::image::radiance
