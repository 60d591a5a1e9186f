/*
 * Shrinks RGB and RGBA images by area averaging in linear light. For each target pixel, footprint
 * finds the source pixels beneath it and overlap gives their weights; colours pass through the
 * table from linear_lut, are averaged, and return to bytes through encode_srgb. reduce and
 * reduce_rgba append whole rows in order, and project_thumbnail repeats reduce until the image
 * fits.
 */
#include "vornet-content/imaging/mips.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace vornet::content::mips {

namespace {

// The source pixels of target pixel x along one axis and their weights, in
// units where a source pixel spans t and a target pixel spans s.
struct Span {
  std::uint64_t first = 0, last = 0;  // half-open
};

// Rounds outwards so partly covered pixels count. Shrinking 5 pixels to 2, target 0 uses source 0
// to 2 and target 1 uses 2 to 4, sharing the middle one.
Span footprint(std::uint64_t x, std::uint64_t s, std::uint64_t t) {
  return Span{x * s / t, ((x + 1) * s + t - 1) / t};
}

// Valid only for i inside the footprint of x; elsewhere the unsigned subtraction would wrap. In
// the 5 to 2 case, target 0 gets weights 2, 2 and 1.
std::uint64_t overlap(std::uint64_t x, std::uint64_t i, std::uint64_t s, std::uint64_t t) {
  return std::min((x + 1) * s, (i + 1) * t) - std::max(x * s, i * t);
}

// The vector comes back empty with its capacity reserved, so callers must append and not index.
// Allocation failures become a ResourceLimit error.
Result<std::vector<std::uint8_t>> zeroed_output(std::uint64_t bytes) {
  try {
    std::vector<std::uint8_t> out;
    out.reserve(bytes);
    return out;
  } catch (const std::bad_alloc& e) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, e.what()));
  } catch (const std::length_error& e) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, e.what()));
  }
}

}  // namespace

