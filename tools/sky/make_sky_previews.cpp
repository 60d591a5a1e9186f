// Makes the ten sky previews: painted (not photographed) skies of the kinds
// their names describe, each a cube of six 512 x 512 faces stacked from the
// top (+X, -X, +Y, -Y, +Z, -Z; +Y the zenith) in one 512 x 3072 baseline JPEG.
// Usage: kestrin-make-sky-previews <folder>   (writes 0.jpg .. 9.jpg)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using Vec = std::array<float, 3>;

// One row of kSkies is all that sets a sky apart besides its noise. The row's index also picks the
// noise seed and the file name, so moving a row changes which file it ends up in and how its
// clouds lie.
struct Sky {
  // Altitude is measured up from the horizon; azimuth 0 points to +X and 90 to -Z, as colour
  // computes it.
  float sun_altitude, sun_azimuth;  // degrees
  Vec zenith, horizon, ground;      // sRGB 0..1
  Vec sun_glow;
  float cloud_cover;  // 0 clear .. 1 overcast
  Vec cloud_light, cloud_shade;
};

// In the order of the built-in list.
const Sky kSkies[10] = {
    {48, 40, {0.24f, 0.45f, 0.80f}, {0.70f, 0.80f, 0.90f}, {0.36f, 0.40f, 0.26f}, {1, 0.95f, 0.85f}, 0.45f, {0.98f, 0.98f, 0.97f}, {0.62f, 0.66f, 0.72f}},
    {30, 200, {0.30f, 0.50f, 0.82f}, {0.78f, 0.84f, 0.90f}, {0.42f, 0.44f, 0.30f}, {1, 0.93f, 0.80f}, 0.25f, {0.97f, 0.96f, 0.94f}, {0.66f, 0.69f, 0.74f}},
    {3, 260, {0.22f, 0.30f, 0.52f}, {0.98f, 0.62f, 0.36f}, {0.20f, 0.18f, 0.17f}, {1, 0.70f, 0.40f}, 0.35f, {0.98f, 0.66f, 0.46f}, {0.40f, 0.34f, 0.40f}},
    {22, 150, {0.34f, 0.52f, 0.78f}, {0.80f, 0.80f, 0.76f}, {0.55f, 0.42f, 0.22f}, {1, 0.90f, 0.74f}, 0.2f, {0.96f, 0.94f, 0.90f}, {0.64f, 0.64f, 0.66f}},
    {35, 100, {0.58f, 0.60f, 0.62f}, {0.74f, 0.75f, 0.76f}, {0.36f, 0.32f, 0.28f}, {0.9f, 0.9f, 0.88f}, 0.95f, {0.80f, 0.80f, 0.80f}, {0.56f, 0.57f, 0.59f}},
    {40, 300, {0.20f, 0.42f, 0.80f}, {0.66f, 0.78f, 0.90f}, {0.30f, 0.40f, 0.20f}, {1, 0.96f, 0.88f}, 0.1f, {0.99f, 0.99f, 0.98f}, {0.70f, 0.72f, 0.76f}},
    {55, 20, {0.18f, 0.40f, 0.82f}, {0.64f, 0.78f, 0.92f}, {0.62f, 0.56f, 0.16f}, {1, 0.97f, 0.90f}, 0.3f, {0.99f, 0.99f, 0.99f}, {0.68f, 0.70f, 0.76f}},
    {2, 90, {0.26f, 0.28f, 0.42f}, {0.92f, 0.54f, 0.30f}, {0.22f, 0.20f, 0.20f}, {1, 0.60f, 0.30f}, 0.55f, {0.90f, 0.52f, 0.36f}, {0.32f, 0.28f, 0.34f}},
    {25, 230, {0.40f, 0.52f, 0.70f}, {0.76f, 0.78f, 0.78f}, {0.40f, 0.33f, 0.24f}, {1, 0.92f, 0.80f}, 0.6f, {0.92f, 0.92f, 0.90f}, {0.55f, 0.57f, 0.60f}},
    {8, 280, {0.28f, 0.38f, 0.62f}, {0.94f, 0.76f, 0.56f}, {0.26f, 0.24f, 0.20f}, {1, 0.78f, 0.52f}, 0.3f, {0.96f, 0.78f, 0.62f}, {0.46f, 0.42f, 0.46f}},
};

