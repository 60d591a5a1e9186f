#pragma once
// Finishing a traced still: the accumulation read back from the tracer becomes
// linear colour (and the denoiser's guides), the optional denoiser runs, and
// the display picture is graded, tone mapped and encoded to 8-bit sRGB. Runs
// on the still's worker thread and polls the cancellation flag as it goes.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vornet-render/still/options.hpp"

namespace vornet::render::still {

// Linear HDR images as width x height RGB float triples, rows top to bottom.
using Radiance = std::vector<float>;

// The denoiser's input: colour plus, when denoising was asked for, the
// first-hit albedo and normal guides.
struct Hdr {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Radiance colour;
  std::optional<Radiance> albedo;
  std::optional<Radiance> normal;
};

// Returns the denoised colour (width x height RGB triples) or an error text.
using Denoiser = std::function<std::expected<Radiance, std::string>(const Hdr&, const std::atomic<bool>& cancel)>;

struct Images {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<const Radiance> colour;
  std::shared_ptr<const Radiance> denoised;  // absent unless the denoiser succeeded
};

struct Finished {
  Images images;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // RGBA8, rows top to bottom
  Adjustment adjustment;  // the grade `pixels` were made with (its `denoised` is `shows_denoised`)
  bool shows_denoised = false;
  // Why the denoised image is missing although denoising was asked for: the
  // denoiser's own text. The undenoised picture is kept and shown instead.
  std::optional<std::string> denoise_failure;
};

// Bytes per row of a readback of `texels` RGBA32F texels: 16 per texel,
// padded up to a multiple of 256.
std::size_t readback_stride(std::uint64_t texels);

inline constexpr const char* kCancelledText = "Still processing canceled";

// Unpacks the readback, runs the denoiser when given, and grades with the
// options' exposure and tones.
std::expected<Finished, std::string> finish(std::span<const std::uint8_t> readback, const Options& options,
                                            const Denoiser* denoiser, const std::atomic<bool>& cancel);

// Grades kept images again.
std::expected<Finished, std::string> render(const Images& images, const Adjustment& adjustment,
                                            const std::atomic<bool>& cancel, float exposure);
using Grader = std::function<std::expected<Finished, std::string>(const Images&, const Adjustment&,
                                                                  const std::atomic<bool>&, float)>;

}  // namespace vornet::render::still
