#pragma once
// The still job's status object and the still capabilities agents read.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vornet::control::exec::still {

inline constexpr std::string_view kNoRayTracing = "The selected graphics device does not support ray-traced stills";

// The still renderer's options, after defaults.
struct Options {
  std::uint32_t width = 2100, height = 1400, samples = 512;
  float exposure = 0;
  std::uint32_t max_bounces = 24;
  float sky_light = 4, indirect_light = 4, sun_strength = 2, sun_softness = 2.2F;
  float shadows = 0, midtones = 0, highlights = 0, white_balance = 0;
  bool denoise = false;
};

nlohmann::json capabilities();
// The seventeen members of a job's status.
nlohmann::json job_status(std::uint64_t job, std::string_view status, std::uint32_t samples, const Options& options);

}  // namespace vornet::control::exec::still
