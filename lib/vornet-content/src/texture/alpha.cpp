/*
 * Finds out which model textures have alpha and recolours decoded pixels. For block sources,
 * alpha::binding scans the levels under the preparation budget and returns a binding that owns the
 * level-0 alpha and the reservation paying for it; its image index is a placeholder for the caller
 * to set. For decoded RGBA, alpha::analyse extracts the alpha without touching the budget.
 * color_shift::apply makes two passes, one to average hue, saturation and lightness and one to
 * move pixels by the distance to the target.
 */
#include "texture/alpha.hpp"

#include <algorithm>
#include <cmath>
#include <new>

#include "texture/building.hpp"

namespace vornet::content::textures {

namespace {

constexpr std::uint64_t kCoverageOverhead = 256;

bool translucent(std::span<const std::uint8_t> alpha) {
  return std::any_of(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a >= 1 && a <= 254; });
}

bool opaque(std::span<const std::uint8_t> alpha) {
  return std::all_of(alpha.begin(), alpha.end(), [](std::uint8_t a) { return a == 255; });
}

// Keeps only what the coverage needs and marks it allocated.
Status settle(Reservation& reservation, const std::optional<std::vector<std::uint8_t>>& coverage) {
  // The capacity, not the size, is what the vector keeps in memory, so that much stays reserved;
  // without coverage the overhead alone remains.
  const std::uint64_t keep = add_sat(coverage ? coverage->capacity() : 0, kCoverageOverhead);
  if (keep < reservation.host()) {
    if (auto r = reservation.reduce_to(keep, 0); !r) return std::unexpected(limit(r.error()));
  }
  return allocated(reservation);
}

}  // namespace

Result<std::pair<TextureBinding, model::ModelTexture>> alpha::binding(const SourceTexture& texture,
                                                                      const std::shared_ptr<PreparationBudget>& budget,
                                                                      const CancelCheck& cancel) {
  const Size size = texture.size;
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(texture.origins.size(), 0xFFFF'FFFFU));
  model::ModelTexture record;
  record.source_id = model::ModelId{texture.id};
  record.width = size.width;
  record.height = size.height;
  record.mips = n;
  std::optional<std::vector<std::uint8_t>> coverage;
  const auto encoding = texture.layout.encoding;
  const bool unread = encoding == texture::MipEncoding::EtcRgb || encoding == texture::MipEncoding::Bc1 ||
                      encoding == texture::MipEncoding::Bc1Swapped;
  auto main = reserve(budget, unread ? kCoverageOverhead
                                     : add_sat(mul_sat(size.width, size.height), kCoverageOverhead));
  if (!main) return std::unexpected(main.error());
  if (!unread) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
      const Size level = level_of(size, i);
      // Declared before bytes, so the charge for a smaller level outlives the buffer it covers.
      // Level 0 is already paid for by main.
      std::optional<Reservation> scan;
      if (i > 0) {
        auto r = reserve(budget, add_sat(mul_sat(level.width, level.height), kCoverageOverhead));
        if (!r) return std::unexpected(r.error());
        scan.emplace(std::move(*r));
      }
      auto bytes = texture.alpha_region(i, level, texture.origins[i], cancel);
      if (!bytes) return std::unexpected(from_texture(bytes.error()));
      // A byte other than 255 in any level sets has_alpha, while translucency and the kept
      // coverage come from level 0 alone. A texture cut out from level 1 on has has_alpha set but
      // no coverage.
      if (!opaque(*bytes)) record.has_alpha = true;
      if (i == 0) {
        record.has_translucency = translucent(*bytes);
        if (!opaque(*bytes)) coverage = std::move(*bytes);
      }
    }
  }
  if (auto s = settle(*main, coverage); !s) return std::unexpected(s.error());
  TextureBinding binding{std::move(coverage), std::move(*main), 0, Origin{}, size, n};
  return std::pair{std::move(binding), std::move(record)};
}

alpha::Analysis alpha::analyse(std::span<const std::uint8_t> rgba) {
  Analysis out;
  bool all_opaque = true;
  for (std::size_t i = 3; i < rgba.size(); i += 4) all_opaque = all_opaque && rgba[i] == 255;
  if (all_opaque) return out;
  std::vector<std::uint8_t> alpha(rgba.size() / 4);
  for (std::size_t p = 0; p < alpha.size(); ++p) alpha[p] = rgba[p * 4 + 3];
  out.translucent = translucent(alpha);
  out.coverage = std::move(alpha);
  return out;
}

