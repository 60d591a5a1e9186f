// The path tracer: one path per pixel sample from the still's camera, with
// sun and sky light, found through Embree.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#include "../environment/environment.hpp"
#include "../sky/authored_sky.hpp"
#include "embree_scene.hpp"
#include "shading.hpp"
#include "tone.hpp"
#include "vornet-render/still/hdr.hpp"

namespace vornet::render::still {

namespace {

constexpr float kTracerPi = std::numbers::pi_v<float>;
// The near limit of shadow and bounce rays, and also how far trace_path lifts their origin along
// the geometric normal; without it a ray could hit the surface it just left.
constexpr float kMinDistance = 0.001f;
constexpr float kMaxDistance = 100'000.0f;
constexpr float kSunRadius = 0.00465f;

// The sRGB decoding curve for one channel: linear close to black, a power above, so 0.5 becomes
// about 0.214 and 1 stays 1.
float linear_of(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
// Smoothstep with flat ends: 0.25 gives about 0.156 and 0.5 gives 0.5. The caller has to clamp x
// to 0 to 1 first.
float sun_smooth(float x) { return x * x * (3 - 2 * x); }

V3 mix(V3 a, V3 b, float t) { return a * (1 - t) + b * t; }
V3 clamp01(V3 c) { return {std::clamp(c[0], 0.0f, 1.0f), std::clamp(c[1], 0.0f, 1.0f), std::clamp(c[2], 0.0f, 1.0f)}; }

// The analytic sky over a z-up world.
V3 sky(V3 d) {
  if (d[2] < 0) return {0.31f, 0.29f, 0.25f};
  // Needs a unit vector. The square root makes the colour change fastest near the horizon: a
  // height of 0.25 is already halfway to the zenith colour.
  return mix({0.78f, 0.85f, 0.96f}, {0.24f, 0.47f, 0.8f}, std::sqrt(d[2]));
}

// What a camera ray sees when it hits nothing. Mode 3 reads background[0] as the image's
// brightness factor, not as red, matching how view_from_model fills it.
V3 background(const View& v, V3 d) {
  switch (v.background_mode) {
    case 3: return v.environment ? environment_radiance(*v.environment, d) * v.background[0] : v.background;
    case 2: return sky(d);
    case 1: {
      const float g = std::clamp(0.45f + 0.35f * d[2], 0.05f, 0.86f);
      return {g, g, g};
    }
    default: return v.background;
  }
}

struct Hit {
  bool found = false;
  float t = 0;
  unsigned inst = 0, prim = 0;
  float u = 0, v = 0;
};

// Finds the nearest hit between tnear and tfar. inst indexes scene.placements and prim a triangle
// of that placement's mesh, as resolve reads them.
Hit intersect(const TraceScene& scene, V3 origin, V3 dir, float tnear, float tfar, std::uint32_t seed) {
  QueryContext ctx{{}, &scene, seed};
  rtcInitIntersectContext(&ctx.embree);
  RTCRayHit rh{};
  rh.ray = {origin[0], origin[1], origin[2], tnear, dir[0], dir[1], dir[2], 0, tfar, 0xFFFFFFFFu, 0, 0};
  // Embree reports a miss by leaving geomID untouched, so it must hold the invalid value before
  // the query.
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
  embree().rtcIntersect1(scene.top, &ctx.embree, &rh);
  if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {};
  return {true, rh.ray.tfar, rh.hit.instID[0], rh.hit.primID, rh.hit.u, rh.hit.v};
}

bool occluded(const TraceScene& scene, V3 origin, V3 dir, std::uint32_t seed) {
  QueryContext ctx{{}, &scene, seed};
  rtcInitIntersectContext(&ctx.embree);
  RTCRay ray{origin[0], origin[1], origin[2], kMinDistance, dir[0], dir[1], dir[2], 0, kMaxDistance, 0xFFFFFFFFu, 0, 0};
  embree().rtcOccluded1(scene.top, &ctx.embree, &ray);
  // Embree sets tfar to negative infinity when something blocks the ray and leaves it unchanged
  // otherwise.
  return ray.tfar < 0;
}

V3 transform_normal(const Placement& p, V3 n) {
  const auto& m = p.normal_matrix;
  return {m[0] * n[0] + m[1] * n[1] + m[2] * n[2], m[3] * n[0] + m[4] * n[1] + m[5] * n[2],
          m[6] * n[0] + m[7] * n[1] + m[8] * n[2]};
}

// `geometric` is the triangle's own normal, turned to the side the ray came
// from; `normal` is the interpolated shading normal, kept on that same side
// and never facing away from the viewer. Rays leave from the geometric side:
// a shading normal alone can point into the solid when vertex normals are
// shared across a hard edge, and then every sun test and bounce from there
// starts inside the model and finds it dark.
struct SurfacePoint {
  V3 position, geometric, normal, base;
  const Surface* surface;
};

// The smallest cosine kept between the shading normal and the viewer.
constexpr float kMinViewCosine = 0.01f;

SurfacePoint resolve(const TraceScene& scene, const Hit& hit, V3 origin, V3 dir) {
  const Placement& p = scene.placements[hit.inst];
  const Mesh& mesh = *scene.meshes[p.mesh];
  const Surface& s = scene.surfaces[p.surface];
  const std::uint32_t* tri = &mesh.indices[std::size_t{hit.prim} * 3];
  const float w = 1 - hit.u - hit.v;
  const V3 a = mesh.positions[tri[0]], b = mesh.positions[tri[1]], c = mesh.positions[tri[2]];
  V3 ng = normalized(transform_normal(p, cross(b - a, c - a)));
  if (dot(ng, ng) < 0.5f) ng = dir * -1.0f;  // degenerate: face the ray
  if (dot(ng, dir) > 0) ng = ng * -1.0f;
  V3 n{0, 0, 0};
  if (!mesh.normals.empty())
    n = normalized(transform_normal(p, mesh.normals[tri[0]] * w + mesh.normals[tri[1]] * hit.u + mesh.normals[tri[2]] * hit.v));
  // Written as a negated comparison so that a NaN normal takes the fallback along with a zero one.
  if (!(dot(n, n) > 0.5f)) n = ng;
  if (dot(n, ng) < 0) n = n * -1.0f;
  // Seen at a grazing angle a tilted shading normal can face away from the
  // viewer; bend it towards the geometric normal until the viewer is just
  // above its horizon.
  const V3 wo = dir * -1.0f;
  const float view = dot(n, wo);
  if (view < kMinViewCosine) {
    const float gv = dot(ng, wo);
    // Solves (1 - k) * view + k * gv = kMinViewCosine. With view -0.2 and gv 0.5, k is 0.21 / 0.7
    // = 0.3, and -0.14 + 0.15 gives 0.01. Where the geometric normal faces the viewer no better, k
    // is 1 and it replaces the shading normal.
    const float k = gv > view ? (kMinViewCosine - view) / (gv - view) : 1.0f;
    n = normalized(n * (1 - std::clamp(k, 0.0f, 1.0f)) + ng * std::clamp(k, 0.0f, 1.0f));
    if (!(dot(n, n) > 0.5f)) n = ng;
  }
  V3 base{s.base_color[0], s.base_color[1], s.base_color[2]};
  if (s.texture >= 0 && !mesh.uvs.empty()) {
    const auto &ua = mesh.uvs[tri[0]], &ub = mesh.uvs[tri[1]], &uc = mesh.uvs[tri[2]];
    const auto t = sample_texture(scene.textures[s.texture], w * ua[0] + hit.u * ub[0] + hit.v * uc[0],
                                  w * ua[1] + hit.u * ub[1] + hit.v * uc[1]);
    base = base * V3{t[0], t[1], t[2]};
  }
  return {origin + dir * hit.t, ng, n, base, &s};
}

V3 sun_direction(const View& v, Random& random) {
  const float u = random.next(), w = random.next();
  const float angle = 2 * kTracerPi * w;
  // The square root spreads samples evenly over the disc's area instead of crowding them at its
  // centre. A softness of 0 puts them all on the sun's axis, though both random numbers are still
  // drawn.
  const float offset = std::sqrt(u) * kSunRadius * v.sun_softness;
  const Basis basis(v.sun);
  return normalized(basis.to_world({std::cos(angle) * offset, std::sin(angle) * offset, 1}));
}

// What one path returns. albedo and normal come from the camera ray alone: on a miss, albedo is
// the clamped background and normal stays zero.
struct PathResult {
  V3 radiance{0, 0, 0};
  V3 albedo{0, 0, 0};
  V3 normal{0, 0, 0};
};

// `first`, when given, is the camera ray's hit, already found in a packet
// whose seed this path drew.
PathResult trace_path(const TraceScene& scene, const View& v, V3 dir, Random& random, std::uint64_t& rays,
                      const Hit* first = nullptr) {
  PathResult out;
  V3 origin = v.eye;
  V3 throughput{1, 1, 1};
  const bool sun_lit = v.sun_radiance[0] > 0 || v.sun_radiance[1] > 0 || v.sun_radiance[2] > 0;
  for (std::uint32_t bounce = 0; bounce < v.max_bounces; ++bounce) {
    const float tnear = bounce == 0 ? v.near_distance : kMinDistance;
    const float tfar = bounce == 0 ? v.far_distance : kMaxDistance;
    const Hit hit = bounce == 0 && first != nullptr ? *first : intersect(scene, origin, dir, tnear, tfar, random.next_u32());
    ++rays;
    if (!hit.found) {
      const V3 env = bounce == 0                                    ? background(v, dir)
                     : v.environment && v.environment_light > 0 ? environment_radiance(*v.environment, dir) * v.environment_light
                                                                : sky(dir) * v.sky_scale;
      if (bounce == 0) out.albedo = clamp01(env);
      // Sky light counts as indirect from bounce 2, but sunlight from bounce 1: sky light on the
      // first surface already needs one scattered ray, while the sun is tested directly. The
      // factor does not compound with depth.
      const float weight = bounce >= 2 ? v.indirect_light : 1.0f;
      out.radiance = out.radiance + throughput * env * weight;
      return out;
    }
    const SurfacePoint sp = resolve(scene, hit, origin, dir);
    const V3 wo = dir * -1.0f;
    if (bounce == 0) {
      out.albedo = clamp01(sp.base);
      out.normal = sp.normal;
    }
    const Brdf brdf(sp.base, sp.surface->roughness, sp.surface->metallic, sp.surface->reflectance);
    const V3 next_origin = sp.position + sp.geometric * kMinDistance;
    if (sun_lit) {
      const V3 wi = sun_direction(v, random);
      const std::uint32_t seed = random.next_u32();
      // Light from below the surface itself never reaches it, whatever the
      // shading normal says.
      if (dot(sp.geometric, wi) > 0 && dot(sp.normal, wi) > 0 && (++rays, !occluded(scene, next_origin, wi, seed))) {
        const float weight = bounce >= 1 ? v.indirect_light : 1.0f;
        out.radiance = out.radiance + throughput * v.sun_radiance * brdf.eval(sp.normal, wo, wi) * weight;
      }
    }
    const Brdf::Sample s = brdf.sample(sp.normal, wo, random);
    // Stops on a zero or NaN density and on a direction leading into the solid, which a tilted
    // shading normal can produce.
    if (!(s.pdf > 0) || dot(sp.geometric, s.direction) <= 0) return out;
    dir = s.direction;
    origin = next_origin;
    throughput = throughput * s.weight;
    if (bounce >= 2) {
      // Russian roulette: the path goes on with probability q and is scaled by 1 / q, which keeps
      // the average right. A largest component of 0.4 lets about 40 percent continue at 2.5 times
      // the weight; the 0.95 cap lets even bright paths end.
      const float q = std::clamp(max_component(throughput), 0.0f, 0.95f);
      if (random.next() >= q) return out;
      throughput = throughput * (1 / q);
    }
  }
  return out;
}

bool finite(V3 c) { return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]); }

// Running mean: with f = 1 / (n + 1) the new value weighs as much as each of the n before it. A
// mean of 2 over three samples, blended with 6 at 0.25, becomes 3.
void blend(float* texel, V3 value, float f) {
  for (int c = 0; c < 3; ++c) texel[c] += (value[c] - texel[c]) * f;
}

// px and py run from -1 to 1, with +1 at the right and top. v.right and v.up already hold the half
// extents at distance 1.
V3 primary_direction(const View& v, float px, float py) {
  return normalized(v.forward + v.right * px + v.up * py);
}

}  // namespace