// Turns a face position, u to the right and v downwards, each -1..1, into a unit vector. The signs
// make neighbouring faces meet along their edges: v = -1 on a side face looks up.
Vec face_direction(int face, float u, float v) {
  Vec d;
  switch (face) {
    case 0: d = {1, -v, -u}; break;
    case 1: d = {-1, -v, u}; break;
    case 2: d = {u, 1, v}; break;
    case 3: d = {u, -1, -v}; break;
    case 4: d = {u, -v, 1}; break;
    default: d = {-u, -v, -1}; break;
  }
  const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return {d[0] / l, d[1] / l, d[2] / l};
}

// Smooth 3D value noise on a wrapped lattice.
struct Noise {
  // The side of 32 is tied to the mask 31 in at, which works as a wrap only for a power of two; it
  // also handles negatives, as -1 & 31 is 31.
  std::vector<float> values = std::vector<float>(32 * 32 * 32);
  explicit Noise(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1);
    for (auto& v : values) v = u(rng);
  }
  float at(int x, int y, int z) const { return values[static_cast<std::size_t>(((z & 31) * 32 + (y & 31)) * 32 + (x & 31))]; }
  float sample(Vec p) const {
    const int x0 = static_cast<int>(std::floor(p[0])), y0 = static_cast<int>(std::floor(p[1])), z0 = static_cast<int>(std::floor(p[2]));
    auto s = [](float t) { return t * t * (3 - 2 * t); };
    const float fx = s(p[0] - static_cast<float>(x0)), fy = s(p[1] - static_cast<float>(y0)), fz = s(p[2] - static_cast<float>(z0));
    auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
    // Blends the eight corners of the cell along x, then y, then z.
    return lerp(lerp(lerp(at(x0, y0, z0), at(x0 + 1, y0, z0), fx), lerp(at(x0, y0 + 1, z0), at(x0 + 1, y0 + 1, z0), fx), fy),
                lerp(lerp(at(x0, y0, z0 + 1), at(x0 + 1, y0, z0 + 1), fx), lerp(at(x0, y0 + 1, z0 + 1), at(x0 + 1, y0 + 1, z0 + 1), fx), fy), fz);
  }
  // Adds five octaves, each half as strong as the one before. The weights sum to 0.96875, so
  // dividing by total keeps the result in 0..1.
  float fbm(Vec p) const {
    float n = 0, a = 0.5f, total = 0;
    for (int i = 0; i < 5; ++i) {
      n += a * sample(p);
      total += a;
      a *= 0.5f;
      // A factor slightly off 2 keeps the lattice points of successive octaves from lining up.
      p = {p[0] * 2.03f, p[1] * 2.03f, p[2] * 2.03f};
    }
    return n / total;
  }
};

// t is not clamped here, so callers keep it within 0..1.
Vec mix(Vec a, Vec b, float t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t}; }

