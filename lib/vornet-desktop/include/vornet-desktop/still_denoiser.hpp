#pragma once
// The optional still denoiser: the Open Image Denoise command-line program run
// as a child process on PFM files in a private scratch folder, and the still
// PNG encoder. The program is the one at the absolute path that
// VORNET_OIDN_EXECUTABLE names (a real Open Image Denoise), else the viewer's
// own beside the install tree (lib/kestrin/oidn/bin/oidnDenoise); nothing is
// cached between calls.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vornet-content/export/destination.hpp"

namespace vornet::desktop::still {

inline constexpr const char* kOidnVariable = "VORNET_OIDN_EXECUTABLE";

// The denoiser's input: RGB float triples, rows top to bottom; the albedo and
// normal guides are both present or both absent.
struct DenoiseInput {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const float> colour;
  std::optional<std::span<const float>> albedo;
  std::optional<std::span<const float>> normal;
};

using Denoise = std::function<std::expected<std::vector<float>, std::string>(const DenoiseInput&,
                                                                             const std::atomic<bool>& cancel)>;

// The program found for this process; `executable_path` is the running
// program (empty to read /proc/self/exe).
std::optional<std::filesystem::path> executable(const std::filesystem::path& executable_path = {});

// `denoise` when a program is found, otherwise nothing.
std::optional<Denoise> still_denoiser();

// Runs the program on the input; blocks for up to `deadline` (120 s) of
// denoising plus file work and polls `cancel` every 20 ms. A program that
// fails has the first line of its standard error, its own reason, after the
// exit status in the message.
std::expected<std::vector<float>, std::string> denoise(const DenoiseInput& input, const std::atomic<bool>& cancel,
                                                       std::chrono::milliseconds deadline = std::chrono::seconds(120));

// One PFM header line of at most 64 bytes, its line feed included.
std::expected<std::string, std::string> header_line(std::FILE* file);

// An 8-bit RGBA PNG tagged sRGB (perceptual), fast compression, into memory.
std::expected<std::vector<std::uint8_t>, std::string> encode_still_png(std::uint32_t width, std::uint32_t height,
                                                                       std::span<const std::uint8_t> rgba);
// The same into an export writer.
std::expected<void, content::exporting::IoError> encode_still_png(content::exporting::Output& sink,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba);

}  // namespace vornet::desktop::still