namespace {

// Radiance RGBE: mantissas scaled by 2^(exponent - 136); exponent 0 is black.
V3 rgbe(const std::array<std::uint8_t, 4>& t) {
  if (t[3] == 0) return {0, 0, 0};
  // A mantissa of 128 with exponent 129 gives 128 * 2^-7 = 1.
  const float f = std::ldexp(1.0f, static_cast<int>(t[3]) - 136);
  return {t[0] * f, t[1] * f, t[2] * f};
}

// Keeps the lookup in bounds: sizes of at least 1 stop width - 1 and height - 1 from wrapping
// round, and the pixels must cover the whole grid.
bool usable(const vornet::model::EnvironmentImage& image) {
  return image.pixels && image.width > 0 && image.height > 0 &&
         image.pixels->size() >= std::size_t{image.width} * image.height;
}

}  // namespace

std::array<float, 3> environment_radiance(const vornet::model::EnvironmentImage& image, std::array<float, 3> d) {
  if (!usable(image)) return {0, 0, 0};
  // Equirectangular: columns by azimuth from north (+y) clockwise, rows from the zenith down.
  float azimuth = std::atan2(d[0], d[1]) + image.rotation * kTracerPi / 180;
  float u = azimuth / (2 * kTracerPi);
  u -= std::floor(u);
  const float v = std::acos(std::clamp(d[2], -1.0f, 1.0f)) / kTracerPi;
  // Rounding can leave u at exactly 1, and straight down makes v 1; without the min both would
  // index one past the end.
  const auto x = std::min(static_cast<std::uint32_t>(u * static_cast<float>(image.width)), image.width - 1);
  const auto y = std::min(static_cast<std::uint32_t>(v * static_cast<float>(image.height)), image.height - 1);
  return rgbe((*image.pixels)[std::size_t{y} * image.width + x]);
}

