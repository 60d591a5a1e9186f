#pragma once
// The model view's sun, ambient light, clear colour and procedural sky, from
// the presented environment and the accepted shading quality.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vornet-render/bridge.hpp"
#include "vornet-render/fixed_memory.hpp"
#include "sky/authored_sky.hpp"
#include "sky/preview.hpp"

namespace vornet::render::environment {

// Exposure of the camera, as the reciprocal of 1.2 * 2^EV100: 9.7 in plain
// and enhanced shading, 13.4 under physical daylight.
float exposure_of(float ev100);
inline constexpr float kPlainEv100 = 9.7f;
inline constexpr float kPhysicalEv100 = 13.400439f;
// A cube map's texels are shown at this brightness, the reciprocal of the
// plain exposure, so an 8-bit sky reaches the screen at its own value.
inline constexpr float kSkyBrightness = 998.0956f;

// Smoothed daylight factors of a sun altitude in degrees.
struct Daylight {
  float s0 = 0, s1 = 0;  // smoothed steps: 0..20 degrees and -8..6 degrees
  float k0 = 0, k1 = 0;  // 0.25 + 0.75 s0 and 0.58 + 1.02 s1
};
Daylight daylight(float altitude);
// (3 - 2u) u^2
float smooth_step(float u);

// The presented environment as the lighting reads it.
struct Inputs {
  float azimuth = 240, altitude = 35;  // degrees
  float illuminance = 10000, ambient = 350;
  Backdrop background = Backdrop::White;
  bool unlit = false;
  bool enhanced = false;  // accepted enhanced shading
  bool physical = false;  // accepted physical daylight
  friend bool operator==(const Inputs&, const Inputs&) = default;
};
Inputs inputs_of(const ModelPresentation& p, const std::optional<TargetQuality>& quality);

// What the frame is lit and cleared with; colours are linear.
struct Lighting {
  float sun_illuminance = 0;  // lux
  std::array<float, 3> sun_colour{1, 1, 1};
  float ambient_brightness = 0;
  std::array<float, 3> ambient_colour{1, 1, 1};
  std::array<float, 4> clear{1, 1, 1, 1};
  bool sky_box = false;  // the background is the procedural cube
  float exposure = 0;
  friend bool operator==(const Lighting&, const Lighting&) = default;
};
Lighting lighting(const Inputs& in);

// The direction towards a sun at azimuth and altitude (degrees) in the
// model's z-up frame: azimuth counter-clockwise from +x (east when north is
// +y), so that in the y-up frame (to_cube_frame) it is (cos alt cos az,
// sin alt, -cos alt sin az). The one sun direction of the state, the raster's
// lighting and shadows, the sky and the still.
std::array<float, 3> sun_direction(float azimuth, float altitude);
// The y-up frame of the cube maps (+Y the zenith) from the z-up model frame.
inline std::array<float, 3> to_cube_frame(std::array<float, 3> d) { return {d[0], d[2], -d[1]}; }

// Faces are +X, -X, +Y, -Y, +Z, -Z; (u, v) in -1..1 across the face.
std::array<float, 3> face_direction(int face, float u, float v);

inline constexpr std::uint32_t kCubeSide = 64;
// The procedural sky (or gradient) cube: six faces of 64 x 64 sRGB RGBA8
// texels. `sun` is the unit direction towards the sun in the cube frame.
std::vector<std::uint8_t> cubemap(Backdrop background, float altitude, std::array<float, 3> sun);
// One texel of `cubemap` for a unit direction in the cube frame.
std::array<std::uint8_t, 4> sky_texel(Backdrop background, float altitude, std::array<float, 3> sun,
                                      std::array<float, 3> d);

float srgb_to_linear(float c);

}  // namespace vornet::render::environment

namespace vornet::render::environment {

// The main side's environment: this frame's light and the sky cube it owns.
struct State {
  Lighting lighting{};
  std::optional<Inputs> sky_inputs{};  // what the current cube was drawn for
  std::shared_ptr<const std::vector<std::uint8_t>> cube{};  // `cubemap` bytes
  std::uint64_t cube_revision = 0;  // raised with every new cube
  bool show_sky = false;            // the background shows the cube this frame
  bool shown = false;               // a model is presented and on screen
  // The model's own panorama as a cube (it takes the procedural cube's place
  // and memory), whether the background shows it, and at what brightness.
  std::optional<std::uint64_t> authored_source{};
  std::shared_ptr<const lights::CubeBytes> authored{};
  float authored_mean = 0;
  bool show_authored = false;
  float authored_brightness = 0;
  std::optional<authored_sky::AuthoredCube> published{};
  // A built-in sky preview standing in for the background.
  std::optional<std::uint64_t> preview_index{};  // recorded before loading: a failure is not retried
  std::shared_ptr<const sky_preview::PreviewCube> preview{};
  bool show_preview = false;
};

// Host and device bytes admitted for an authored cube (device: with the
// lighting probe's maps when the panorama lights the model).
inline constexpr std::uint64_t kAuthoredHostBytes = 36ull << 20;
inline constexpr std::uint64_t kAuthoredLitDeviceBytes = 46'186'496;
inline constexpr std::uint64_t kAuthoredDeviceBytes = 12ull << 20;

// Host and device bytes admitted for the procedural cube.
inline constexpr std::uint64_t kCubeHostBytes = 294'912;
inline constexpr std::uint64_t kCubeDeviceBytes = 98'304;

}  // namespace vornet::render::environment