// Maps each sRGB byte to linear light. The static local is built on first use, and C++ makes that
// initialisation thread-safe.
const Table& linear_lut() {
  static const Table table = [] {
    Table t{};
    for (int i = 0; i < 256; ++i) {
      const double x = i / 255.0;
      t[i] = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

// Inverse of linear_lut, rounded to nearest. Linear 0.5, an even mix of black and white, gives 188
// and not 128. NaN is turned into 0 because casting it to an integer is undefined.
std::uint8_t encode_srgb(double v) {
  if (v >= 1.0) return 255;
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  const double code = std::round(s * 255.0);
  return static_cast<std::uint8_t>(std::clamp(std::isnan(code) ? 0.0 : code, 0.0, 255.0));
}

std::array<std::uint8_t, 3> average(std::span<const std::uint8_t> rgb, std::uint32_t sw, std::uint32_t sh,
                                    std::uint32_t tw, std::uint32_t th, std::uint32_t x, std::uint32_t y,
                                    const Table& table) {
  const Span cols = footprint(x, sw, tw);
  const Span rows = footprint(y, sh, th);
  double weight = 0, r = 0, g = 0, b = 0;
  for (std::uint64_t j = rows.first; j < rows.last; ++j) {
    const double wy = static_cast<double>(overlap(y, j, sh, th));
    for (std::uint64_t i = cols.first; i < cols.last; ++i) {
      const std::uint64_t at = (j * sw + i) * 3;
      // Pixels past the end of the buffer are left out of both the sums and the weight, so they do
      // not darken the result.
      if (at + 3 > rgb.size()) continue;
      const double w = wy * static_cast<double>(overlap(x, i, sw, tw));
      weight += w;
      r += w * table[rgb[at]];
      g += w * table[rgb[at + 1]];
      b += w * table[rgb[at + 2]];
    }
  }
  // Weights are whole numbers, so this changes the divisor only when nothing was added, and the
  // pixel is then black.
  const double d = std::max(weight, 1.0);
  return {encode_srgb(r / d), encode_srgb(g / d), encode_srgb(b / d)};
}

Result<std::vector<std::uint8_t>> reduce(std::span<const std::uint8_t> rgb, std::uint32_t sw, std::uint32_t sh,
                                         std::uint32_t tw, std::uint32_t th, const CancelCheck& cancel) {
  // Keeps the byte count within 32 bits: the largest accepted area, 1431655765, times 3 is exactly
  // 2^32 - 1.
  if (std::uint64_t{tw} * th >= 1'431'655'766ULL) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, "mip level too large"));
  }
  auto out = zeroed_output(std::uint64_t{tw} * th * 3);
  if (!out) return out;
  const Table& table = linear_lut();
  for (std::uint32_t y = 0; y < th; ++y) {
    if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
    for (std::uint32_t x = 0; x < tw; ++x) {
      const auto px = average(rgb, sw, sh, tw, th, x, y, table);
      out->insert(out->end(), px.begin(), px.end());
    }
  }
  return out;
}

// Colour is weighted by alpha as well as area, so transparent pixels do not tint the edges. An
// opaque red pixel averaged evenly with a transparent one stays full red, with alpha 127.5 rounded
// to 128.
Result<std::vector<std::uint8_t>> reduce_rgba(std::span<const std::uint8_t> rgba, std::uint32_t sw,
                                              std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                              const CancelCheck& cancel) {
  if (std::uint64_t{tw} * th > 1'073'741'823ULL) {
    return std::unexpected(Error(ErrorKind::ResourceLimit, "mip level too large"));
  }
  auto out = zeroed_output(std::uint64_t{tw} * th * 4);
  if (!out) return out;
  const Table& table = linear_lut();
  for (std::uint32_t y = 0; y < th; ++y) {
    if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
    const Span rows = footprint(y, sh, th);
    for (std::uint32_t x = 0; x < tw; ++x) {
      const Span cols = footprint(x, sw, tw);
      double weight = 0, covered = 0, r = 0, g = 0, b = 0;
      for (std::uint64_t j = rows.first; j < rows.last; ++j) {
        const double wy = static_cast<double>(overlap(y, j, sh, th));
        for (std::uint64_t i = cols.first; i < cols.last; ++i) {
          const std::uint64_t at = (j * sw + i) * 4;
          if (at + 4 > rgba.size()) continue;
          const double w = wy * static_cast<double>(overlap(x, i, sw, tw));
          const double a = rgba[at + 3] / 255.0;
          weight += w;
          covered += w * a;
          r += w * a * table[rgba[at]];
          g += w * a * table[rgba[at + 1]];
          b += w * a * table[rgba[at + 2]];
        }
      }
      weight = std::max(weight, 1.0);
      // Colour is divided by the covered weight and alpha by the full weight. With no coverage
      // there is no colour to recover, so black is stored.
      if (covered > 0) {
        out->push_back(encode_srgb(r / covered));
        out->push_back(encode_srgb(g / covered));
        out->push_back(encode_srgb(b / covered));
      } else {
        out->insert(out->end(), {0, 0, 0});
      }
      out->push_back(static_cast<std::uint8_t>(std::min(std::round(covered / weight * 255.0), 255.0)));
    }
  }
  return out;
}

// Halves both sides, rounding up, until neither exceeds 1024: 3000 by 1000 becomes 1500 by 500,
// then 750 by 250. An image that already fits is returned unchanged.
Result<document::Raster> project_thumbnail(document::Raster raster, const CancelCheck& cancel) {
  const std::uint32_t w = raster.width, h = raster.height;
  if (w < 1 || w > 4096 || h < 1 || h > 4096 || std::uint64_t{w} * h > 4'194'304 ||
      raster.pixels.size() != std::uint64_t{w} * h * 3) {
    return std::unexpected(Error(ErrorKind::Malformed, "Invalid project preview pixels"));
  }
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  while (raster.width > 1024 || raster.height > 1024) {
    // Subtracting the rounded-down half rounds up, so a side of 1 stays 1 and never reaches zero.
    const std::uint32_t nw = raster.width - raster.width / 2, nh = raster.height - raster.height / 2;
    auto next = reduce(raster.pixels, raster.width, raster.height, nw, nh, cancel);
    if (!next) return std::unexpected(next.error());
    raster = document::Raster{nw, nh, std::move(*next)};
  }
  return raster;
}

}  // namespace vornet::content::mips
