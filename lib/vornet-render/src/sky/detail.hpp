#pragma once
// The detail of the physical-daylight sky: drifting clouds lit by the sun,
// stars at night, and the sun's glare with its sharp disk. The values the
// background shader takes, the glare's in-view test, the two detail images
// (made by tools/sky and built into the program) and a CPU evaluation of the
// background for checks.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vornet-render/bridge.hpp"

namespace vornet::render::sky {

using Vec3 = std::array<float, 3>;

// The background shader's values. `sun_direction` is in the cube frame (+Y up).
struct Light {
  Vec3 sun_direction{0, 1, 0};
  float stars = 0;        // 0..1
  Vec3 cloud_colour{};    // linear colour of sunlit clouds
  float glare_phase = 0;  // radians
  float disk_radius = 0.017452406f;  // sine of 1 degree
  // Equal only when every float compares equal (a NaN never does).
  friend bool operator==(const Light&, const Light&) = default;
};
// From the sun's azimuth and altitude in degrees.
Light light_of(float azimuth, float altitude);

// Whether the glare (sun above the horizon) reaches into a perspective view;
// `camera_sun` is the sun direction in camera space (-z forward). The frustum
// is widened by 0.35 tangent units on every side.
bool glare_in_view(Vec3 camera_sun, bool perspective, float vertical_fov_radians, float aspect);
// Whether the glare (with the sun disk inside it) can light any pixel of
// the view: the sun within the glare's reach (dot 0.944, about 19 degrees)
// of some ray of the view. A perspective view's rays fill the frustum of
// half-extents `tan_half_x` and `tan_half_y` (camera space, -z forward); an
// orthographic view has the one ray -z. Exact for the frustum's spherical
// rectangle, so the background can leave the glare out when it is false.
bool glare_reaches_view(Vec3 camera_sun, bool perspective, float tan_half_x, float tan_half_y);
// The glare's phase at a real-time instant: a full turn every 24 seconds.
float glare_phase_at(std::int64_t whole_seconds, std::uint32_t nanoseconds);

// One-channel images, levels largest first, each level packed.
struct DetailImage {
  std::uint32_t side = 0;
  std::uint32_t layers = 1;  // 6 for the star cube
  std::uint32_t levels = 1;
  std::vector<std::uint8_t> bytes;
};
struct DetailImages {
  DetailImage clouds;  // 512 x 512, tiles in u and v
  DetailImage stars;   // six faces of 256 x 256
};
// Decodes the built-in images; the first decoding failure as text.
std::expected<std::shared_ptr<const DetailImages>, std::string> load_detail();
// Host and device bytes of the detail images.
std::uint64_t detail_device_bytes(const DetailImages& images);

// The background in direction `d` (unit, cube frame) from the detail alone,
// given the cloud and star samples there and the pixel's angular width.
Vec3 background(const Light& light, Vec3 d, float cloud_texel, float star_texel, float pixel_width);
// The cloud image's coordinates for a direction: where the ray meets the
// cloud plane, for every ray high enough to show clouds.
std::array<float, 2> cloud_uv(Vec3 d);
// The glare's contribution towards `d`.
Vec3 solar_glare(const Light& light, Vec3 d, float cloud, float pixel_width);

}  // namespace vornet::render::sky
