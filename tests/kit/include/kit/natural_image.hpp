#pragma once
// A procedural "natural" image (gradients, text-like edges, noise) for codec
// tests and benchmarks, and the PSNR they measure a decoded copy by.
#include <cstdint>
#include <vector>

namespace kit {

// RGBA8 pixels, deterministic for a given seed.
std::vector<std::uint8_t> natural_rgba(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);
// RGB8 pixels of the same image.
std::vector<std::uint8_t> natural_rgb(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

// PSNR in dB over the colour channels of two RGBA8 images (alpha too when with_alpha).
double psnr_rgba(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, bool with_alpha = false);

}  // namespace kit
