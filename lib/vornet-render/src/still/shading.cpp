/*
 * Evaluates and samples the surface reflection of the still tracer. Brdf turns material values
 * into a diffuse colour, a specular colour and a lobe width; sample then picks a direction from
 * one of the two lobes, and eval gives the reflected share for a known direction. Both use the
 * same GGX terms, and eval adds back the energy lost to single scattering from a table built on
 * first use. Very smooth surfaces leave this path and are treated as mirrors.
 */
#include "shading.hpp"

#include <numbers>

namespace vornet::render::still {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr int kTable = 32;
// Alpha is roughness squared, so roughness below about 0.032 counts as a mirror. eval and sample
// must share this limit, or the specular part would be lost or counted twice.
constexpr float kMirrorAlpha = 1e-3f;

float ggx_d(float nh, float a2) {
  const float d = nh * nh * (a2 - 1) + 1;
  return a2 / (kPi * d * d);
}

// Height-correlated Smith visibility, G / (4 ndl ndv).
float smith_v(float ndl, float ndv, float a2) {
  const float l = ndv * std::sqrt(ndl * ndl * (1 - a2) + a2);
  const float v = ndl * std::sqrt(ndv * ndv * (1 - a2) + a2);
  return 0.5f / std::max(l + v, 1e-7f);
}

V3 schlick(V3 f0, float vh) {
  const float k = std::pow(1 - std::clamp(vh, 0.0f, 1.0f), 5.0f);
  return f0 + (V3{1, 1, 1} - f0) * k;
}

// Directional albedo of single-scattering GGX with a white Fresnel term, by
// cosine and roughness, from quasi-random samples; computed once.
struct EnergyTable {
  // The first index is roughness and the second the cosine; values are taken at cell centres.
  float e[kTable][kTable];
  EnergyTable() {
    constexpr int kSamples = 256;
    for (int j = 0; j < kTable; ++j) {
      const float roughness = (static_cast<float>(j) + 0.5f) / kTable;
      const float a2 = std::max(roughness * roughness * roughness * roughness, 1e-8f);
      for (int i = 0; i < kTable; ++i) {
        const float ndv = (static_cast<float>(i) + 0.5f) / kTable;
        const V3 wo{std::sqrt(1 - ndv * ndv), 0, ndv};
        double sum = 0;
        for (int s = 0; s < kSamples; ++s) {
          const float u1 = (static_cast<float>(s) + 0.5f) / kSamples;
          // Reversing the bits of s spreads u2 evenly over [0, 1): s = 1, 2, 3 gives 0.5, 0.25,
          // 0.75.
          std::uint32_t bits = static_cast<std::uint32_t>(s);
          bits = (bits << 16u) | (bits >> 16u);
          bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
          bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
          bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
          bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
          const float u2 = static_cast<float>(bits) * 0x1p-32f;
          const float phi = 2 * kPi * u2;
          const float ct = std::sqrt((1 - u1) / (1 + (a2 - 1) * u1));
          const float st = std::sqrt(1 - ct * ct);
          const V3 h{st * std::cos(phi), st * std::sin(phi), ct};
          const float vh = dot(wo, h);
          const V3 wi = h * (2 * vh) - wo;
          // Directions below the surface add nothing but still count in the division by kSamples,
          // so their loss lowers the albedo.
          if (wi[2] <= 0 || vh <= 0) continue;
          // weight = D V ndl / pdf with pdf = D nh / (4 vh)
          sum += smith_v(wi[2], ndv, a2) * wi[2] * 4 * vh / ct;
        }
        // The lower bound keeps 1 / e in eval finite.
        e[j][i] = static_cast<float>(std::clamp(sum / kSamples, 1e-3, 1.0));
      }
    }
  }
  [[nodiscard]] float at(float ndv, float roughness) const {
    // Takes the cell without interpolation. A cosine of 1 gives 32, which the clamp brings back to
    // 31.
    const int i = std::clamp(static_cast<int>(ndv * kTable), 0, kTable - 1);
    const int j = std::clamp(static_cast<int>(roughness * kTable), 0, kTable - 1);
    return e[j][i];
  }
};

const EnergyTable& energy() {
  // Static initialisation runs once even when several tracing threads arrive together; the others
  // wait for it.
  static const EnergyTable table;
  return table;
}

}  // namespace

