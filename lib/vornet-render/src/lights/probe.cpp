/*
 * Filters an environment cube into the diffuse and specular maps of image-based lighting, on the
 * CPU. The source is a FloatCube, made by float_cube_of from stored half floats or by float_cube
 * from a radiance function. filter_probe then takes two paths: the diffuse map comes from nine
 * spherical-harmonic coefficients, made by project and read back by evaluate; the specular levels
 * come from halve while they are large and from convolve once they are small. Radiance goes
 * through clean before it is summed, because one NaN would spread to the whole result.
 */
#include "lights/probe.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "environment/environment.hpp"
#include "vornet-base/half.hpp"

namespace vornet::render::lights {

namespace probe_detail {
constexpr float kPi = 3.14159265358979f;

// The solid angle of texel (x, y) on a face of `side`.
float texel_solid_angle(std::uint32_t side, std::uint32_t x, std::uint32_t y) {
  // area gives the signed solid angle between the face centre and a corner, so a texel is the sum
  // over its four corners with alternating signs. For side 1 the four terms add up to 4 * pi/6, a
  // sixth of the sphere.
  auto area = [](float a, float b) { return std::atan2(a * b, std::sqrt(a * a + b * b + 1)); };
  const float inv = 1.0f / static_cast<float>(side);
  const float x0 = 2 * static_cast<float>(x) * inv - 1, x1 = x0 + 2 * inv;
  const float y0 = 2 * static_cast<float>(y) * inv - 1, y1 = y0 + 2 * inv;
  return area(x0, y0) - area(x0, y1) - area(x1, y0) + area(x1, y1);
}

std::array<float, 3> texel_direction(std::uint32_t side, int face, std::uint32_t x, std::uint32_t y) {
  const float u = (2.0f * static_cast<float>(x) + 1) / static_cast<float>(side) - 1;
  const float v = (2.0f * static_cast<float>(y) + 1) / static_cast<float>(side) - 1;
  return environment::face_direction(face, u, v);
}

Rgb clean(Rgb c) {
  for (auto& v : c)
    if (!std::isfinite(v) || v < 0) v = 0;
  return c;
}

// The nine real spherical-harmonic basis functions at unit direction d.
std::array<float, 9> basis(std::array<float, 3> d) {
  const float x = d[0], y = d[1], z = d[2];
  // evaluate relies on this order: its band factors expect index 0 for band 0, 1 to 3 for band 1
  // and 4 to 8 for band 2.
  return {0.282095f, 0.488603f * y, 0.488603f * z, 0.488603f * x, 1.092548f * x * y,
          1.092548f * y * z, 0.315392f * (3 * z * z - 1), 1.092548f * x * z, 0.546274f * (x * x - y * y)};
}

using Coefficients = std::array<Rgb, 9>;
Coefficients project(const FloatCube& cube) {
  Coefficients c{};
  for (int face = 0; face < 6; ++face)
    for (std::uint32_t y = 0; y < cube.side; ++y)
      for (std::uint32_t x = 0; x < cube.side; ++x) {
        const float w = texel_solid_angle(cube.side, x, y);
        const auto b = basis(texel_direction(cube.side, face, x, y));
        const Rgb l = clean(cube.at(face, x, y));
        for (std::size_t i = 0; i < 9; ++i)
          for (std::size_t k = 0; k < 3; ++k) c[i][k] += l[k] * b[i] * w;
      }
  return c;
}

// Irradiance / pi around n: the cosine lobe's band factors pi, 2pi/3, pi/4.
Rgb evaluate(const Coefficients& c, std::array<float, 3> n) {
  constexpr float band[9] = {kPi, 2 * kPi / 3, 2 * kPi / 3, 2 * kPi / 3, kPi / 4, kPi / 4, kPi / 4, kPi / 4, kPi / 4};
  const auto b = basis(n);
  Rgb out{0, 0, 0};
  for (std::size_t i = 0; i < 9; ++i)
    for (std::size_t k = 0; k < 3; ++k) out[k] += c[i][k] * b[i] * band[i] / kPi;
  // Nine terms cannot follow a small bright spot and may dip below zero away from it, hence the
  // clamp. A uniform radiance of 1 comes back as about 1: its first coefficient is 0.282095 * 4pi
  // = 3.545, and 3.545 * 0.282095 = 1.
  for (auto& v : out) v = std::max(v, 0.0f);
  return out;
}

void append_half(std::vector<std::byte>& out, const FloatCube& cube) {
  const std::size_t start = out.size();
  out.resize(start + cube.texels.size() * 8);
  for (std::size_t i = 0; i < cube.texels.size(); ++i) {
    const Rgb c = clean(cube.texels[i]);
    // The cap stays under 65504, the largest finite half float, so a very bright texel is stored
    // as a large number and not as infinity.
    const std::uint16_t h[4] = {float_to_half(std::min(c[0], 65000.0f)), float_to_half(std::min(c[1], 65000.0f)),
                                float_to_half(std::min(c[2], 65000.0f)), float_to_half(1.0f)};
    std::memcpy(out.data() + start + i * 8, h, sizeof h);
  }
}

// The cube seen through a lobe of the given roughness around every texel
// direction of a cube of `side`, summed over the texels of `source`.
FloatCube convolve(const FloatCube& source, std::uint32_t side, float roughness) {
  // The floor keeps roughness 0 from dividing by zero in the power below.
  const float a = std::max(roughness * roughness, 1e-3f);
  // A Phong power of the same width as the GGX lobe at this roughness,
  // sharpened as a Gaussian in the cosine.
  const float power = std::max(2.0f / (a * a) - 2.0f, 1.0f);
  struct Texel {
    std::array<float, 3> d;
    Rgb weighted;
    float w;
  };
  // Directions and solid angles are worked out once here, since the loops below visit the whole
  // source for each output texel: side 16 to side 16 means 1536 * 1536 pairs.
  std::vector<Texel> texels;
  texels.reserve(source.texels.size());
  for (int face = 0; face < 6; ++face)
    for (std::uint32_t y = 0; y < source.side; ++y)
      for (std::uint32_t x = 0; x < source.side; ++x) {
        const float w = texel_solid_angle(source.side, x, y);
        const Rgb l = clean(source.at(face, x, y));
        texels.push_back({texel_direction(source.side, face, x, y), {l[0] * w, l[1] * w, l[2] * w}, w});
      }
  FloatCube out{side, std::vector<Rgb>(std::size_t{6} * side * side)};
  for (int face = 0; face < 6; ++face)
    for (std::uint32_t y = 0; y < side; ++y)
      for (std::uint32_t x = 0; x < side; ++x) {
        const auto n = texel_direction(side, face, x, y);
        Rgb sum{0, 0, 0};
        float total = 0;
        for (const auto& t : texels) {
          const float c = n[0] * t.d[0] + n[1] * t.d[1] + n[2] * t.d[2];
          if (c <= 0) continue;
          const float w = std::exp(power * (c - 1));
          sum[0] += t.weighted[0] * w;
          sum[1] += t.weighted[1] * w;
          sum[2] += t.weighted[2] * w;
          total += t.w * w;
        }
        // Dividing by the summed weights keeps a uniform cube's colour unchanged whatever the
        // width of the lobe.
        out.texels[(static_cast<std::size_t>(face) * side + y) * side + x] =
            total > 0 ? Rgb{sum[0] / total, sum[1] / total, sum[2] / total} : Rgb{0, 0, 0};
      }
  return out;
}
}  // namespace probe_detail

FloatCube float_cube(std::uint32_t side, const std::function<Rgb(std::array<float, 3>)>& radiance) {
  FloatCube cube{side, std::vector<Rgb>(std::size_t{6} * side * side)};
  for (int face = 0; face < 6; ++face)
    for (std::uint32_t y = 0; y < side; ++y)
      for (std::uint32_t x = 0; x < side; ++x)
        cube.texels[(static_cast<std::size_t>(face) * side + y) * side + x] =
            probe_detail::clean(radiance(probe_detail::texel_direction(side, face, x, y)));
  return cube;
}

FloatCube halve(const FloatCube& cube) {
  const std::uint32_t side = std::max<std::uint32_t>(cube.side / 2, 1);
  // A cube of side 1 cannot shrink and comes back as it is, so a loop that halves down to a limit
  // needs a limit of at least 1.
  if (cube.side < 2) return cube;
  FloatCube out{side, std::vector<Rgb>(std::size_t{6} * side * side)};
  for (int face = 0; face < 6; ++face)
    for (std::uint32_t y = 0; y < side; ++y)
      for (std::uint32_t x = 0; x < side; ++x) {
        Rgb s{0, 0, 0};
        for (std::uint32_t dy = 0; dy < 2; ++dy)
          for (std::uint32_t dx = 0; dx < 2; ++dx) {
            const Rgb c = probe_detail::clean(cube.at(face, 2 * x + dx, 2 * y + dy));
            for (std::size_t k = 0; k < 3; ++k) s[k] += c[k] * 0.25f;
          }
        out.texels[(static_cast<std::size_t>(face) * side + y) * side + x] = s;
      }
  return out;
}

FloatCube float_cube_of(const CubeBytes& cube, std::uint32_t side) {
  FloatCube out{cube.side, std::vector<Rgb>(std::size_t{6} * cube.side * cube.side)};
  // Too few bytes for the first level give a black one-texel cube instead of a read past the end.
  // Bytes after the first level are ignored.
  if (cube.bytes.size() < out.texels.size() * 8) return FloatCube{1, std::vector<Rgb>(6, Rgb{0, 0, 0})};
  for (std::size_t i = 0; i < out.texels.size(); ++i) {
    std::uint16_t h[4];
    std::memcpy(h, cube.bytes.data() + i * 8, sizeof h);
    out.texels[i] = probe_detail::clean({half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2])});
  }
  while (out.side > side) out = halve(out);
  return out;
}

