#pragma once
// The still denoiser's filter: an edge-avoiding non-local-means filter for a
// path-traced picture, guided by its first-hit albedo and normal.
//
// The colour is divided by the albedo, so textures are kept exactly and only
// the lighting is smoothed; single bright outliers are clamped to their
// neighbourhood first, so a stray firefly does not spread. The noise is
// measured surface by surface. Pixels are then averaged with those around
// them whose 3 x 3 neighbourhoods look alike once that noise is allowed for,
// and whose normal and albedo match: flat, noisy regions are smoothed, while
// shadow edges, creases and object outlines stay sharp. A second pass does
// the same with the neighbourhoods compared on the first pass's much less
// noisy result. The work is shared by `threads` threads (0: one per processor
// this process may run on).
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vornet::denoise {

// RGB float triples, width x height, rows top to bottom; the colour is linear
// HDR radiance, the albedo in [0, 1] and the normal a unit vector (zero where
// nothing was hit). Values outside those ranges are clamped where it matters.
struct Guided {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const float> colour;
  std::span<const float> albedo;
  std::span<const float> normal;
};

// The denoised colour in the same layout, or why the input cannot be used
// (sizes that disagree).
std::expected<std::vector<float>, std::string> filter(const Guided& input, unsigned threads = 0);

}  // namespace vornet::denoise
