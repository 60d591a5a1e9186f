// The still capabilities and a still job's status object; the job itself
// runs in the window (stills_window.cpp).
#include "control_state.hpp"
#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/still.hpp"
#include "json_fill.hpp"

#include <cmath>

#include "vornet-desktop/still_denoiser.hpp"

namespace vornet::control::exec {

namespace still {

using nlohmann::json;
using fill::pair;
using fill::put;

json capabilities() {
  const auto f = [](float v) { return static_cast<double>(v); };
  json c = json::object();
  put(c, "platform", "linux");
  put(c, "size", pair(2100, 1400));
  put(c, "samples", 512);
  put(c, "denoiser_available", desktop::still::executable().has_value());
  put(c, "sample_range", pair(64, 2048));
  put(c, "side_range", pair(64, 4096));
  put(c, "max_pixels", 4000000);
  put(c, "exposure_range", pair(f(-4.0F), f(4.0F)));
  put(c, "max_bounces", 24);
  put(c, "max_bounces_range", pair(1, 64));
  put(c, "sky_light", f(4.0F));
  put(c, "sky_light_range", pair(f(0.0F), f(16.0F)));
  put(c, "indirect_light", f(4.0F));
  put(c, "indirect_light_range", pair(f(0.0F), f(16.0F)));
  put(c, "sun_strength", f(2.0F));
  put(c, "sun_strength_range", pair(f(0.0F), f(8.0F)));
  put(c, "sun_softness", f(2.2F));
  put(c, "sun_softness_range", pair(f(0.0F), f(16.0F)));
  put(c, "shadows", f(0.0F));
  put(c, "midtones", f(0.0F));
  put(c, "highlights", f(0.0F));
  put(c, "tonal_exposure_range", pair(f(-2.0F), f(2.0F)));
  put(c, "white_balance", f(0.0F));
  put(c, "white_balance_range", pair(f(-1.0F), f(1.0F)));
  return c;
}

json job_status(std::uint64_t job, std::string_view status, std::uint32_t samples, const Options& o) {
  const auto f = [](float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); };
  json s = json::object();
  put(s, "job", job);
  put(s, "status", status);
  put(s, "samples", samples);
  put(s, "total_samples", o.samples);
  put(s, "width", o.width);
  put(s, "height", o.height);
  put(s, "denoise", o.denoise);
  put(s, "exposure", f(o.exposure));
  put(s, "max_bounces", o.max_bounces);
  put(s, "sky_light", f(o.sky_light));
  put(s, "indirect_light", f(o.indirect_light));
  put(s, "sun_strength", f(o.sun_strength));
  put(s, "sun_softness", f(o.sun_softness));
  put(s, "shadows", f(o.shadows));
  put(s, "midtones", f(o.midtones));
  put(s, "highlights", f(o.highlights));
  put(s, "white_balance", f(o.white_balance));
  return s;
}

}  // namespace still

}  // namespace vornet::control::exec
