/*
 * Derives cloud, star and sun-glare values from the sun's position, tests whether the glare can
 * touch a view, and prepares two grayscale images with their smaller levels. light_of makes the
 * Light that background and solar_glare read, but leaves glare_phase at 0 for the caller to fill
 * from glare_phase_at. background combines cloud and star samples handed to it with the result of
 * solar_glare, so the image lookups, at cloud_uv for the clouds, are the caller's work.
 * load_detail has to decode the full-size images before it can append their levels.
 */
#include "sky/detail.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "environment/environment.hpp"
#include "vornet-image/png.hpp"

// The detail images, placed into the library's read-only data by CMake.
extern "C" {
extern const unsigned char kestrin_sky_clouds_begin[], kestrin_sky_clouds_end[];
extern const unsigned char kestrin_sky_stars_begin[], kestrin_sky_stars_end[];
}

namespace vornet::render::sky {

namespace sky_detail_detail {
constexpr float kPi = 3.14159265358979f;
float smooth(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}
// Needs a < b, because equal ends would divide by zero; outside the range smooth clamps the result
// to 0 or 1.
float smoothstep(float a, float b, float x) { return smooth((x - a) / (b - a)); }
float mix(float a, float b, float s) { return a * (1 - s) + b * s; }
float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(Vec3 a, Vec3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
Vec3 normalize(Vec3 a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0 ? Vec3{a[0] / l, a[1] / l, a[2] / l} : Vec3{0, 1, 0};
}

// A decoded PNG's first channel, `width` x `height`, rows from the top.
std::expected<std::vector<std::uint8_t>, std::string> gray_of(const unsigned char* begin, const unsigned char* end,
                                                              std::uint32_t width, std::uint32_t height) {
  const std::span<const std::uint8_t> bytes(begin, static_cast<std::size_t>(end - begin));
  auto reader = image::PngReader::open(bytes, 64ull << 20, image::PngOutput::Expanded8);
  if (!reader) return std::unexpected(reader.error().text);
  const auto& h = (*reader)->header();
  if (h.width != width || h.height != height) return std::unexpected(std::string("Unexpected sky detail dimensions"));
  std::vector<std::uint8_t> pixels(h.row_bytes * h.height);
  if (auto r = (*reader)->read(pixels); !r) return std::unexpected(r.error().text);
  std::vector<std::uint8_t> out(std::size_t{width} * height);
  const auto channels = static_cast<std::size_t>(h.out_channels);
  // Steps over a pixel's other channels. This counts on row_bytes being width times channels, with
  // no padding between rows.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = pixels[i * channels];
  return out;
}

// Appends the box-filtered levels below the packed layers of `image`.
void add_levels(DetailImage& image) {
  std::uint32_t side = image.side;
  std::size_t level_start = 0;
  // A 512 image ends with 10 levels and 349,525 bytes, the 256 star cube with 9 levels and 524,286
  // bytes; kDetailDeviceBytes is the sum of the two. The side must be a power of two, since
  // halving an odd side would drop its last row and column.
  while (side > 1) {
    const std::uint32_t half = side / 2;
    // Built apart from image.bytes because src points into that vector and the insert below may
    // reallocate it.
    std::vector<std::uint8_t> next(std::size_t{half} * half * image.layers);
    for (std::uint32_t layer = 0; layer < image.layers; ++layer) {
      const std::uint8_t* src = image.bytes.data() + level_start + std::size_t{layer} * side * side;
      for (std::uint32_t y = 0; y < half; ++y)
        for (std::uint32_t x = 0; x < half; ++x) {
          const unsigned sum = src[(2 * y) * side + 2 * x] + src[(2 * y) * side + 2 * x + 1] +
                               src[(2 * y + 1) * side + 2 * x] + src[(2 * y + 1) * side + 2 * x + 1];
          // Adding 2 rounds to nearest: 10, 11, 11 and 11 sum to 43 and give 11, where plain
          // division would give 10.
          next[std::size_t{layer} * half * half + y * half + x] = static_cast<std::uint8_t>((sum + 2) / 4);
        }
    }
    level_start = image.bytes.size();
    image.bytes.insert(image.bytes.end(), next.begin(), next.end());
    side = half;
    ++image.levels;
  }
}
}  // namespace sky_detail_detail

Light light_of(float azimuth, float altitude) {
  namespace d = sky_detail_detail;
  if (!std::isfinite(azimuth)) azimuth = 0;
  if (!std::isfinite(altitude)) altitude = 0;
  Light l;
  l.sun_direction = environment::to_cube_frame(environment::sun_direction(azimuth, altitude));
  // Three ramps over the altitude in degrees: s rises from 0 to 24, p from -15 to -6 and q from -8
  // to 12. At 12 degrees s is 0.5 and q is 1, so the cloud red is 0.67. At -10.5 degrees p is 0.5
  // and q is 0, which leaves the stars at half strength and the clouds black.
  const float s = d::smooth(altitude / 24), p = d::smooth((altitude + 15) / 9), q = d::smooth((altitude + 8) / 20);
  l.stars = 1 - p;
  l.cloud_colour = {q * d::mix(0.42f, 0.92f, s), q * d::mix(0.23f, 0.93f, s), q * d::mix(0.16f, 0.94f, s)};
  return l;
}

bool glare_in_view(Vec3 v, bool perspective, float vertical_fov_radians, float aspect) {
  if (!perspective) return false;
  const float t = std::tan(vertical_fov_radians / 2);
  // Scaling the limits by the depth -v[2] avoids a division. A 90-degree view with aspect 1
  // accepts offsets up to 1.35 times the depth.
  return v[2] < 0 && std::abs(v[0]) < (aspect * t + 0.35f) * -v[2] && std::abs(v[1]) < (t + 0.35f) * -v[2];
}

bool glare_reaches_view(Vec3 v, bool perspective, float tan_half_x, float tan_half_y) {
  namespace g = sky_detail_detail;
  // A little inside the shader's own cut (0.944), for rounding.
  constexpr float kReach = 0.94f;
  v = g::normalize(v);
  // Half-extents that are zero, negative or NaN fall back to the single forward ray, as an
  // orthographic view does.
  if (!perspective || !(tan_half_x > 0) || !(tan_half_y > 0)) return -v[2] >= kReach;
  // The view's rays fill a spherical rectangle: inside it the angle to the
  // sun is zero, outside its nearest ray lies on an edge arc or a corner.
  const std::array<Vec3, 4> c{g::normalize({-tan_half_x, -tan_half_y, -1}), g::normalize({tan_half_x, -tan_half_y, -1}),
                              g::normalize({tan_half_x, tan_half_y, -1}), g::normalize({-tan_half_x, tan_half_y, -1})};
  bool inside = true;
  float nearest = -1;  // cosine of the angle to the nearest ray
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec3 a = c[i], b = c[(i + 1) % 4];
    const Vec3 n = g::normalize(g::cross(a, b));
    // The forward ray lies inside every edge's plane.
    const float side = g::dot(n, v) * (n[2] < 0 ? 1.0f : -1.0f);
    inside = inside && side >= 0;
    nearest = std::max({nearest, g::dot(v, a), g::dot(v, b)});
    const float along = g::dot(v, n);
    // q is the sun's direction flattened into the edge's plane; its unit form p is the closest
    // point on that great circle. p counts only when it lies between the two corners, which the
    // cross products against n decide.
    const Vec3 q{v[0] - along * n[0], v[1] - along * n[1], v[2] - along * n[2]};
    // Here the sun lies along the plane's normal, 90 degrees from the whole arc, so there is no
    // single nearest point and the edge cannot bring the glare into reach.
    if (g::dot(q, q) < 1e-12f) continue;
    const Vec3 p = g::normalize(q);
    if (g::dot(g::cross(a, p), n) >= 0 && g::dot(g::cross(p, b), n) >= 0) nearest = std::max(nearest, g::dot(v, p));
  }
  // With both half-extents 1, a sun 60 degrees to the right is 15 degrees past the edge, cosine
  // 0.966, and reaches the view. At 70 degrees the cosine is 0.906 and it does not.
  return inside || nearest >= kReach;
}

float glare_phase_at(std::int64_t whole_seconds, std::uint32_t nanoseconds) {
  // The second modulus handles times before the epoch: -1 becomes 23. The wrap is done on integers
  // because a float cannot hold every present-day second count exactly.
  const auto wrapped = static_cast<float>(((whole_seconds % 24) + 24) % 24);
  return 2 * sky_detail_detail::kPi / 24 * (wrapped + static_cast<float>(nanoseconds) / 1e9f);
}

std::expected<std::shared_ptr<const DetailImages>, std::string> load_detail() {
  namespace d = sky_detail_detail;
  auto images = std::make_shared<DetailImages>();
  auto clouds = d::gray_of(kestrin_sky_clouds_begin, kestrin_sky_clouds_end, 512, 512);
  if (!clouds) return std::unexpected(clouds.error());
  images->clouds = {512, 1, 1, std::move(*clouds)};
  // The star cube is stored as its six faces stacked from the top.
  auto stars = d::gray_of(kestrin_sky_stars_begin, kestrin_sky_stars_end, 256, 256 * 6);
  if (!stars) return std::unexpected(stars.error());
  images->stars = {256, 6, 1, std::move(*stars)};
  d::add_levels(images->clouds);
  d::add_levels(images->stars);
  return std::shared_ptr<const DetailImages>(std::move(images));
}

std::uint64_t detail_device_bytes(const DetailImages& images) {
  return images.clouds.bytes.size() + images.stars.bytes.size();
}

std::array<float, 2> cloud_uv(Vec3 d) {
  // The cloud plane down to the horizon's fade, where clouds stop showing.
  const float k = 0.31f / std::max(d[1], 0.025f);
  return {d[0] * k + 0.27f, d[2] * k + 0.53f};
}

Vec3 solar_glare(const Light& light, Vec3 d, float cloud, float pixel_width) {
  namespace g = sky_detail_detail;
  const Vec3 s = light.sun_direction;
  if (s[1] <= 0 || g::dot(d, s) < 0.944f || d[1] <= 0) return {0, 0, 0};
  // Near the zenith the cross product with +Y would shrink towards zero and leave no usable side
  // vector, so another axis takes over.
  const Vec3 axis = s[1] > 0.9f ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
  const Vec3 side = g::normalize(g::cross(s, axis));
  const Vec3 up = g::cross(side, s);
  const float ox = g::dot(d, side), oy = g::dot(d, up);
  // For a unit d this is the sine of the angle from the sun, the same measure as disk_radius. The
  // 0.944 cut above corresponds to about 0.33, where edge has faded to zero, so the cut leaves no
  // rim.
  const float radius = std::sqrt(ox * ox + oy * oy);
  const float angle = std::atan2(oy, ox + 0.000001f);
  const float phase = light.glare_phase;
  // The angle is multiplied by whole numbers here and below so that the rays join up where atan2
  // jumps from pi to -pi. Whole multiples of the phase do the same for its 24-second wrap.
  const float bands = 0.5f + 0.5f * std::cos(19 * angle + 1.8f * std::sin(7 * angle));
  const float fine = 0.5f + 0.5f * std::cos(41 * angle - 1.5f * std::sin(11 * angle));
  const float shimmer = std::sin(7 * angle + 3 * phase) * std::cos(3 * angle - 2 * phase);
  // Stays between 0.065 and 0.215, so the ends of the smoothstep below keep their order.
  const float reach = 0.14f + 0.045f * std::cos(5 * angle) + 0.03f * shimmer;
  const float rays = (std::pow(bands, 9.0f) + 0.30f * std::pow(fine, 10.0f)) * (0.85f + 0.15f * shimmer) *
                     std::exp(-radius / std::max(0.03f, 0.38f * reach)) *
                     (1 - g::smoothstep(0.45f * reach, reach, radius));
  const float inner = 3 * std::exp(-radius / 0.031f), outer = 0.23f * std::exp(-radius / 0.095f);
  const float fade = g::smoothstep(0, 0.045f, s[1]) * g::smoothstep(0, 0.03f, d[1]);
  const float tint_mix = g::smoothstep(0.05f, 0.24f, s[1]);
  const Vec3 tint{g::mix(1.0f, 0.96f, tint_mix), g::mix(0.65f, 1.0f, tint_mix), g::mix(0.43f, 1.12f, tint_mix)};
  const float edge = 1 - g::smoothstep(0.25f, 0.33f, radius);
  // Softens the rim over one pixel width on either side; pixel_width has to be above zero to keep
  // the two ends apart.
  const float disk = 1 - g::smoothstep(light.disk_radius - pixel_width, light.disk_radius + pixel_width, radius);
  const float glare = (inner + outer + 5.5f * rays) * fade * edge * (1 - 0.38f * cloud);
  // The disk replaces the glare instead of adding to it, so at its centre the value is 5.5
  // whatever the cloud or the horizon fade.
  const float value = g::mix(glare, 5.5f, disk);
  return {tint[0] * value, tint[1] * value, tint[2] * value};
}

Vec3 background(const Light& light, Vec3 d, float cloud_texel, float star_texel, float pixel_width) {
  namespace g = sky_detail_detail;
  const float horizon = g::smoothstep(0.025f, 0.22f, d[1]);
  const float cloud = cloud_texel * horizon;
  const float lit = cloud * (0.33f + 0.67f * std::max(0.0f, g::dot(d, light.sun_direction)));
  float star = 0;
  // Cloud hides the stars gradually: a cloud value of 0.21 halves them and 0.40 removes them.
  if (light.stars > 0) star = star_texel * light.stars * horizon * (1 - g::smoothstep(0.02f, 0.40f, cloud));
  const Vec3 glare = solar_glare(light, d, cloud, pixel_width);
  const Vec3 star_tint{0.88f, 0.93f, 1.0f};
  Vec3 out;
  for (std::size_t k = 0; k < 3; ++k) out[k] = light.cloud_colour[k] * lit + star_tint[k] * star + glare[k];
  return out;
}

}  // namespace vornet::render::sky
