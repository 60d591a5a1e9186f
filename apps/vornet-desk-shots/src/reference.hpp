#pragma once
// Tolerant comparison of a shot with its stored reference: both at a quarter
// of the shot's size (box-filtered), each channel may differ by a small
// amount, and only a bounded share of pixels may differ by more. References
// are written only when asked (--write-reference), after looking at the shots.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace desk_shots {

struct Tolerance {
  int channel = 24;                    // a pixel differs when any channel is further off than this
  double differing_share = 0.005;      // at most this share of pixels may differ
};

// The number of differing pixels, or why the reference could not be compared.
std::expected<std::size_t, std::string> differing_pixels(const std::vector<std::uint8_t>& small, std::uint32_t width,
                                                         std::uint32_t height, const std::filesystem::path& reference,
                                                         const Tolerance& tolerance);

std::expected<void, std::string> write_reference(const std::vector<std::uint8_t>& small, std::uint32_t width,
                                                 std::uint32_t height, const std::filesystem::path& reference);

}  // namespace desk_shots
