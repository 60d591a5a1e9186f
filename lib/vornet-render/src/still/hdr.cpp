/*
 * Turns the float rows read back from a traced still into 8-bit RGBA pixels. finish checks and
 * unpacks the rows, runs the denoiser if there is one, and hands the resulting linear images to
 * render, which grades and encodes them. render only reads those images and returns them with its
 * result, so it can run again with another adjustment without new tracing. Both poll the cancel
 * flag and then return an error instead of a partial picture.
 */
#include "vornet-render/still/hdr.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tone.hpp"

namespace vornet::render::still {

namespace {

constexpr std::size_t kChunk = 4096;

float smoothstep01(float x) { return x * x * (3 - 2 * x); }

// One NaN or infinite texel would otherwise spread to its neighbours in a denoiser that filters
// across pixels.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Copies `width` RGBA texels starting at `texel` of a row into RGB triples.
void unpack(const std::uint8_t* row, std::uint64_t texel, std::uint32_t width, float* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    float rgba[4];
    std::memcpy(rgba, row + (texel + x) * 16, 16);
    for (int c = 0; c < 3; ++c) out[x * 3 + c] = finite_or_zero(rgba[c]);
  }
}

}  // namespace

// Rounds a row of 16-byte texels up to a multiple of 256 bytes: 100 texels take 1600 bytes and
// give a stride of 1792.
std::size_t readback_stride(std::uint64_t texels) {
  std::uint64_t bytes = texels * 16;
  return static_cast<std::size_t>((bytes + 255) / 256 * 256);
}

std::expected<Finished, std::string> finish(std::span<const std::uint8_t> readback, const Options& options,
                                            const Denoiser* denoiser, const std::atomic<bool>& cancel) {
  const std::uint32_t w = options.width, h = options.height;
  const bool guides = options.denoise;
  // With guides, each row holds colour, albedo and normal side by side, w texels apiece, and the
  // padding follows only after the third.
  const std::uint64_t texels = std::uint64_t{w} * (guides ? 3 : 1);
  const std::size_t stride = readback_stride(texels);
  // This exact match, padding of the last row included, keeps the row reads below inside the
  // buffer.
  if (readback.size() != stride * h) return std::unexpected("Unexpected HDR readback size");
  Hdr hdr{w, h, Radiance(std::size_t{w} * h * 3), std::nullopt, std::nullopt};
  if (guides) {
    hdr.albedo.emplace(hdr.colour.size());
    hdr.normal.emplace(hdr.colour.size());
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(kCancelledText);
    const std::uint8_t* row = readback.data() + std::size_t{y} * stride;
    const std::size_t at = std::size_t{y} * w * 3;
    unpack(row, 0, w, hdr.colour.data() + at);
    if (guides) {
      unpack(row, w, w, hdr.albedo->data() + at);
      unpack(row, std::uint64_t{w} * 2, w, hdr.normal->data() + at);
    }
  }
  Images images{w, h, nullptr, nullptr};
  std::optional<std::string> denoise_failure;
  if (denoiser != nullptr && *denoiser) {
    auto denoised = (*denoiser)(hdr, cancel);
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(kCancelledText);
    // A failed denoiser leaves the traced radiance intact: keep it and say why
    // the denoised image is missing instead of discarding minutes of tracing.
    if (!denoised) denoise_failure = denoised.error();
    else if (denoised->size() != hdr.colour.size()) denoise_failure = "Unexpected HDR pixel count";
    else images.denoised = std::make_shared<const Radiance>(std::move(*denoised));
  }
  // The move empties hdr.colour, so it has to come after the denoiser and the size comparison that
  // read it.
  images.colour = std::make_shared<const Radiance>(std::move(hdr.colour));
  // Asking for the denoised image when there is none makes render fail, so a failed denoiser falls
  // back to the traced colour here.
  Adjustment grade{options.shadows, options.midtones, options.highlights, options.white_balance,
                   options.denoise && images.denoised != nullptr};
  auto out = render(images, grade, cancel, options.exposure);
  if (out) out->denoise_failure = std::move(denoise_failure);
  return out;
}

std::expected<Finished, std::string> render(const Images& images, const Adjustment& adjustment,
                                            const std::atomic<bool>& cancel, float exposure) {
  const Radiance* source = images.colour.get();
  if (adjustment.denoised) {
    if (!images.denoised) return std::unexpected("The denoised image is unavailable");
    source = images.denoised.get();
  }
  const std::size_t count = std::size_t{images.width} * images.height;
  if (source == nullptr || source->size() != count * 3) return std::unexpected("Unexpected HDR pixel count");
  const float e = std::exp2(exposure);
  // The shift is split between red and blue: a white balance of 1 multiplies red by about 1.41 and
  // divides blue by the same, leaving green alone.
  const float wb = std::exp2(adjustment.white_balance / 2);
  const float tiny = std::ldexp(1.0f, -23);
  const bool flat = std::abs(adjustment.shadows) <= tiny && std::abs(adjustment.midtones) <= tiny &&
                    std::abs(adjustment.highlights) <= tiny;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(count * 4);
  std::uint8_t* out = pixels->data();
  const float* in = source->data();
  for (std::size_t start = 0; start < count; start += kChunk) {
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(kCancelledText);
    const std::size_t end = std::min(count, start + kChunk);
    for (std::size_t i = start; i < end; ++i) {
      float r = in[i * 3], g = in[i * 3 + 1], b = in[i * 3 + 2];
      float k = e;
      if (!flat) {
        float l = (0.2126f * r + 0.7152f * g + 0.0722f * b) * e;
        // Stops above or below 0.18; the floor keeps black pixels away from log2(0).
        float u = std::log2(std::max(l, 1e-6f) / 0.18f);
        float ws = smoothstep01(std::clamp(u / -6, 0.0f, 1.0f));
        float wh = smoothstep01(std::clamp(u / 6, 0.0f, 1.0f));
        // The three weights sum to 1, and shadows and highlights never overlap. At u = 3, wh is
        // 0.5 and ws is 0, so highlights and midtones count half each; from 6 stops up only
        // highlights act.
        k = std::exp2(wh * adjustment.highlights + (1 - ws - wh) * adjustment.midtones + ws * adjustment.shadows) * e;
      }
      const float channel[3] = {std::max(r, 0.0f) * k * wb, std::max(g, 0.0f) * k, std::max(b, 0.0f) * k / wb};
      for (int c = 0; c < 3; ++c) out[i * 4 + c] = display_byte(std::min(channel[c], 10000.0f));
      out[i * 4 + 3] = 255;
    }
  }
  Finished f;
  f.images = images;
  f.pixels = std::move(pixels);
  f.adjustment = adjustment;
  f.shows_denoised = adjustment.denoised;
  return f;
}

}  // namespace vornet::render::still