std::vector<std::byte> half_bytes(const FloatCube& cube) {
  std::vector<std::byte> out;
  probe_detail::append_half(out, cube);
  return out;
}

Rgb irradiance_of(const FloatCube& source, std::array<float, 3> n) {
  return probe_detail::evaluate(probe_detail::project(source), n);
}

ProbeMaps filter_probe(const FloatCube& source) {
  ProbeMaps maps;
  const auto coefficients = probe_detail::project(source);
  auto diffuse = std::make_shared<CubeBytes>();
  diffuse->side = kProbeDiffuseSide;
  diffuse->bytes = half_bytes(float_cube(kProbeDiffuseSide, [&](std::array<float, 3> n) {
    return probe_detail::evaluate(coefficients, n);
  }));
  maps.diffuse = std::move(diffuse);
  // Specular: level 0 is the source; each further level halves the side and
  // widens the lobe to roughness level / (levels - 1). Narrow lobes are no
  // wider than a texel of their level, so a box filter serves them; from a
  // side of 16 down the lobe is convolved over a 16-texel source.
  auto specular = std::make_shared<CubeBytes>();
  specular->side = source.side;
  std::uint32_t levels = 1;
  // A source side of 128 gives 8 levels, 128 down to 1.
  for (std::uint32_t s = source.side; s > 1; s /= 2) ++levels;
  specular->levels = levels;
  FloatCube level = source;
  // small is kept apart from level: the convolved levels are all made from this one source, so
  // blur does not pile up from level to level.
  FloatCube small = source;
  while (small.side > 16) small = halve(small);
  probe_detail::append_half(specular->bytes, level);
  for (std::uint32_t i = 1; i < levels; ++i) {
    const std::uint32_t side = std::max<std::uint32_t>(source.side >> i, 1);
    const float roughness = static_cast<float>(i) / static_cast<float>(levels - 1);
    // With a source side of 128, levels 1 and 2 (sides 64 and 32) are halved from the level
    // before. Level 3 (side 16) is the first convolved, at roughness 3/7, and level 7 ends at side
    // 1 with roughness 1.
    if (side > 16) {
      level = halve(level);
    } else {
      level = probe_detail::convolve(small, side, roughness);
    }
    probe_detail::append_half(specular->bytes, level);
  }
  maps.specular = std::move(specular);
  return maps;
}

}  // namespace vornet::render::lights