namespace {

// Different 8-bit channels are at least 1/255 apart, so a difference below this means that r, g
// and b are equal.
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
// Bytes between two cancel checks. It must stay a multiple of 4 so that chunks start on a pixel:
// 16384 bytes are 4096 pixels.
constexpr std::size_t kChunk = 16'384;

struct Hsl {
  double h = 0;
  double s = 0;
  double l = 0;
  bool grey = false;  // max - min below epsilon
};

// Hue in sixths of a turn, not reduced modulo 6.
Hsl hsl(double r, double g, double b) {
  const double hi = std::max({r, g, b});
  const double lo = std::min({r, g, b});
  const double d = hi - lo;
  Hsl out;
  out.l = (hi + lo) / 2;
  if (d < kEpsilon) {
    out.grey = true;
    return out;
  }
  // The divisor is not zero here, because lightness 0 or 1 needs three equal channels, which
  // returned above as grey.
  out.s = d / (1 - std::fabs(2 * out.l - 1));
  if (g <= r && b <= r) {
    out.h = (g - b) / d;
  } else if (g >= b) {
    out.h = (b - r) / d + 2;
  } else {
    out.h = (r - g) / d + 4;
  }
  return out;
}

// One RGB channel of an HSL colour: n is 0 for red, 8 for green and 4 for blue, and a is half the
// chroma. Pure red has h 0, l 0.5 and a 0.5; n = 0 gives k = 0, clamped to -1, so v = 1 and the
// result is 255, while n = 8 clamps to 1 and gives 0.
std::uint8_t channel(double h, double l, double a, double n) {
  double k = std::fmod(2 * h + n, 12.0);
  // fmod keeps the sign of its dividend, and a shifted hue can be negative.
  if (k < 0) k += 12;
  const double v = l - a * std::clamp(std::min(k - 3, 9 - k), -1.0, 1.0);
  return static_cast<std::uint8_t>(std::clamp(std::round(v * 255), 0.0, 255.0));
}

}  // namespace

Status color_shift::apply(std::span<std::uint8_t> rgba, std::array<std::uint8_t, 3> target, const CancelCheck& cancel) {
  return apply(rgba, ColorShift{target}, cancel);
}

// The texture's average is taken over its pixels' own hue, saturation and
// lightness, not as the hue of its average colour: a texture of two opposite
// hues (blue bricks in yellow mortar) averages to a grey whose hue is noise,
// and shifting by it sends the bricks to an unrelated colour.
Status color_shift::apply(std::span<std::uint8_t> rgba, const ColorShift& shift, const CancelCheck& cancel) {
  if (rgba.empty()) return {};
  const std::size_t usable = rgba.size() / 4 * 4;
  std::uint64_t alpha = 0;
  double sums[3] = {0, 0, 0};
  for (std::size_t start = 0; start < usable; start += kChunk) {
    if (auto c = check_cancel(cancel); !c) return c;
    const std::size_t end = std::min(usable, start + kChunk);
    for (std::size_t i = start; i < end; i += 4) {
      const std::uint64_t a = rgba[i + 3];
      if (a == 0) continue;
      alpha += a;
      const Hsl px = hsl(rgba[i] / 255.0, rgba[i + 1] / 255.0, rgba[i + 2] / 255.0);
      const double w = static_cast<double>(a);
      sums[0] += px.h * w;
      sums[1] += px.s * w;
      sums[2] += px.l * w;
    }
  }
  if (alpha == 0) return {};
  const double total = static_cast<double>(alpha);
  Hsl avg;
  avg.h = sums[0] / total;
  avg.s = sums[1] / total;
  avg.l = sums[2] / total;
  const auto& target = shift.target;
  const Hsl goal = hsl(target[0] / 255.0, target[1] / 255.0, target[2] / 255.0);
  const bool colorize = shift.mode == ShiftMode::Colorize;
  for (std::size_t start = 0; start < usable; start += kChunk) {
    if (auto c = check_cancel(cancel); !c) return c;
    const std::size_t end = std::min(usable, start + kChunk);
    for (std::size_t i = start; i < end; i += 4) {
      const Hsl px = hsl(rgba[i] / 255.0, rgba[i + 1] / 255.0, rgba[i + 2] / 255.0);
      // A grey pixel has no hue to move, so it takes the target's. Other pixels turn as far as the
      // average does: with target hue 4 and average 1, a pixel at 1.5 goes to 4.5. Colorize
      // replaces hue and saturation and keeps just the differences in lightness.
      const double h = px.grey || colorize ? goal.h : px.h + goal.h - avg.h;
      const double s = colorize ? goal.s : std::clamp((px.grey ? 0.0 : px.s) + goal.s - avg.s, 0.0, 1.0);
      const double l = std::clamp(px.l + goal.l - avg.l, 0.0, 1.0);
      const double a = (1 - std::fabs(2 * l - 1)) * s / 2;
      rgba[i] = channel(h, l, a, 0);
      rgba[i + 1] = channel(h, l, a, 8);
      rgba[i + 2] = channel(h, l, a, 4);
    }
  }
  return {};
}

}  // namespace vornet::content::textures
