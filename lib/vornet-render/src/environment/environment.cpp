/*
 * Turns the presented sun, sky and backdrop settings into light levels, colours, a clear colour
 * and an exposure, and paints the procedural sky cube. Settings are first cleaned into `Inputs`,
 * so the lighting step works on finite, bounded numbers; sun altitude then drives two smoothed
 * daylight factors that scale and tint the light. The cube is painted texel by texel from face
 * directions in a y-up frame, whereas the sun direction comes out z-up and must be converted
 * before it is passed to the painter. The functions keep no state.
 */
#include "environment/environment.hpp"

#include <algorithm>
#include <cmath>

namespace vornet::render::environment {

namespace environment_detail {
float radians(float degrees) { return degrees * 3.14159265358979f / 180.0f; }
std::array<float, 3> normalised(std::array<float, 3> v) {
  float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Written as a negated test so that a NaN length, as well as zero, gives straight up in the cube
  // frame.
  if (!(length > 0)) return {0, 1, 0};
  return {v[0] / length, v[1] / length, v[2] / length};
}
}  // namespace environment_detail

// Each step of 1 in `ev100` halves the exposure; 9.7 gives about 1/998.
float exposure_of(float ev100) { return 1.0f / (1.2f * std::exp2(ev100)); }

float smooth_step(float u) { return (3 - 2 * u) * u * u; }

// The two factors cover different spans, so ambient light outlasts the sun's. At -1 degrees s0 is
// 0 and k0 0.25, while s1 is 0.5 and k1 1.09; at 10 degrees s0 is 0.5 and k0 0.625, while s1 is
// already 1 and k1 1.6.
Daylight daylight(float altitude) {
  // A NaN altitude counts as the horizon rather than spreading into the light.
  if (!std::isfinite(altitude)) altitude = 0;
  Daylight d;
  d.s0 = smooth_step(std::clamp(altitude / 20.0f, 0.0f, 1.0f));
  d.s1 = smooth_step(std::clamp((altitude + 8.0f) / 14.0f, 0.0f, 1.0f));
  d.k0 = 0.25f + 0.75f * d.s0;
  d.k1 = 0.58f + 1.02f * d.s1;
  return d;
}

float srgb_to_linear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Inputs inputs_of(const ModelPresentation& p, const std::optional<TargetQuality>& quality) {
  Inputs in;
  // A damaged sun position falls back to the horizon due north rather than
  // spreading NaN through the light and the sky.
  in.azimuth = std::isfinite(p.sun_azimuth) ? p.sun_azimuth : 0.0f;
  in.altitude = std::isfinite(p.sun_elevation) ? std::clamp(p.sun_elevation, -90.0f, 90.0f) : 0.0f;
  // Out-of-range or non-finite light levels are held to what the settings allow.
  auto level = [](float v, float top) { return std::isfinite(v) ? std::clamp(v, 0.0f, top) : 0.0f; };
  // The finite test inside `level` is needed because std::clamp hands a NaN back unchanged. An
  // infinite level becomes 0, not the top of the range.
  in.illuminance = level(p.sun_illuminance, 100000);
  in.ambient = level(p.sky_illuminance, 2000);
  in.background = p.backdrop;
  in.unlit = p.unlit;
  // Without an accepted quality both flags stay false, which selects plain shading.
  in.enhanced = quality && quality->enhanced;
  in.physical = quality && quality->atmosphere;
  return in;
}

Lighting lighting(const Inputs& in) {
  Lighting out;
  const Daylight d = daylight(in.altitude);
  const bool above = in.altitude > 0;
  if (in.unlit) {
    out.sun_illuminance = 0;
    out.ambient_brightness = 0;
  } else if (in.physical) {
    // Physical daylight does not cut the sun off at the horizon as the next two branches do; below
    // it k0 holds the level at a quarter.
    out.sun_illuminance = 13 * in.illuminance * d.k0;
    out.ambient_brightness = 13 * in.ambient * d.k1;
  } else if (in.enhanced) {
    out.sun_illuminance = above ? in.illuminance * d.k0 : 0;
    out.ambient_brightness = 0.1f * in.ambient * d.k1;
  } else {
    out.sun_illuminance = above ? in.illuminance : 0;
    out.ambient_brightness = in.ambient;
  }
  // Applied after the branches above, so the 0.45 also scales physical daylight when both flags
  // are set. Enhanced shading alone, with an ambient of 350 and the sun at 35 degrees, gives 0.1 *
  // 350 * 1.6 = 56, then 25.2.
  if (in.enhanced) {
    out.sun_colour = {1, srgb_to_linear(0.91f + 0.07f * d.s0), srgb_to_linear(0.8f + 0.14f * d.s0)};
    out.ambient_colour = {srgb_to_linear(0.96f + 0.04f * d.s1), srgb_to_linear(0.96f + 0.01f * d.s1),
                          srgb_to_linear(0.96f - 0.06f * d.s1)};
    out.ambient_brightness *= 0.45f;
  }
  switch (in.background) {
    case Backdrop::White: {
      float w = in.enhanced ? 64.0f : 1.0f;
      out.clear = {w, w, w, 1};
      break;
    }
    case Backdrop::Black: out.clear = {0, 0, 0, 1}; break;
    case Backdrop::Gray: {
      // Clear colours are linear, so middle grey becomes about 0.214.
      float g = srgb_to_linear(0.5f);
      out.clear = {g, g, g, 1};
      break;
    }
    case Backdrop::Sky: out.clear = in.physical ? std::array<float, 4>{0, 0, 0, 1} : std::array<float, 4>{1, 1, 1, 1}; break;
    case Backdrop::Gradient:
    case Backdrop::Environment: out.clear = {1, 1, 1, 1}; break;
  }
  // Physical daylight turns the cube off for the gradient as well as for the sky.
  out.sky_box = !in.physical && (in.background == Backdrop::Sky || in.background == Backdrop::Gradient);
  out.exposure = exposure_of(in.physical ? kPhysicalEv100 : kPlainEv100);
  return out;
}

std::array<float, 3> sun_direction(float azimuth, float altitude) {
  // Azimuth 90 at altitude 0 gives (0, 1, 0) here, which is (0, 0, -1) in the cube frame.
  const float az = environment_detail::radians(azimuth), alt = environment_detail::radians(altitude);
  // (cos alt cos az, sin alt, -cos alt sin az) in the y-up frame of the state
  // and the sky, written in the model's z-up frame.
  return {std::cos(az) * std::cos(alt), std::sin(az) * std::cos(alt), std::sin(alt)};
}

// The centre of a face (u = v = 0) gives its axis. Any index outside 0..4 is treated as -Z.
std::array<float, 3> face_direction(int face, float u, float v) {
  switch (face) {
    case 0: return environment_detail::normalised({1, -v, -u});
    case 1: return environment_detail::normalised({-1, -v, u});
    case 2: return environment_detail::normalised({u, 1, v});
    case 3: return environment_detail::normalised({u, -1, -v});
    case 4: return environment_detail::normalised({u, -v, 1});
    default: return environment_detail::normalised({-u, -v, -1});
  }
}

std::array<std::uint8_t, 4> sky_texel(Backdrop background, float altitude, std::array<float, 3> s,
                                      std::array<float, 3> d) {
  float rgb[3];
  if (background == Backdrop::Gradient) {
    // For unit directions this runs from 0.15 straight down to 0.95 straight up.
    float g = std::clamp(0.55f + 0.4f * d[1], 0.05f, 0.95f);
    rgb[0] = rgb[1] = rgb[2] = g;
  } else if (d[1] < 0) {
    rgb[0] = 0.38f, rgb[1] = 0.39f, rgb[2] = 0.40f;
  } else {
    // The square root moves the blend away from the horizon colour quickly: at d[1] = 0.25 it is
    // already halfway to the zenith colour.
    const float h = std::sqrt(d[1]);
    const float facing = std::max(d[0] * s[0] + d[1] * s[1] + d[2] * s[2], 0.0f);
    // The high power keeps the glow tight around the sun: a cosine of 0.99, about 8 degrees off,
    // leaves under 8 percent. The sine fades it out as the sun sinks to the horizon.
    const float glow = std::pow(facing, 256.0f) * std::max(std::sin(environment_detail::radians(altitude)), 0.0f);
    rgb[0] = 0.78f * (1 - h) + 0.2f * h + glow;
    rgb[1] = 0.85f * (1 - h) + 0.42f * h + 0.8f * glow;
    rgb[2] = 0.92f * (1 - h) + 0.72f * h + 0.45f * glow;
  }
  std::array<std::uint8_t, 4> out{0, 0, 0, 255};
  // The glow can push a channel past 1, so it is clamped before the cast, which truncates: 0.5
  // becomes 127.
  for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(std::clamp(rgb[c], 0.0f, 1.0f) * 255.0f);
  return out;
}

std::vector<std::uint8_t> cubemap(Backdrop background, float altitude, std::array<float, 3> sun) {
  constexpr std::uint32_t n = kCubeSide;
  std::vector<std::uint8_t> out(6 * n * n * 4);
  std::size_t at = 0;
  for (int face = 0; face < 6; ++face)
    for (std::uint32_t r = 0; r < n; ++r)
      for (std::uint32_t c = 0; c < n; ++c) {
        // Sampled at texel centres, so u and v run from -0.984 to 0.984 and never touch the face
        // edge.
        const float u = (static_cast<float>(c) + 0.5f) / (n / 2.0f) - 1;
        const float v = (static_cast<float>(r) + 0.5f) / (n / 2.0f) - 1;
        auto texel = sky_texel(background, altitude, sun, face_direction(face, u, v));
        std::copy(texel.begin(), texel.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += 4;
      }
  return out;
}

}  // namespace vornet::render::environment
