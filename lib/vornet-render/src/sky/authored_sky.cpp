/*
 * Resamples a panorama of shared-exponent texels into the six faces of a half-float cube, and
 * separately averages its luminance over the sphere. Both entry points read texels through decode,
 * which answers black for a null list or an index past its end, so an image shorter than its
 * stated size still yields a complete cube. cubemap goes from cube texel to direction, then to
 * panorama coordinates, then to a blend of four texels; mean_radiance walks the list row by row.
 */
#include "sky/authored_sky.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "vornet-base/half.hpp"

namespace vornet::render::authored_sky {

namespace authored_sky_detail {
constexpr float kPi = 3.14159265358979f;
using Texel = std::array<std::uint8_t, 4>;

// A texel's linear value; exponent 0 (and a texel past the list) is black.
std::array<float, 3> decode(const std::vector<Texel>* pixels, std::uint64_t index) {
  if (pixels == nullptr || index >= pixels->size()) return {0, 0, 0};
  const Texel& t = (*pixels)[index];
  if (t[3] == 0) return {0, 0, 0};
  // An exponent of 136 gives a scale of 1 and 129 gives 1/128, so byte 128 with exponent 129
  // decodes to 128.5 / 128, about 1.004.
  const float scale = std::ldexp(1.0f, static_cast<int>(t[3]) - 136);
  return {(t[0] + 0.5f) * scale, (t[1] + 0.5f) * scale, (t[2] + 0.5f) * scale};
}

// At least 1, so the column modulus in cubemap and the division by the height in mean_radiance
// cannot divide by zero.
std::uint32_t side_of(std::uint32_t v) { return std::clamp<std::uint32_t>(v, 1, 65'535); }
}  // namespace authored_sky_detail

lights::CubeBytes cubemap(const vornet::model::EnvironmentImage& image) {
  using namespace authored_sky_detail;
  lights::CubeBytes out;
  out.side = kFaceSide;
  out.bytes.resize(std::size_t{6} * kFaceSide * kFaceSide * 8);
  const std::vector<Texel>* pixels = image.pixels.get();
  const float rot = (std::isfinite(image.rotation) ? image.rotation : 0.0f) * 0.017453292f;
  const std::int64_t w = side_of(image.width), h = side_of(image.height);
  const std::uint16_t one = float_to_half(1.0f);
  std::size_t at = 0;
  for (int face = 0; face < 6; ++face)
    for (std::uint32_t y = 0; y < kFaceSide; ++y)
      for (std::uint32_t x = 0; x < kFaceSide; ++x) {
        const float a = (2.0f * static_cast<float>(y) + 1) / kFaceSide - 1;
        const float b = (2.0f * static_cast<float>(x) + 1) / kFaceSide - 1;
        std::array<float, 3> d;
        switch (face) {
          case 0: d = {1, -a, -b}; break;
          case 1: d = {-1, -a, b}; break;
          case 2: d = {b, 1, a}; break;
          case 3: d = {b, -1, -a}; break;
          case 4: d = {b, -a, 1}; break;
          default: d = {-b, -a, -1}; break;
        }
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (auto& c : d) c /= len;
        // +X has longitude 0 and lands at u = 0.5, the middle of the panorama; a rotation of 90
        // degrees moves it to u = 0.75.
        const float lambda = std::atan2(-d[2], d[0]);
        float u = std::fmod(0.5f - (lambda - rot) / (2 * kPi), 1.0f);
        // fmod keeps the sign of its argument, so -0.25 has to be brought up to 0.75.
        if (u < 0) u += 1;
        const float v = std::acos(std::clamp(d[1], -1.0f, 1.0f)) / kPi;
        // Texel centres sit at whole numbers after the half-texel shift, so px can fall to -0.5;
        // its floor of -1 then wraps to column w - 1.
        const float px = u * static_cast<float>(w) - 0.5f;
        const float x0f = std::floor(px), fx = px - x0f;
        auto column = [&](std::int64_t c) { return std::min(((c % w) + w) % w, w - 1); };
        const std::int64_t c0 = column(static_cast<std::int64_t>(x0f)), c1 = column(static_cast<std::int64_t>(x0f) + 1);
        const float py = std::clamp(v * static_cast<float>(h) - 0.5f, 0.0f, static_cast<float>(h - 1));
        const float y0f = std::floor(py), fy = py - y0f;
        const std::int64_t r0 = std::min(static_cast<std::int64_t>(y0f), h - 1), r1 = std::min(r0 + 1, h - 1);
        auto texel = [&](std::int64_t r, std::int64_t c) { return decode(pixels, static_cast<std::uint64_t>(r * w + c)); };
        const auto t00 = texel(r0, c0), t01 = texel(r0, c1), t10 = texel(r1, c0), t11 = texel(r1, c1);
        std::uint16_t half[4];
        for (int k = 0; k < 3; ++k)
          half[k] = float_to_half(t00[k] * (1 - fx) * (1 - fy) + t01[k] * fx * (1 - fy) + t10[k] * (1 - fx) * fy +
                                  t11[k] * fx * fy);
        half[3] = one;
        std::memcpy(out.bytes.data() + at, half, sizeof half);
        at += 8;
      }
  return out;
}

float mean_radiance(const vornet::model::EnvironmentImage& image) {
  using namespace authored_sky_detail;
  const std::vector<Texel>* pixels = image.pixels.get();
  const std::uint64_t n = pixels == nullptr ? 0 : pixels->size();
  if (n == 0) return 0;
  const std::uint64_t w = std::max<std::uint32_t>(image.width, 1), h = side_of(image.height);
  // Rounded up so that a partly filled last row counts: 10 texels at width 4 and height 4 give 3
  // rows, the last holding 2.
  const std::uint64_t rows = std::min((n + w - 1) / w, h);
  double sum = 0, count = 0;
  for (std::uint64_t i = 0; i < rows; ++i) {
    const float weight = std::sin((static_cast<float>(i) + 0.5f) * kPi / static_cast<float>(h));
    const std::uint64_t end = std::min((i + 1) * w, n);
    double row = 0;
    for (std::uint64_t t = i * w; t < end; ++t) {
      const auto c = decode(pixels, t);
      row += 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    }
    sum += static_cast<double>(weight) * row;
    // Counting the texels actually present keeps a short last row from pulling the mean down.
    count += static_cast<double>(weight) * static_cast<double>(end - i * w);
  }
  return count > 0 ? static_cast<float>(sum / count) : 0.0f;
}

}  // namespace vornet::render::authored_sky