// Builds the tracer's camera and lights from the viewport's presentation. sky_scale must be set
// before environment_light, which is multiplied by it, and an unusable image dropped before
// authored is decided.
View view_from_model(const ModelBridge& bridge, const Options& options, float scale) {
  const auto& p = bridge.presentation;
  const float viewport_aspect = static_cast<float>(std::max<std::uint32_t>(bridge.viewport_width, 1)) /
                                static_cast<float>(std::max<std::uint32_t>(bridge.viewport_height, 1));
  const auto f = p.camera.frame(scale, viewport_aspect);
  View v;
  V3 forward = normalized(V3{f.target[0] - f.eye[0], f.target[1] - f.eye[1], f.target[2] - f.eye[2]});
  if (!(dot(forward, forward) > 0.5f)) forward = {0, 0, -1};
  // The model is z-up; looking straight down, y is up as in the viewport.
  const V3 world_up = std::abs(forward[2]) > 0.999f ? V3{0, 1, 0} : V3{0, 0, 1};
  const V3 right_axis = normalized(cross(forward, world_up));
  const V3 up_axis = cross(right_axis, forward);
  const float still_aspect = static_cast<float>(std::max<std::uint32_t>(options.width, 1)) /
                             static_cast<float>(std::max<std::uint32_t>(options.height, 1));
  // A still wider than the viewport keeps the viewport's horizontal extent: aspects 2 and 4 halve
  // t, and t * 4 then spans the same width. A narrower still keeps the vertical extent and loses
  // the sides.
  const float t = std::tan(f.fov_radians / 2) * std::min(viewport_aspect / still_aspect, 1.0f);
  v.eye = f.eye;
  v.near_distance = f.near_plane;
  v.forward = forward;
  v.far_distance = f.far_plane;
  v.right = right_axis * (t * still_aspect);
  v.up = up_axis * t;
  // The sun as the viewport places it.
  const float el = p.sun_elevation * kTracerPi / 180;
  const auto sun = environment::sun_direction(p.sun_azimuth, p.sun_elevation);
  v.sun = {sun[0], sun[1], sun[2]};
  // Below 20 degrees the sun turns warmer and dimmer: at 10 degrees s is 0.5 and the illuminance
  // factor 0.625.
  const float s = sun_smooth(std::clamp(p.sun_elevation / 20, 0.0f, 1.0f));
  const V3 colour{linear_of(1), linear_of(0.91f + 0.07f * s), linear_of(0.80f + 0.14f * s)};
  const float illuminance = std::sin(el) > 0 ? p.sun_illuminance * (0.25f + 0.75f * s) : 0.0f;
  // Sun and sky are divided by the same 4200, which keeps their ratio. Zero radiance makes
  // trace_path skip the shadow rays.
  v.sun_radiance = colour * (illuminance * options.sun_strength / 4200);
  v.exposure_gain = std::exp2(options.exposure);
  v.sky_scale = p.sky_illuminance / 4200 * options.sky_light;
  // The presented environment image, when the scene has it.
  std::shared_ptr<const vornet::model::EnvironmentImage> image;
  if (p.scene && p.environment_image && *p.environment_image < p.scene->environment_images.size()) {
    image = p.scene->environment_images[*p.environment_image];
    if (image && !usable(*image)) image.reset();
  }
  const bool authored = p.backdrop == Backdrop::Environment && image != nullptr;
  if (authored && image->lights_model) {
    // Dividing by the mean radiance cancels the overall brightness of the stored pixels; the floor
    // avoids a division by zero for a black image.
    v.environment_light = image->lighting_intensity * 0.45f / std::max(authored_sky::mean_radiance(*image), 0.0001f) * v.sky_scale;
  }
  switch (p.backdrop) {
    case Backdrop::Black: v.background = {0, 0, 0}; break;
    case Backdrop::Gray: v.background = {0.21f, 0.21f, 0.21f}; break;
    case Backdrop::Sky:
      v.background = {1, 1, 1};
      v.background_mode = 2;
      break;
    case Backdrop::Gradient:
      v.background = {1, 1, 1};
      v.background_mode = 1;
      break;
    case Backdrop::Environment:
      if (authored && image->shown_as_background) {
        v.background = {image->background_intensity, 0, 0};
        v.background_mode = 3;
        break;
      }
      v.background = {1, 1, 1};
      break;
    case Backdrop::White: v.background = {1, 1, 1}; break;
  }
  // Set even when the image is not shown as background, because bounce rays may still take their
  // light from it.
  if (authored) v.environment = image;
  v.max_bounces = options.max_bounces;
  v.indirect_light = options.indirect_light;
  v.sun_softness = options.sun_softness;
  return v;
}

