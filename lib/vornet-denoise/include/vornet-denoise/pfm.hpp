#pragma once
// Colour portable float maps as the still denoiser exchanges them: three
// header lines ("PF", the width and the height, a scale whose sign gives the
// byte order: negative for little-endian), each ended by one white-space
// character, then RGB float triples row by row, the bottom row first. In
// memory the rows run top to bottom.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vornet::denoise {

// The largest width or height accepted.
inline constexpr std::uint32_t kMaxSide = 1u << 16;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> rgb;  // width x height triples, top row first
};

// Reads a colour map of either byte order. Refuses anything else with a
// readable reason: a greyscale map, a malformed header, a side of 0 or beyond
// kMaxSide, a file shorter or longer than its header says, and a value that
// is infinite or not a number.
std::expected<Image, std::string> read_pfm(const std::filesystem::path& path);

// Writes `image` as a little-endian map (scale "-1.0") to `path`, which must
// not exist yet: the bytes go to a new sibling file, which takes the name only
// when complete and never replaces a file that appeared meanwhile.
std::expected<void, std::string> write_new_pfm(const std::filesystem::path& path, const Image& image);

}  // namespace vornet::denoise
