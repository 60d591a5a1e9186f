/*
 * Models daylight scattering in a spherical atmosphere on the CPU and bakes it into lookup tables.
 * The tables build on each other: transmittance to the top comes first, multiple scattering is
 * marched through it, and both feed the sky view and the aerial perspective. Rays start on the y
 * axis at a radius from the planet's centre, so a direction's y component is its zenith cosine.
 * Lengths are in kilometres, to match the per-km coefficients, and light is relative to a sun of
 * strength 1, so callers apply the real illuminance. Each table's writer and reader use inverse
 * mappings and have to change together.
 */
#include "atmosphere/physics.hpp"

#include <algorithm>
#include <cmath>

namespace vornet::render::atmosphere {

namespace physics_detail {
constexpr float kPi = 3.14159265358979f;
constexpr Rgb kRayleigh{5.802e-3f, 13.558e-3f, 33.1e-3f};  // per km at the ground
// Scale height: the density falls by a factor e for every 8 km climbed.
constexpr float kRayleighHeight = 8.0f;
constexpr float kMieScattering = 3.996e-3f, kMieAbsorption = 4.40e-3f, kMieHeight = 1.2f;
// Ozone only absorbs, so it enters the extinction in `medium_at` but no scattering term.
constexpr Rgb kOzone{0.650e-3f, 1.881e-3f, 0.085e-3f};
constexpr float kMieG = 0.8f;

Rgb add(Rgb a, Rgb b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Rgb scale(Rgb a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Rgb times(Rgb a, Rgb b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
// Negates its argument: it takes an optical depth, which is positive, and returns the
// transmittance.
Rgb exp_of(Rgb a) { return {std::exp(-a[0]), std::exp(-a[1]), std::exp(-a[2])}; }

// Distance from radius r along zenith cosine mu to the top of the atmosphere.
float to_top(float r, float mu) {
  // Solves the ray against the top sphere and takes the far root. Straight up (mu = 1) disc is
  // kTopRadius squared and the result is kTopRadius - r.
  const float disc = r * r * (mu * mu - 1) + kTopRadius * kTopRadius;
  return std::max(0.0f, -r * mu + std::sqrt(std::max(disc, 0.0f)));
}
// Distance to the ground, or a negative value when the ray misses it.
float to_ground(float r, float mu) {
  const float disc = r * r * (mu * mu - 1) + kGroundRadius * kGroundRadius;
  // From the ground or above, a level or rising ray cannot meet the planet. A falling ray that
  // starts exactly on the ground returns 0, which counts as a hit, so callers test for >= 0 and
  // not > 0.
  if (mu >= 0 || disc < 0) return -1;
  return std::max(0.0f, -r * mu - std::sqrt(disc));
}
// Law of cosines for the radius after travelling t, which spares building the point itself.
float height_along(float r, float mu, float t) { return std::sqrt(t * t + 2 * r * mu * t + r * r) - kGroundRadius; }

// Both phase functions integrate to 1 over the sphere, so they redistribute scattered light
// without adding any.
float rayleigh_phase(float c) { return 3.0f / (16.0f * kPi) * (1 + c * c); }
float mie_phase(float c) {
  const float g = kMieG;
  // The lobe is strongly forward: with g = 0.8 the denominator is 0.04^1.5 = 0.008 towards the sun
  // and 3.24^1.5 = 5.832 away from it, so the glow around the sun is 729 times the value opposite.
  const float k = 3.0f / (8.0f * kPi) * (1 - g * g) / (2 + g * g);
  return k * (1 + c * c) / std::pow(std::max(1 + g * g - 2 * g * c, 1e-6f), 1.5f);
}

// The sun's light arriving at radius r with sun zenith cosine mu_s: the
// transmittance to the top, zero in the planet's shadow.
Rgb sunlight(const Table& t, float r, float mu_s) {
  // The shadow test has to come first: the transmittance table covers only rays that miss the
  // ground, and a blocked ray would be clamped to the horizon's value instead of going dark.
  if (to_ground(r, mu_s) >= 0) return {0, 0, 0};
  return transmittance(t, r, mu_s);
}

Rgb multiple_at(const Table& multiple, float r, float mu_s) {
  // Inverse of the axes in `multiple_scattering_table`: sun cosine -1 to 1 across, height linear
  // from ground to top.
  return multiple.sample(std::clamp(mu_s * 0.5f + 0.5f, 0.0f, 1.0f),
                         std::clamp((r - kGroundRadius) / (kTopRadius - kGroundRadius), 0.0f, 1.0f));
}

// Marches a ray from radius r (on the y axis) in direction `d` with the sun
// towards `sun`; returns the in-scattered light and, through `through`, the
// transmittance to the ray's end. With `multiple` absent the phase is
// isotropic and `transfer` collects the scattering integral (the second
// order of the multiple-scattering table).
Rgb march(const Tables* tt, const Table& trans, float r, Rgb d, Rgb sun, int samples, bool quadratic, Rgb& through,
          Rgb* transfer) {
  // `d` and `sun` must be unit vectors in the same frame, since their components and dot product
  // are used directly as cosines.
  const float mu = d[1];
  const float ground = to_ground(r, mu);
  const float length = ground >= 0 ? ground : to_top(r, mu);
  const float c = d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2];
  const float pr = rayleigh_phase(c), pm = mie_phase(c), iso = 1.0f / (4 * kPi);
  Rgb light{0, 0, 0}, before{1, 1, 1}, sum_transfer{0, 0, 0};
  float previous = 0;
  for (int i = 0; i < samples; ++i) {
    float f1 = static_cast<float>(i + 1) / static_cast<float>(samples);
    // Squaring packs the segments near the viewer, where the air is usually densest: four samples
    // end at 1/16, 4/16, 9/16 and 1 of the length instead of at even quarters.
    if (quadratic) f1 *= f1;
    const float t1 = f1 * length, dt = t1 - previous, t = previous + dt * 0.5f;
    previous = t1;
    // The sample point and its own zenith and sun cosines.
    const Rgb p{d[0] * t, r + d[1] * t, d[2] * t};
    const float rp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // Recomputed at every sample because the local vertical turns along a long ray, so the sun can
    // be up at one end and set at the other.
    const float mu_s = (p[0] * sun[0] + p[1] * sun[1] + p[2] * sun[2]) / rp;
    const Medium m = medium_at(rp - kGroundRadius);
    const Rgb step_t = exp_of(scale(m.extinction, dt));
    const Rgb sun_t = sunlight(trans, rp, mu_s);
    const Rgb scatter{m.scattering_rayleigh[0] + m.scattering_mie, m.scattering_rayleigh[1] + m.scattering_mie,
                      m.scattering_rayleigh[2] + m.scattering_mie};
    Rgb source;
    if (tt != nullptr) {
      // Single scattering keeps the two phase functions and the sun's shadowing; the
      // multiple-scattering term is treated as isotropic and is added even where the sun is
      // hidden.
      source = add(times(add(scale(m.scattering_rayleigh, pr), Rgb{m.scattering_mie * pm, m.scattering_mie * pm,
                                                                     m.scattering_mie * pm}),
                         sun_t),
                   times(scatter, multiple_at(tt->multiple, rp, mu_s)));
    } else {
      source = scale(times(scatter, sun_t), iso);
    }
    // Energy-conserving integration over the segment: S (1 - e^(-k dt)) / k.
    for (std::size_t k = 0; k < 3; ++k) {
      // The floor keeps the division finite; with no extinction at all step_t is 1 and the segment
      // adds nothing.
      const float ext = std::max(m.extinction[k], 1e-9f);
      const float seg = (1 - step_t[k]) / ext;
      light[k] += before[k] * source[k] * seg;
      sum_transfer[k] += before[k] * scatter[k] * seg;
    }
    // Updated after the segment is added, because the integral above already accounts for the loss
    // inside the segment itself.
    before = times(before, step_t);
  }
  through = before;
  if (ground >= 0) {
    // The ground lit by the sun, seen through the air in front of it.
    const Rgb p{d[0] * length, r + d[1] * length, d[2] * length};
    const float rp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const float mu_s = (p[0] * sun[0] + p[1] * sun[1] + p[2] * sun[2]) / rp;
    // Diffuse reflection: albedo / pi times the sun's cosine. A sun below the local horizon gives
    // a factor of 0, and the clamp inside the lookup only keeps the table coordinate valid.
    const Rgb lit = scale(times(transmittance(trans, rp, std::max(mu_s, 0.0f)), kGroundAlbedo),
                          std::max(mu_s, 0.0f) / kPi);
    light = add(light, times(through, lit));
  }
  if (transfer != nullptr) *transfer = sum_transfer;
  return light;
}

// Distance from a point on the ground to the top along the horizon. It is the unit of both axes of
// the transmittance table.
float horizon_span() { return std::sqrt(kTopRadius * kTopRadius - kGroundRadius * kGroundRadius); }
}  // namespace physics_detail


bool sun_hidden(float height, float mu_s) {
  // Heights below 0 count as the ground, where any sun below level is hidden. Higher up, a sun
  // slightly below level can still clear the planet's edge.
  return physics_detail::to_ground(kGroundRadius + std::max(height, 0.0f), mu_s) >= 0;
}

Rgb Table::sample(float u, float v) const {
  if (width == 0 || height == 0) return {0, 0, 0};
  // The outer texels sit exactly on 0 and 1, as the table builders place them. With width 5, u =
  // 0.6 gives x = 2.4: texels 2 and 3 blended 0.6 to 0.4.
  const float x = std::clamp(u, 0.0f, 1.0f) * static_cast<float>(width - 1);
  const float y = std::clamp(v, 0.0f, 1.0f) * static_cast<float>(height - 1);
  const auto x0 = static_cast<std::uint32_t>(x), y0 = static_cast<std::uint32_t>(y);
  // At u or v = 1 there is no next texel; the last one is read twice, with a fraction of 0.
  const std::uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const auto& a = texels[y0 * width + x0];
  const auto& b = texels[y0 * width + x1];
  const auto& c = texels[y1 * width + x0];
  const auto& e = texels[y1 * width + x1];
  Rgb out;
  for (std::size_t k = 0; k < 3; ++k)
    out[k] = (a[k] * (1 - fx) + b[k] * fx) * (1 - fy) + (c[k] * (1 - fx) + e[k] * fx) * fy;
  return out;
}

Medium medium_at(float height) {
  // Sample points can round to just below the surface, or lie beneath it in `aerial_perspective`;
  // they get ground density instead of an exponentially growing one.
  const float h = std::max(height, 0.0f);
  const float dr = std::exp(-h / physics_detail::kRayleighHeight), dm = std::exp(-h / physics_detail::kMieHeight);
  // A tent that peaks at 25 km and reaches zero at 10 and 40 km; at 17.5 km it is 0.5.
  const float dozone = std::max(0.0f, 1 - std::abs(h - 25.0f) / 15.0f);
  Medium m;
  m.scattering_rayleigh = physics_detail::scale(physics_detail::kRayleigh, dr);
  m.scattering_mie = physics_detail::kMieScattering * dm;
  for (std::size_t k = 0; k < 3; ++k)
    m.extinction[k] = physics_detail::kRayleigh[k] * dr + (physics_detail::kMieScattering + physics_detail::kMieAbsorption) * dm + physics_detail::kOzone[k] * dozone;
  return m;
}

Table transmittance_table() {
  Table t{kTransmittanceWidth, kTransmittanceHeight, {}};
  t.texels.resize(std::size_t{t.width} * t.height);
  const float span = physics_detail::horizon_span();
  for (std::uint32_t y = 0; y < t.height; ++y)
    for (std::uint32_t x = 0; x < t.width; ++x) {
      // Rows are spaced by distance to the horizon, not by height, which favours the low, dense
      // air: the middle row lies at only about a quarter of the atmosphere's thickness.
      const float xr = static_cast<float>(y) / static_cast<float>(t.height - 1);
      const float xmu = static_cast<float>(x) / static_cast<float>(t.width - 1);
      const float rho = span * xr;
      const float r = std::sqrt(rho * rho + kGroundRadius * kGroundRadius);
      // Columns run from the shortest way out, straight up, to the longest, which grazes the
      // horizon. Rays that hit the ground have no column.
      const float dmin = kTopRadius - r, dmax = rho + span;
      const float d = dmin + xmu * (dmax - dmin);
      // Inverts `to_top`: span^2 - rho^2 equals kTopRadius^2 - r^2, so the law of cosines gives mu
      // back from d. At the top of the atmosphere d can be 0, where the division would fail, so
      // straight up is used.
      const float mu = d <= 0 ? 1.0f : std::clamp((span * span - rho * rho - d * d) / (2 * r * d), -1.0f, 1.0f);
      Rgb optical{0, 0, 0};
      const float dt = d / kTransmittanceSamples;
      for (int i = 0; i < kTransmittanceSamples; ++i) {
        const float s = (static_cast<float>(i) + 0.5f) * dt;
        optical = physics_detail::add(optical, physics_detail::scale(medium_at(physics_detail::height_along(r, mu, s)).extinction, dt));
      }
      t.texels[y * t.width + x] = physics_detail::exp_of(optical);
    }
  return t;
}

Rgb transmittance(const Table& table, float r, float mu) {
  const float span = physics_detail::horizon_span();
  // Clamped because marched points can round to just outside the shell, where rho or the row would
  // leave the table.
  r = std::clamp(r, kGroundRadius, kTopRadius);
  const float rho = std::sqrt(std::max(r * r - kGroundRadius * kGroundRadius, 0.0f));
  const float d = physics_detail::to_top(r, std::clamp(mu, -1.0f, 1.0f));
  const float dmin = kTopRadius - r, dmax = rho + span;
  const float xmu = dmax > dmin ? (d - dmin) / (dmax - dmin) : 0.0f;
  // Must mirror the mapping in `transmittance_table`: column by path length, row by horizon
  // distance.
  return table.sample(xmu, rho / span);
}

Table multiple_scattering_table(const Table& trans) {
  Table t{kMultipleSide, kMultipleSide, {}};
  t.texels.resize(std::size_t{t.width} * t.height);
  const int side = 8;  // 8 x 8 = 64 directions, stratified over the sphere
  for (std::uint32_t y = 0; y < t.height; ++y)
    for (std::uint32_t x = 0; x < t.width; ++x) {
      const float mu_s = 2 * static_cast<float>(x) / static_cast<float>(t.width - 1) - 1;
      const float h = static_cast<float>(y) / static_cast<float>(t.height - 1) * (kTopRadius - kGroundRadius);
      // Starts 10 m above the surface, so that downward rays have some air to cross before they
      // reach the ground.
      const float r = kGroundRadius + std::max(h, 0.01f);
      const Rgb sun{std::sqrt(std::max(1 - mu_s * mu_s, 0.0f)), mu_s, 0};
      Rgb second{0, 0, 0}, fraction{0, 0, 0};
      for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
          // Even steps in the cosine give bands of equal solid angle (0.875, 0.625, ... -0.875),
          // so the directions can be averaged with equal weights.
          const float cos_t = 1 - 2 * (static_cast<float>(i) + 0.5f) / side;
          const float sin_t = std::sqrt(std::max(1 - cos_t * cos_t, 0.0f));
          const float phi = 2 * physics_detail::kPi * (static_cast<float>(j) + 0.5f) / side;
          const Rgb d{sin_t * std::cos(phi), cos_t, sin_t * std::sin(phi)};
          Rgb through{}, transfer{};
          // No `Tables` can be passed here, as this table is still being made; the march then
          // yields light scattered once plus ground reflection.
          const Rgb l = physics_detail::march(nullptr, trans, r, d, sun, kMultipleSamples, false, through, &transfer);
          second = physics_detail::add(second, l);
          fraction = physics_detail::add(fraction, physics_detail::scale(transfer, 1.0f / (4 * physics_detail::kPi)));
        }
      // The sums hold side x side terms, so kMultipleDirections must equal that product or the
      // averages are wrong.
      const float n = static_cast<float>(kMultipleDirections);
      // The isotropic phase and the sphere's 4 pi cancel in the average over
      // directions; fraction carries its own 1 / 4 pi against the 4 pi / n weight.
      Rgb out;
      for (std::size_t k = 0; k < 3; ++k) {
        const float f = fraction[k] * 4 * physics_detail::kPi / n;
        // Sums all further orders as a geometric series: if a fraction f is scattered again each
        // time, 1 + f + f^2 + ... = 1 / (1 - f), so f = 0.5 doubles the light. The floor caps the
        // gain at 1000.
        out[k] = (second[k] / n) / std::max(1 - f, 1e-3f);
      }
      t.texels[y * t.width + x] = out;
    }
  return t;
}

const Tables& tables() {
  // Built on the first call, which bears the whole cost; the language makes concurrent first calls
  // wait for it. The reference stays valid until the program's static objects are destroyed.
  static const Tables made = [] {
    Tables t;
    t.transmittance = transmittance_table();
    t.multiple = multiple_scattering_table(t.transmittance);
    return t;
  }();
  return made;
}

std::array<float, 2> sky_view_uv(Rgb d, Rgb sun) {
  const float lat = std::asin(std::clamp(d[1], -1.0f, 1.0f));
  const float hd = std::hypot(d[0], d[2]), hs = std::hypot(sun[0], sun[2]);
  float cos_phi = 1;
  // Straight up or down there is no azimuth, so column 0 is used, the sun's side. The sky is
  // symmetric about the sun's vertical plane, hence an angle of 0 to pi suffices.
  if (hd > 1e-6f && hs > 1e-6f) cos_phi = std::clamp((d[0] * sun[0] + d[2] * sun[2]) / (hd * hs), -1.0f, 1.0f);
  const float u = std::acos(cos_phi) / physics_detail::kPi;
  const float w = lat / (physics_detail::kPi / 2);
  // The square root spreads the rows around the horizon, where the sky changes fastest: a latitude
  // of 22.5 degrees gives w = 0.25 and v = 0.75, so half of the upper range covers the lowest
  // quarter of the sky.
  const float v = (std::copysign(std::sqrt(std::abs(w)), w) + 1) * 0.5f;
  return {u, v};
}

Table sky_view_table(const Tables& tt, float height, Rgb sun) {
  Table t{kSkyWidth, kSkyHeight, {}};
  t.texels.resize(std::size_t{t.width} * t.height);
  // Keeps the viewer at least a metre inside both boundaries.
  const float r = kGroundRadius + std::clamp(height, 0.001f, kTopRadius - kGroundRadius - 0.001f);
  // Work in a frame with the sun in the x-y plane.
  const float mu_s = std::clamp(sun[1], -1.0f, 1.0f);
  const Rgb local_sun{std::sqrt(std::max(1 - mu_s * mu_s, 0.0f)), mu_s, 0};
  for (std::uint32_t y = 0; y < t.height; ++y)
    for (std::uint32_t x = 0; x < t.width; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(t.width - 1);
      const float v = static_cast<float>(y) / static_cast<float>(t.height - 1);
      const float w = 2 * v - 1;
      // Undoes the square root of `sky_view_uv`: v = 0.75 gives w = 0.5 and a latitude of 0.25 x
      // 90 = 22.5 degrees.
      const float lat = std::copysign(w * w, w) * (physics_detail::kPi / 2);
      const float phi = u * physics_detail::kPi;
      const Rgb d{std::cos(lat) * std::cos(phi), std::sin(lat), std::cos(lat) * std::sin(phi)};
      Rgb through{};
      t.texels[y * t.width + x] = physics_detail::march(&tt, tt.transmittance, r, d, local_sun, kSkySamples, true, through, nullptr);
    }
  return t;
}

float aerial_slice_distance(std::uint32_t k) {
  // With k + 1 the first slice already has some depth and the last lies exactly at
  // kAerialDistance; squaring puts more slices near the viewer.
  const float f = static_cast<float>(k + 1) / static_cast<float>(kAerialSide);
  return kAerialDistance * f * f;
}

Aerial aerial_perspective(const Tables& tt, float height, Rgb d, Rgb sun, float distance) {
  namespace pd = physics_detail;
  const float r = kGroundRadius + std::clamp(height, 0.001f, kTopRadius - kGroundRadius - 0.001f);
  const float pr = pd::rayleigh_phase(d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2]);
  const float pm = pd::mie_phase(d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2]);
  Rgb light{0, 0, 0}, before{1, 1, 1};
  // Unlike `march`, this covers exactly the asked distance in even steps and does not stop at the
  // ground. A distance of 0 or less yields no light and a transmittance of 1.
  const float dt = std::max(distance, 0.0f) / static_cast<float>(kAerialSamples);
  for (int i = 0; i < kAerialSamples; ++i) {
    const float t = (static_cast<float>(i) + 0.5f) * dt;
    const Rgb p{d[0] * t, r + d[1] * t, d[2] * t};
    const float rp = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const float mu_s = (p[0] * sun[0] + p[1] * sun[1] + p[2] * sun[2]) / rp;
    const Medium m = medium_at(rp - kGroundRadius);
    const Rgb step_t = pd::exp_of(pd::scale(m.extinction, dt));
    const Rgb sun_t = pd::sunlight(tt.transmittance, rp, mu_s);
    const Rgb scatter{m.scattering_rayleigh[0] + m.scattering_mie, m.scattering_rayleigh[1] + m.scattering_mie,
                      m.scattering_rayleigh[2] + m.scattering_mie};
    const Rgb single = pd::add(pd::scale(m.scattering_rayleigh, pr), Rgb{m.scattering_mie * pm, m.scattering_mie * pm, m.scattering_mie * pm});
    const Rgb source = pd::add(pd::times(single, sun_t), pd::times(scatter, pd::multiple_at(tt.multiple, rp, mu_s)));
    for (std::size_t k = 0; k < 3; ++k) {
      const float ext = std::max(m.extinction[k], 1e-9f);
      light[k] += before[k] * source[k] * (1 - step_t[k]) / ext;
    }
    before = pd::times(before, step_t);
  }
  // The colour channels are averaged, so the result fits four values a texel; the tint that
  // distance gives to what lies behind is lost.
  return {light, (before[0] + before[1] + before[2]) / 3.0f};
}

