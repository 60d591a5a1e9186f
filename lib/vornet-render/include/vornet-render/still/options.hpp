#pragma once
// The complete request for one path-traced still: size, sampling effort, light
// multipliers, exposure, tonal grade and denoising. A plain value; the still
// refuses options that `validate` rejects.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vornet::render::still {

struct Options {
  std::uint32_t width = 2100;
  std::uint32_t height = 1400;
  std::uint32_t samples = 512;
  float exposure = 0;        // stops
  std::uint32_t max_bounces = 24;
  float sky_light = 4;
  float indirect_light = 4;
  float sun_strength = 2;
  float sun_softness = 2.2f;
  float shadows = 0;         // stops
  float midtones = 0;
  float highlights = 0;
  float white_balance = 0;
  bool denoise = true;
};

// The first rule the options break, as a fixed English text; nothing when valid.
std::optional<std::string_view> validate(const Options& options);

// A tonal grade of a finished still.
struct Adjustment {
  float shadows = 0;
  float midtones = 0;
  float highlights = 0;
  float white_balance = 0;
  bool denoised = false;  // grade the denoised radiance instead of the raw one
};

// Messages shared by the options and the re-grade refusals.
inline constexpr std::string_view kToneRangeMessage =
    "Choose finite adjustments from \u22122 to +2 stops for each tonal range";
inline constexpr std::string_view kWhiteBalanceMessage = "Choose a finite white balance from \u22121 to +1";

// The refusal of an adjustment out of range; nothing when it is acceptable.
std::optional<std::string_view> validate(const Adjustment& adjustment);

}  // namespace vornet::render::still
