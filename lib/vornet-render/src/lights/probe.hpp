#pragma once
// Light probes: an environment cube filtered into the two maps of image-based
// lighting, a diffuse irradiance cube (stored as irradiance / pi, the
// cosine-weighted mean radiance) and a specular cube whose levels widen with
// roughness. Used by the atmosphere's probe and by the authored lights.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lights/diffuse_fill.hpp"

namespace vornet::render::lights {

using Rgb = std::array<float, 3>;

// A float cube of one level: faces +X, -X, +Y, -Y, +Z, -Z, rows packed.
struct FloatCube {
  std::uint32_t side = 0;
  std::vector<Rgb> texels;
  [[nodiscard]] Rgb at(int face, std::uint32_t x, std::uint32_t y) const {
    return texels[(static_cast<std::size_t>(face) * side + y) * side + x];
  }
};
// A cube whose texels come from `radiance(direction)` (cube frame, unit).
FloatCube float_cube(std::uint32_t side, const std::function<Rgb(std::array<float, 3>)>& radiance);
// The first level of a half-float cube, box-filtered down to at most `side`.
FloatCube float_cube_of(const CubeBytes& cube, std::uint32_t side);
// Box-filters a cube to half its side.
FloatCube halve(const FloatCube& cube);

inline constexpr std::uint32_t kProbeDiffuseSide = 16;

// The probe's two maps. Non-finite or negative radiance counts as black.
struct ProbeMaps {
  std::shared_ptr<const CubeBytes> diffuse;
  std::shared_ptr<const CubeBytes> specular;
};
ProbeMaps filter_probe(const FloatCube& source);

// The cosine-weighted mean radiance of the cube around normal `n`, from its
// first nine spherical-harmonic coefficients (for checks).
Rgb irradiance_of(const FloatCube& source, std::array<float, 3> n);

// A float cube as half-float bytes (one level).
std::vector<std::byte> half_bytes(const FloatCube& cube);

}  // namespace vornet::render::lights