std::vector<std::uint8_t> Accumulation::readback() const {
  // A texel is four floats, 16 bytes. Rows are copied one by one because the stride may exceed the
  // row; the gap stays zero.
  const std::size_t row_bytes = std::size_t{row_texels()} * 16;
  const std::size_t stride = readback_stride(row_texels());
  std::vector<std::uint8_t> out(stride * height, 0);
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(out.data() + y * stride, texels.data() + std::size_t{y} * row_texels() * 4, row_bytes);
  return out;
}

// Adds count samples to each pixel of the tile and returns the rays traced. The fourth float of a
// colour texel is the pixel's sample count, so a later call carries on where the last one stopped.
// Calls running at the same time need tiles that do not overlap, as texels are written without
// locking. preview may be null.
std::uint64_t trace_tile(const TraceScene& scene, const View& v, Accumulation& acc, Tile tile, std::uint32_t count,
                         std::uint8_t* preview) {
  const std::uint32_t w = acc.width, h = acc.height;
  std::uint64_t rays = 0;
  // Camera rays of eight neighbouring pixels travel together: one packet
  // query walks the hierarchy once for all of them, which costs far less
  // than eight single queries of such coherent rays. Every pixel keeps its
  // own random sequence, drawn in the same order as a single path would.
  constexpr std::uint32_t kLanes = 8;
  const float inverse_w = 1.0f / static_cast<float>(w), inverse_h = 1.0f / static_cast<float>(h);
  for (std::uint32_t y = tile.y0; y < tile.y1; ++y)
    for (std::uint32_t x0 = tile.x0; x0 < tile.x1; x0 += kLanes) {
      const std::uint32_t lanes = std::min(kLanes, tile.x1 - x0);
      for (std::uint32_t k = 0; k < count; ++k) {
        // Embree traces the lanes marked -1 and skips those at 0. Its 8-wide query requires
        // 32-byte alignment of mask and packet.
        alignas(32) int valid[kLanes] = {};
        // Only the lanes in use are written; a short packet at the tile's
        // edge starts from zeros so its unused lanes hold no stale values.
        alignas(32) RTCRayHit8 packet;
        if (lanes < kLanes) packet = RTCRayHit8{};
        std::array<Random, kLanes> randoms;
        std::array<V3, kLanes> dirs;
        for (std::uint32_t lane = 0; lane < lanes; ++lane) {
          const std::uint32_t x = x0 + lane;
          const float* colour = &acc.texels[(std::size_t{y} * acc.row_texels() + x) * 4];
          const auto n = static_cast<std::uint32_t>(colour[3]);
          Random& random = randoms[lane];
          // Seeding from the pixel and its sample count gives the same sequence whether samples
          // come in one batch or several.
          random = Random{x + y * w + n * 5782582u};
          const float jx = random.next(), jy = random.next();
          const float px = (static_cast<float>(x) + jx) * inverse_w;
          const float py = (static_cast<float>(y) + jy) * inverse_h;
          const V3 d = primary_direction(v, 2 * px - 1, 1 - 2 * py);
          dirs[lane] = d;
          valid[lane] = -1;
          packet.ray.org_x[lane] = v.eye[0];
          packet.ray.org_y[lane] = v.eye[1];
          packet.ray.org_z[lane] = v.eye[2];
          packet.ray.tnear[lane] = v.near_distance;
          packet.ray.dir_x[lane] = d[0];
          packet.ray.dir_y[lane] = d[1];
          packet.ray.dir_z[lane] = d[2];
          packet.ray.tfar[lane] = v.far_distance;
          packet.ray.mask[lane] = 0xFFFFFFFFu;
          packet.ray.time[lane] = 0;
          packet.ray.flags[lane] = 0;
          // All lanes share one context, so each seed travels in its ray's id. Drawing it here
          // stands for the draw that trace_path skips when given first.
          packet.ray.id[lane] = random.next_u32();
          packet.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
          packet.hit.instID[0][lane] = RTC_INVALID_GEOMETRY_ID;
        }
        QueryContext ctx{{}, &scene, 0};
        rtcInitIntersectContext(&ctx.embree);
        ctx.embree.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
        embree().rtcIntersect8(valid, scene.top, &ctx.embree, &packet);
        for (std::uint32_t lane = 0; lane < lanes; ++lane) {
          const std::uint32_t x = x0 + lane;
          float* colour = &acc.texels[(std::size_t{y} * acc.row_texels() + x) * 4];
          // A row holds colour, albedo and normal side by side, each w texels wide, hence the
          // offsets of w * 4 and w * 8 floats.
          float* albedo = acc.guides ? colour + std::size_t{w} * 4 : nullptr;
          float* normal = acc.guides ? colour + std::size_t{w} * 8 : nullptr;
          const auto n = static_cast<std::uint32_t>(colour[3]);
          Hit first;
          if (packet.hit.geomID[lane] != RTC_INVALID_GEOMETRY_ID)
            first = {true, packet.ray.tfar[lane], packet.hit.instID[0][lane], packet.hit.primID[lane], packet.hit.u[lane],
                     packet.hit.v[lane]};
          const PathResult r = trace_path(scene, v, dirs[lane], randoms[lane], rays, &first);
          const float f = 1.0f / static_cast<float>(n + 1);
          // A sample that is not finite is dropped: the mean stays as it was
          // instead of turning the pixel NaN for every later sample.
          if (finite(r.radiance)) blend(colour, r.radiance, f);
          // The count rises even for a dropped sample; otherwise the next one would start from the
          // same seed and repeat it.
          colour[3] = static_cast<float>(n + 1);
          if (albedo != nullptr && finite(r.albedo) && finite(r.normal)) {
            blend(albedo, r.albedo, f);
            blend(normal, r.normal, f);
          }
        }
      }
      if (preview != nullptr)
        for (std::uint32_t x = x0; x < x0 + lanes; ++x) {
          const float* colour = &acc.texels[(std::size_t{y} * acc.row_texels() + x) * 4];
          std::uint8_t* out = preview + (std::size_t{y} * w + x) * 4;
          for (int c = 0; c < 3; ++c) out[c] = display_byte(colour[c] * v.exposure_gain);
          out[3] = 255;
        }
    }
  return rays;
}

// Counts the pixels whose centre ray hits geometry. The mapping matches trace_tile, with 0.5 in
// place of the jitter.
std::uint64_t primary_hits(const TraceScene& scene, const View& v, std::uint32_t width, std::uint32_t height) {
  std::uint64_t hits = 0;
  QueryContext ctx{{}, &scene, 0};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const V3 d = primary_direction(v, 2 * (static_cast<float>(x) + 0.5f) / static_cast<float>(width) - 1,
                                     1 - 2 * (static_cast<float>(y) + 0.5f) / static_cast<float>(height));
      rtcInitIntersectContext(&ctx.embree);
      RTCRayHit rh{};
      rh.ray = {v.eye[0], v.eye[1], v.eye[2], v.near_distance, d[0], d[1], d[2], 0, v.far_distance, 0xFFFFFFFFu, 0, 0};
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      embree().rtcIntersect1(scene.top, &ctx.embree, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? 1 : 0;
    }
  return hits;
}

}  // namespace vornet::render::still
