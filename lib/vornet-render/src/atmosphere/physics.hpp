#pragma once
// A physically based Earth atmosphere evaluated on the CPU: Rayleigh and Mie
// scattering, ozone absorption, and the three lookup tables of the sky (the
// transmittance to the top of the atmosphere, the multiple-scattering
// transfer, and the sky seen from one height for one sun). Distances are in
// kilometres; radiances are per unit of sun illuminance outside the
// atmosphere. Directions use the cube frame (+Y the zenith).
#include <array>
#include <cstdint>
#include <vector>

namespace vornet::render::atmosphere {

using Rgb = std::array<float, 3>;

inline constexpr float kGroundRadius = 6360.0f;  // km
inline constexpr float kTopRadius = 6460.0f;     // km
inline constexpr Rgb kGroundAlbedo{0.3f, 0.3f, 0.3f};

// Table sizes and sample counts the viewer asks for.
inline constexpr std::uint32_t kTransmittanceWidth = 128, kTransmittanceHeight = 64;
inline constexpr std::uint32_t kMultipleSide = 32;
inline constexpr std::uint32_t kSkyWidth = 200, kSkyHeight = 100;
inline constexpr int kTransmittanceSamples = 40;
inline constexpr int kMultipleDirections = 64;
inline constexpr int kMultipleSamples = 20;
inline constexpr int kSkySamples = 16;
// The aerial perspective: light scattered into the view between the camera
// and a surface, and the light of the surface that gets through.
inline constexpr std::uint32_t kAerialSide = 16;  // directions (u, v) and distance slices
inline constexpr int kAerialSamples = 10;
inline constexpr float kAerialDistance = 10.0f;  // km, the farthest slice

// A table of linear RGB texels, rows from v = 0, read with bilinear
// filtering and clamped edges.
struct Table {
  std::uint32_t width = 0, height = 0;
  std::vector<Rgb> texels;
  [[nodiscard]] Rgb sample(float u, float v) const;
};

// Whether the planet hides the sun, seen from `height` km above the ground,
// for a sun of zenith cosine `mu_s`: the sun stands below the horizon there.
bool sun_hidden(float height, float mu_s);

// Scattering and extinction of the medium at a height above the ground (km).
struct Medium {
  Rgb scattering_rayleigh{};
  float scattering_mie = 0;
  Rgb extinction{};
};
Medium medium_at(float height);

// Transmittance from radius r towards the top along a ray of zenith cosine mu.
Table transmittance_table();
Rgb transmittance(const Table& table, float r, float mu);
// The second-order scattering transfer for multiple scattering, by sun zenith
// cosine (u) and height (v).
Table multiple_scattering_table(const Table& transmittance);

struct Tables {
  Table transmittance;
  Table multiple;
};
// Both height-independent tables, computed once.
const Tables& tables();

// The sky seen from `height` km above the ground with the sun towards `sun`:
// u runs over the azimuth from the sun's side (0) to the opposite side (1),
// v over the elevation, packed closer at the horizon.
Table sky_view_table(const Tables& t, float height, Rgb sun);
// The radiance of the sky in unit direction `d` from the sky-view table.
Rgb sky_radiance(const Table& sky_view, Rgb d, Rgb sun);
// (u, v) of the sky-view table for a direction.
std::array<float, 2> sky_view_uv(Rgb d, Rgb sun);

// The distance (km) of slice k of the aerial table: packed towards the
// camera, where models are, as ((k + 1) / side)^2 of the farthest.
float aerial_slice_distance(std::uint32_t k);

// In-scattered light (per unit of sun illuminance) along `distance` km from
// `height` km above the ground in unit direction `d`, and the mean of the
// three channels' transmittance over that distance.
struct Aerial {
  Rgb inscatter{};
  float transmittance = 1;
};
Aerial aerial_perspective(const Tables& t, float height, Rgb d, Rgb sun, float distance);

// The aerial table: kAerialSide^3 texels, x the azimuth from the sun and y the
// elevation as in the sky-view table, z the distance slices; rgb in-scattered
// light, a the transmittance.
struct AerialTable {
  std::uint32_t side = 0;
  std::vector<std::array<float, 4>> texels;  // x fastest, then y, then z
};
AerialTable aerial_table(const Tables& t, float height, Rgb sun);

}  // namespace vornet::render::atmosphere