Brdf::Brdf(V3 base, float roughness, float metallic, float reflectance) {
  metallic = std::clamp(metallic, 0.0f, 1.0f);
  roughness = std::clamp(roughness, 0.0f, 1.0f);
  // A reflectance of 0.5 gives 0.04 at normal incidence.
  const float dielectric = 0.16f * reflectance * reflectance;
  diffuse = base * (1 - metallic);
  f0 = V3{dielectric, dielectric, dielectric} * (1 - metallic) + base * metallic;
  alpha = roughness * roughness;
  smooth_dielectric = metallic < 0.5f && roughness < 0.5f;
}

V3 Brdf::eval(V3 n, V3 wo, V3 wi) const {
  const float ndl = dot(n, wi);
  if (ndl <= 0) return {0, 0, 0};
  V3 out = diffuse * (ndl / kPi);
  // A given direction has no chance of hitting the exact mirror direction, so the specular part is
  // left to sample.
  if (alpha < kMirrorAlpha) return out;
  const float ndv = std::max(dot(n, wo), 1e-4f);
  const V3 h = normalized(wo + wi);
  const float a2 = alpha * alpha;
  const V3 f = schlick(f0, dot(wo, h));
  const float e = energy().at(ndv, std::sqrt(alpha));
  // With e = 0.8 a white metal is scaled by 1.25, while an f0 of 0.04 gives just 1.01.
  const V3 compensation = V3{1, 1, 1} + f0 * (1 / e - 1);
  return out + f * compensation * (ggx_d(std::max(dot(n, h), 0.0f), a2) * smith_v(ndl, ndv, a2) * ndl);
}

// A result with pdf 0 means that no usable direction was found.
Brdf::Sample Brdf::sample(V3 n, V3 wo, Random& random) const {
  const float ndv = std::max(dot(n, wo), 1e-4f);
  const float spec_weight = luminance(schlick(f0, ndv));
  const float diff_weight = luminance(diffuse) * (1 - spec_weight);
  if (!(spec_weight + diff_weight > 0)) return {};
  float ps = spec_weight / (spec_weight + diff_weight);
  // A white dielectric seen head-on has ps = 0.04; raising it to 0.5 gives its reflections more
  // samples, and the division by the pdf keeps the average unchanged.
  if (smooth_dielectric && spec_weight > 0) ps = std::max(ps, 0.5f);
  const Basis basis(n);
  const float u0 = random.next();
  const auto [u1, u2] = std::pair{random.next(), random.next()};
  Sample s;
  if (alpha < kMirrorAlpha) {
    if (u0 < ps) {
      s.direction = n * (2 * dot(n, wo)) - wo;
      if (dot(n, s.direction) <= 0) return {};
      // The infinite pdf marks a mirror direction, so the weight divides by the chance of choosing
      // the lobe alone.
      s.pdf = std::numeric_limits<float>::infinity();
      s.weight = schlick(f0, ndv) * (1 / ps);
      return s;
    }
    const float r = std::sqrt(u1), phi = 2 * kPi * u2;
    s.direction = basis.to_world({r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0f, 1 - u1))});
    const float ndl = dot(n, s.direction);
    if (ndl <= 0) return {};
    s.pdf = (1 - ps) * ndl / kPi;
    s.weight = diffuse * (ndl / kPi) * (1 / s.pdf);
    return s;
  }
  const float a2 = alpha * alpha;
  if (u0 < ps) {
    const float phi = 2 * kPi * u2;
    const float ct = std::sqrt((1 - u1) / (1 + (a2 - 1) * u1));
    const float st = std::sqrt(std::max(0.0f, 1 - ct * ct));
    const V3 h = basis.to_world({st * std::cos(phi), st * std::sin(phi), ct});
    s.direction = h * (2 * dot(wo, h)) - wo;
  } else {
    const float r = std::sqrt(u1), phi = 2 * kPi * u2;
    s.direction = basis.to_world({r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0f, 1 - u1))});
  }
  const float ndl = dot(n, s.direction);
  if (ndl <= 0) return {};
  const V3 h = normalized(wo + s.direction);
  const float nh = std::max(dot(n, h), 0.0f), vh = std::max(dot(wo, h), 1e-6f);
  const float pdf_spec = ggx_d(nh, a2) * nh / (4 * vh);
  // Either lobe could have produced this direction, so the pdf mixes both, whichever was picked.
  s.pdf = ps * pdf_spec + (1 - ps) * ndl / kPi;
  if (!(s.pdf > 0)) return {};
  s.weight = eval(n, wo, s.direction) * (1 / s.pdf);
  return s;
}

}  // namespace vornet::render::still