// Builds the colour in layers: gradient, glow, sun disc, then clouds, which can therefore hide the
// sun. d must have unit length, because its dot product with the sun is used as a cosine.
Vec colour(const Sky& sky, const Noise& noise, Vec d) {
  const float alt = sky.sun_altitude * 3.14159265f / 180, az = sky.sun_azimuth * 3.14159265f / 180;
  const Vec sun{std::cos(alt) * std::cos(az), std::sin(alt), -std::cos(alt) * std::sin(az)};
  if (d[1] < 0) {
    // Ground: lighter towards the horizon's haze.
    return mix(sky.ground, mix(sky.ground, sky.horizon, 0.35f), std::pow(1 + d[1], 6.0f));
  }
  // The low exponent makes the colour change fast near the horizon: at d[1] = 0.1, about 6 degrees
  // up, h is already 0.35.
  const float h = std::pow(std::max(d[1], 0.0f), 0.45f);
  Vec c = mix(sky.horizon, sky.zenith, h);
  // Cosine of the angle to the sun, held at 0 for the half of the sphere facing away.
  const float toward = std::max(0.0f, d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2]);
  // A narrow glow round the sun plus a wide one that fades towards the zenith; together they stay
  // at or below 0.8, so some sky colour remains.
  c = mix(c, sky.sun_glow, 0.55f * std::pow(toward, 12.0f) + 0.25f * std::pow(toward, 3.0f) * (1 - h));
  // The disc reaches about 1.8 degrees from the sun's centre.
  if (toward > 0.9995f) c = {1, 1, 1};
  // Clouds on a dome: coordinates from the ray's hit on a flat layer.
  const float k = 1.0f / std::max(d[1], 0.06f);
  // Dividing by the height packs clouds closer towards the horizon, and the floor of 0.06 in k
  // limits that. The fixed third coordinate takes a flat slice through the noise.
  const float n = noise.fbm({d[0] * k * 1.6f + 7, d[2] * k * 1.6f + 3, 1.5f});
  // More cover lowers the bar: 0.1 gives 0.59, while 0.95 gives 0.335.
  const float threshold = 0.62f - 0.3f * sky.cloud_cover;
  float cover = std::clamp((n - threshold) / 0.16f, 0.0f, 1.0f);
  // Thins clouds near the horizon, from a tenth of their strength at d[1] = 0 to full strength
  // from 0.125 up.
  cover *= std::clamp(d[1] * 8, 0.0f, 1.0f) * 0.9f + 0.1f;
  // Clouds brighten towards the sun and, slightly, where the noise is higher.
  const Vec cloud = mix(sky.cloud_shade, sky.cloud_light, std::clamp(0.4f + 0.6f * toward + 0.3f * (n - threshold), 0.0f, 1.0f));
  return mix(c, cloud, cover);
}

// rgb must hold width * height * 3 bytes, top row first.
bool write_jpeg(const std::string& path, const std::vector<unsigned char>& rgb, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler has to be in place before the compressor is created. The standard one ends
  // the program on a fatal error, so the calls below return no status to check.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Chooses its settings from the input colour space, so that must be set first, and the quality
  // after.
  jpeg_set_defaults(&info);
  // TRUE keeps the quantisation tables within the 8-bit range of baseline JPEG.
  jpeg_set_quality(&info, 82, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The library advances next_scanline itself. The cast is needed because its interface takes a
    // non-const row, though compression only reads it.
    auto* row = const_cast<unsigned char*>(rgb.data() + static_cast<std::size_t>(info.next_scanline) * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Closing writes out what is still buffered, so a full disk can show up only here.
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  constexpr int side = 512;
  for (int index = 0; index < 10; ++index) {
    const Noise noise(static_cast<unsigned>(1000 + index));
    std::vector<unsigned char> rgb(static_cast<std::size_t>(side) * side * 6 * 3);
    for (int face = 0; face < 6; ++face)
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          // Samples pixel centres: x = 0 gives -511/512 and x = 511 gives 511/512, so no sample
          // falls exactly on a face's edge.
          const float u = (2.0f * static_cast<float>(x) + 1) / side - 1, v = (2.0f * static_cast<float>(y) + 1) / side - 1;
          const Vec c = colour(kSkies[index], noise, face_direction(face, u, v));
          // Faces follow one another in rows, so face 2 begins at row 1024.
          const std::size_t at = ((static_cast<std::size_t>(face) * side + y) * side + x) * 3;
          for (int k = 0; k < 3; ++k) rgb[at + k] = static_cast<unsigned char>(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255));
        }
    // Stops at the first failure; images already written stay in the folder.
    if (!write_jpeg(std::string(argv[1]) + "/" + std::to_string(index) + ".jpg", rgb, side, side * 6)) return 1;
  }
  return 0;
}
