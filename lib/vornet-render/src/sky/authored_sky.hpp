#pragma once
// A model's own environment panorama (equirectangular RGBE) as a float cube
// map, and its mean radiance over the sphere, which the lighting uses to
// normalise the panorama's light.
#include <cstdint>
#include <memory>
#include <optional>

#include "lights/diffuse_fill.hpp"
#include "vornet-model/environment.hpp"

namespace vornet::render::authored_sky {

inline constexpr std::uint32_t kFaceSide = 512;

// The authored cube the environment publishes for the lights and effects.
struct AuthoredCube {
  std::optional<float> background;  // intensity, when shown as the background
  std::optional<float> lighting;    // intensity, when it lights the model
  std::shared_ptr<const lights::CubeBytes> cube;
  std::uint64_t source = 0;  // identity of the panorama
  float mean_radiance = 0;
  friend bool operator==(const AuthoredCube&, const AuthoredCube&) = default;
};

// Six 512 x 512 faces of half-float RGBA (+X, -X, +Y, -Y, +Z, -Z), sampled
// bilinearly, wrapping round the horizon and clamped at the poles.
lights::CubeBytes cubemap(const vornet::model::EnvironmentImage& image);
// The sine-weighted mean luminance; 0 for an empty image.
float mean_radiance(const vornet::model::EnvironmentImage& image);

}  // namespace vornet::render::authored_sky
