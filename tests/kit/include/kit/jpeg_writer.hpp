#pragma once
// Baseline JPEG files for decoder tests, written with libjpeg.
#include <cstdint>
#include <vector>

namespace kit {

// `rgb` holds width x height x 3 bytes, rows from the top.
std::vector<std::uint8_t> jpeg_of(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                                  int quality);

}  // namespace kit