AerialTable aerial_table(const Tables& tt, float height, Rgb sun) {
  AerialTable t{kAerialSide, {}};
  const std::size_t n = kAerialSide;
  t.texels.resize(n * n * n);
  // Work in a frame with the sun in the x-y plane, as the sky-view table does.
  const float mu_s = std::clamp(sun[1], -1.0f, 1.0f);
  const Rgb local_sun{std::sqrt(std::max(1 - mu_s * mu_s, 0.0f)), mu_s, 0};
  for (std::uint32_t z = 0; z < kAerialSide; ++z)
    for (std::uint32_t y = 0; y < kAerialSide; ++y)
      for (std::uint32_t x = 0; x < kAerialSide; ++x) {
        const float u = static_cast<float>(x) / static_cast<float>(kAerialSide - 1);
        const float v = static_cast<float>(y) / static_cast<float>(kAerialSide - 1);
        const float w = 2 * v - 1;
        const float lat = std::copysign(w * w, w) * (physics_detail::kPi / 2);
        const float phi = u * physics_detail::kPi;
        const Rgb d{std::cos(lat) * std::cos(phi), std::sin(lat), std::cos(lat) * std::sin(phi)};
        // Each slice is marched afresh from the viewer, so a texel holds the total up to its
        // distance, not the share of one slice.
        const Aerial a = aerial_perspective(tt, height, d, local_sun, aerial_slice_distance(z));
        t.texels[(z * n + y) * n + x] = {a.inscatter[0], a.inscatter[1], a.inscatter[2], a.transmittance};
      }
  return t;
}

Rgb sky_radiance(const Table& sky_view, Rgb d, Rgb sun) {
  // Only the azimuth of `sun` matters here. Its altitude is baked into the table, which must have
  // been made for the same sun.
  const auto uv = sky_view_uv(d, sun);
  return sky_view.sample(uv[0], uv[1]);
}

}  // namespace vornet::render::atmosphere
