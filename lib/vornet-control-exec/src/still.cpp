// The still capabilities and a still job's status object; the job itself
// runs in the window (stills_window.cpp).
#include "control_state.hpp"
#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/still.hpp"

#include <cmath>

#include "vornet-desktop/still_denoiser.hpp"

namespace vornet::control::exec {

namespace still {

nlohmann::json capabilities() {
  auto f = [](float v) { return static_cast<double>(v); };
  return {{"platform", "linux"},
          {"size", {2100, 1400}},
          {"samples", 512},
          {"denoiser_available", desktop::still::executable().has_value()},
          {"sample_range", {64, 2048}},
          {"side_range", {64, 4096}},
          {"max_pixels", 4000000},
          {"exposure_range", {f(-4.0F), f(4.0F)}},
          {"max_bounces", 24},
          {"max_bounces_range", {1, 64}},
          {"sky_light", f(4.0F)},
          {"sky_light_range", {f(0.0F), f(16.0F)}},
          {"indirect_light", f(4.0F)},
          {"indirect_light_range", {f(0.0F), f(16.0F)}},
          {"sun_strength", f(2.0F)},
          {"sun_strength_range", {f(0.0F), f(8.0F)}},
          {"sun_softness", f(2.2F)},
          {"sun_softness_range", {f(0.0F), f(16.0F)}},
          {"shadows", f(0.0F)},
          {"midtones", f(0.0F)},
          {"highlights", f(0.0F)},
          {"tonal_exposure_range", {f(-2.0F), f(2.0F)}},
          {"white_balance", f(0.0F)},
          {"white_balance_range", {f(-1.0F), f(1.0F)}}};
}

nlohmann::json job_status(std::uint64_t job, std::string_view status, std::uint32_t samples, const Options& o) {
  auto f = [](float v) { return std::isfinite(v) ? nlohmann::json(static_cast<double>(v)) : nlohmann::json(nullptr); };
  return {{"job", job},
          {"status", status},
          {"samples", samples},
          {"total_samples", o.samples},
          {"width", o.width},
          {"height", o.height},
          {"denoise", o.denoise},
          {"exposure", f(o.exposure)},
          {"max_bounces", o.max_bounces},
          {"sky_light", f(o.sky_light)},
          {"indirect_light", f(o.indirect_light)},
          {"sun_strength", f(o.sun_strength)},
          {"sun_softness", f(o.sun_softness)},
          {"shadows", f(o.shadows)},
          {"midtones", f(o.midtones)},
          {"highlights", f(o.highlights)},
          {"white_balance", f(o.white_balance)}};
}

}  // namespace still

}  // namespace vornet::control::exec
