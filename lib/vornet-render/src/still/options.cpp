/*
 * Range checks for the settings of a new still and for a later tone adjustment. Both overloads
 * return nullopt on success and otherwise the message of the first failed check, so the order here
 * decides which message a caller with several bad values gets.
 */
#include "vornet-render/still/options.hpp"

#include <cmath>

namespace vornet::render::still {

namespace {
// Inclusive; NaN and infinities fail.
bool within(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
bool tones_ok(float s, float m, float h) { return within(s, -2, 2) && within(m, -2, 2) && within(h, -2, 2); }
}  // namespace

std::optional<std::string_view> validate(const Options& o) {
  // The pixel limit is inclusive: 4096 by 976 is 3,997,696 and passes, while 4096 by 977 is
  // 4,001,792 and fails.
  auto side = [](std::uint32_t v) { return v >= 64 && v <= 4096; };
  // Both sides are at most 4096, so the product fits 32 bits.
  if (!side(o.width) || !side(o.height) || o.width * o.height > 4'000'000u)
    return "Choose sides from 64 to 4096 pixels and at most 4 million pixels total";
  if (o.samples < 64 || o.samples > 2048) return "Choose a sample count from 64 to 2048";
  if (!within(o.exposure, -4, 4)) return "Choose a finite exposure from \u22124 to +4 stops";
  if (o.max_bounces < 1 || o.max_bounces > 64) return "Choose a maximum bounce count from 1 to 64";
  if (!within(o.sky_light, 0, 16)) return "Choose a finite sky light multiplier from 0 to 16";
  if (!within(o.indirect_light, 0, 16)) return "Choose a finite indirect light multiplier from 0 to 16";
  if (!within(o.sun_strength, 0, 8)) return "Choose a finite sun strength multiplier from 0 to 8";
  if (!within(o.sun_softness, 0, 16)) return "Choose a finite sun shadow softness multiplier from 0 to 16";
  if (!tones_ok(o.shadows, o.midtones, o.highlights)) return kToneRangeMessage;
  if (!within(o.white_balance, -1, 1)) return kWhiteBalanceMessage;
  return std::nullopt;
}

// Uses the same tone and white balance limits as the full options. The denoised choice is not
// checked here, since set_adjustment must compare it with the images at hand.
std::optional<std::string_view> validate(const Adjustment& a) {
  if (!tones_ok(a.shadows, a.midtones, a.highlights)) return kToneRangeMessage;
  if (!within(a.white_balance, -1, 1)) return kWhiteBalanceMessage;
  return std::nullopt;
}

}  // namespace vornet::render::still
