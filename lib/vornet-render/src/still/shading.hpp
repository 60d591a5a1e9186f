#pragma once
// Vector helpers, the per-pixel random numbers and the surface BRDF of the
// still tracer: Lambert diffuse plus GGX specular with multiple-scattering
// energy compensation, metals taking their specular colour from the base.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vornet::render::still {

using V3 = std::array<float, 3>;

inline V3 operator+(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 operator-(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 operator*(V3 a, V3 b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
inline V3 operator*(V3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline V3 cross(V3 a, V3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline V3 normalized(V3 a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0 ? a * (1 / l) : V3{0, 0, 0};
}
inline float luminance(V3 c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }
inline float max_component(V3 c) { return std::max({c[0], c[1], c[2]}); }

// PCG: one u32 of state per pixel sample, seeded from the pixel and the
// number of samples it already has, so samples never depend on scheduling.
struct Random {
  std::uint32_t state;
  std::uint32_t next_u32() {
    state = state * 747796405u + 2891336453u;
    const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
  }
  // In [0, 1).
  float next() { return std::min(static_cast<float>(next_u32()) * 0x1p-32f, 0x1.fffffep-1f); }
};

// An orthonormal basis whose third axis is `n`.
struct Basis {
  V3 t, b, n;
  explicit Basis(V3 axis) : n(axis) {
    const float sign = std::copysign(1.0f, n[2]);
    const float a = -1.0f / (sign + n[2]);
    const float c = n[0] * n[1] * a;
    t = {1 + sign * n[0] * n[0] * a, sign * c, -sign * n[0]};
    b = {c, sign + n[1] * n[1] * a, -n[1]};
  }
  [[nodiscard]] V3 to_world(V3 v) const { return t * v[0] + b * v[1] + n * v[2]; }
};

struct Brdf {
  V3 diffuse;   // albedo of the Lambert lobe
  V3 f0;        // specular reflectance at normal incidence
  float alpha;  // GGX width (perceptual roughness squared)
  bool smooth_dielectric;

  Brdf(V3 base, float roughness, float metallic, float reflectance);
  // BRDF times the cosine at `wi`.
  [[nodiscard]] V3 eval(V3 n, V3 wo, V3 wi) const;
  struct Sample {
    V3 direction{};
    V3 weight{};  // BRDF x cosine / pdf
    float pdf = 0;  // infinite for a mirror direction
  };
  [[nodiscard]] Sample sample(V3 n, V3 wo, Random& random) const;
};

}  // namespace vornet::render::still
