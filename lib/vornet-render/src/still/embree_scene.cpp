/*
 * Turns a model into an Embree scene that stills are traced against, together with its surfaces,
 * textures and placements. build_scene walks the model's meshes once, creates surfaces, textures
 * and mesh scenes on first use, shares them afterwards, and attaches one instance per kept mesh to
 * the top scene. During traversal Embree calls filter, which goes from instance number to
 * placement to surface and decides, with opacity_at, whether a hit counts. The Embree scenes point
 * into arrays held by TraceScene, so those arrays must stay in place until the scenes are
 * released.
 */
#include "embree_scene.hpp"

#include "cpus.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include "vornet-image/blocks.hpp"

namespace vornet::render::still {

namespace {

// Limits the distinct pairs of material and UV presence in one scene; build_scene fails beyond it
// rather than leaving surfaces out.
constexpr std::size_t kMaxSurfaces = 65'536;

StillFailure unavailable(std::optional<std::string> cause = std::nullopt) {
  return {"still.unavailable", std::move(cause)};
}

std::string device_config() {
  // Leave one processor to the interface while Embree builds.
  return "threads=" + std::to_string(tracing_threads());
}

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Texel bytes are looked up here, so the power function runs for 256 values once instead of for
// every texel read.
const std::array<float, 256>& srgb_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = srgb_to_linear(static_cast<float>(i) / 255.0f);
    return t;
  }();
  return table;
}

// The hash behind stochastic opacity: one value per (path vertex, instance,
// triangle), so a candidate gets the same answer however Embree reaches it.
float candidate_random(std::uint32_t seed, std::uint32_t inst, std::uint32_t prim) {
  // The two numbers get different multipliers, so instance 1 with triangle 2 starts from another
  // value than instance 2 with triangle 1.
  std::uint32_t h = seed ^ (inst * 0x9E3779B9u) ^ (prim * 0x85EBCA6Bu);
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  // Keeps the top 24 bits, which a float holds exactly, and scales by 2^-24, so the result lies
  // from 0 up to but not including 1.
  return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

// Rejects candidates that are culled one-sided faces or transparent here.
// The ray and the triangle are in the instance's object space.
void filter(const RTCFilterFunctionNArguments* args) {
  const auto* ctx = reinterpret_cast<const QueryContext*>(args->context);
  const TraceScene& s = *ctx->scene;
  const auto& mesh = *static_cast<const Mesh*>(args->geometryUserPtr);
  for (unsigned i = 0; i < args->N; ++i) {
    // A zero marks a ray that is inactive in this packet, so its hit data must not be read.
    if (args->valid[i] == 0) continue;
    // build_scene attaches each instance under its placement's index, so this number indexes
    // placements directly.
    const unsigned inst = RTCHitN_instID(args->hit, args->N, i, 0);
    const unsigned prim = RTCHitN_primID(args->hit, args->N, i);
    const Placement& p = s.placements[inst];
    const Surface& surface = s.surfaces[p.surface];
    if (surface.cull_back) {
      const std::uint32_t* tri = &mesh.indices[std::size_t{prim} * 3];
      const Vec3 &a = mesh.positions[tri[0]], &b = mesh.positions[tri[1]], &c = mesh.positions[tri[2]];
      const Vec3 e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      // The normal needs no normalising, as only the sign of its dot product with the ray is used.
      // A degenerate triangle gives 0 and is rejected, and so is a NaN, because the test below
      // asks for "not less than zero".
      const Vec3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const float d = n[0] * RTCRayN_dir_x(args->ray, args->N, i) + n[1] * RTCRayN_dir_y(args->ray, args->N, i) +
                      n[2] * RTCRayN_dir_z(args->ray, args->N, i);
      // The test stays in object space: a placement carries its faces' fronts
      // with it, a mirrored one included, as the window draws them (the
      // renderer's geometry keeps the file's own winding).
      if (!(d < 0)) {
        args->valid[i] = 0;
        continue;
      }
    }
    const float opacity = opacity_at(s, p, mesh, prim, RTCHitN_u(args->hit, args->N, i), RTCHitN_v(args->hit, args->N, i));
    if (opacity >= 1) continue;
    // A packet's rays share one context: each carries its own path's seed
    // in its id (single queries leave the id 0 and use the context's seed).
    const std::uint32_t seed = ctx->seed ^ RTCRayN_id(args->ray, args->N, i);
    // Clearing valid makes Embree go on as if the triangle were not there. At opacity 0.3 the hit
    // stays when the hash is below 0.3, about three paths in ten. The negated comparison also
    // rejects a NaN opacity.
    if (!(opacity > 0) || candidate_random(seed, inst, prim) >= opacity) args->valid[i] = 0;
  }
}

// A page's top level as RGBA.
std::optional<Texture> decode_page(const ResidentTexture& r) {
  if (r.stored.empty() || r.width == 0 || r.height == 0) return std::nullopt;
  std::optional<Texture> out;
  if (r.kind == 7) {
    // Kind 7 holds plain texels, used as stored once there are at least width x height x 4 bytes.
    if (r.stored[0].size() < std::size_t{r.width} * r.height * 4) return std::nullopt;
    out = Texture{r.width, r.height, r.stored[0]};
  } else {
    static constexpr image::BlockFormat kFormats[] = {image::BlockFormat::Astc4x4, image::BlockFormat::Etc2Rgba,
                                                      image::BlockFormat::Bc7,     image::BlockFormat::Bc1,
                                                      image::BlockFormat::Bc3,     image::BlockFormat::Etc2Rgb};
    // The kind is the index into the table above, so the order of its entries matters. Kind 6 and
    // kinds above 7 are refused here.
    if (r.kind >= std::size(kFormats)) return std::nullopt;
    auto rgba = image::decode_blocks(kFormats[r.kind], r.stored[0], r.width, r.height, true);
    if (!rgba) return std::nullopt;
    out = Texture{r.width, r.height, std::move(*rgba)};
  }
  // Sampling value 1 swaps red and blue, and value 2 forces full opacity. Doing it once here
  // spares sample_texture from knowing about either.
  for (std::size_t p = 0; p + 3 < out->rgba.size(); p += 4) {
    if ((r.sampling & 1) != 0) std::swap(out->rgba[p], out->rgba[p + 2]);
    if ((r.sampling & 2) != 0) out->rgba[p + 3] = 255;
  }
  return out;
}

std::optional<Texture> decode_texture(const ModelScene& scene, std::size_t index,
                                      std::map<std::size_t, std::optional<Texture>>& pages) {
  // The appearance's own pixels come first, if they are complete; otherwise the texture is cut
  // from a resident page. A texture returned from either place has no zero side, which the wrap in
  // sample_texture depends on.
  if (scene.appearance && index < scene.appearance->textures.size()) {
    const auto& t = scene.appearance->textures[index];
    if (t.width > 0 && t.height > 0 && t.pixels.size() >= std::size_t{t.width} * t.height * 4)
      return Texture{t.width, t.height,
                     std::vector<std::uint8_t>(t.pixels.begin(), t.pixels.begin() + std::size_t{t.width} * t.height * 4)};
  }
  if (!scene.resident_textures || index >= scene.resident_textures->entries.size()) return std::nullopt;
  const ResidentPlacement& entry = scene.resident_textures->entries[index];
  if (entry.page >= scene.resident_textures->pages.size()) return std::nullopt;
  // A page shared by many textures is decoded once.
  auto page = pages.find(entry.page);
  // A failed decode is stored as well, so a bad page is tried once and not again for each texture
  // on it.
  if (page == pages.end()) page = pages.emplace(entry.page, decode_page(scene.resident_textures->pages[entry.page])).first;
  if (!page->second) return std::nullopt;
  const Texture& whole = *page->second;
  const auto [x, y] = entry.origin;
  const auto [w, h] = entry.size;
  // The sums are widened to 64 bits, so an origin near the 32-bit limit cannot wrap round and pass
  // the bounds test.
  if (w == 0 || h == 0 || std::uint64_t{x} + w > whole.width || std::uint64_t{y} + h > whole.height) return std::nullopt;
  if (x == 0 && y == 0 && w == whole.width && h == whole.height) return whole;
  Texture out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t row = 0; row < h; ++row)
    std::copy_n(whole.rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{y + row} * whole.width + x) * 4),
                std::size_t{w} * 4, out.rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * w * 4));
  return out;
}

// The separation of a one-sided placement's faces along their normals.
float one_sided_offset(const std::array<float, 12>& m, float unit_scale) {
  const double det = double{m[0]} * (double{m[5]} * m[10] - double{m[6]} * m[9]) -
                     double{m[1]} * (double{m[4]} * m[10] - double{m[6]} * m[8]) +
                     double{m[2]} * (double{m[4]} * m[9] - double{m[5]} * m[8]);
  if (!std::isfinite(det)) return 0;
  // The cube root of the determinant is the placement's mean scale, and dividing by it keeps the
  // offset the same size in the placed model. With unit_scale 100 and a placement that doubles
  // sizes, 2e-6 x 100 = 2e-4 is inside the clamp and gives 1e-4 in object space.
  const double s = std::cbrt(std::abs(det));
  // A nearly flat or vanishing placement gets no offset, since dividing by so small a scale would
  // throw the vertices far away.
  if (s <= std::ldexp(1.0, -23)) return 0;
  // Towards the front in object space, where the front stays in every
  // placement, mirrored ones included.
  return static_cast<float>(std::clamp(2e-6 * unit_scale, 5e-5, 5e-4) / s);
}

// Makes the tracer's own copy of a geometry: it fills in missing indices, checks them, shifts
// vertices along their normals by offset and packs the usable triangles. Triangle numbers from
// Embree therefore refer to this index list, not to the source's. An index out of range fails the
// whole mesh.
std::expected<std::unique_ptr<Mesh>, StillFailure> make_mesh(const SceneGeometry& g, float offset) {
  auto mesh = std::make_unique<Mesh>();
  const std::size_t n = g.positions.size();
  if (g.indices.empty()) {
    if (n > 0xFFFF'FFFFull) return std::unexpected(unavailable("Still mesh index overflow"));
    // Positions without indices are read three at a time and an incomplete last triangle is
    // dropped: 8 positions give 6 indices.
    mesh->indices.resize(n - n % 3);
    for (std::size_t i = 0; i < mesh->indices.size(); ++i) mesh->indices[i] = static_cast<std::uint32_t>(i);
  } else {
    mesh->indices.assign(g.indices.begin(), g.indices.end() - static_cast<std::ptrdiff_t>(g.indices.size() % 3));
  }
  for (std::uint32_t i : mesh->indices)
    if (i >= n) return std::unexpected(unavailable("Still mesh index out of range"));
  mesh->positions.assign(g.positions.begin(), g.positions.end());
  if (offset != 0) {
    // Face normals are summed per vertex in double precision. A cross product is as long as twice
    // the triangle's area, so larger faces count for more.
    std::vector<std::array<double, 3>> acc(n, {0, 0, 0});
    for (std::size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
      const auto &a = g.positions[mesh->indices[t]], &b = g.positions[mesh->indices[t + 1]],
                 &c = g.positions[mesh->indices[t + 2]];
      const double e1[3] = {double{b[0]} - a[0], double{b[1]} - a[1], double{b[2]} - a[2]};
      const double e2[3] = {double{c[0]} - a[0], double{c[1]} - a[1], double{c[2]} - a[2]};
      const double f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      if (!std::isfinite(f[0]) || !std::isfinite(f[1]) || !std::isfinite(f[2])) continue;
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) acc[mesh->indices[t + k]][j] += f[j];
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double len = std::sqrt(acc[i][0] * acc[i][0] + acc[i][1] * acc[i][1] + acc[i][2] * acc[i][2]);
      // A vertex that no triangle uses, or whose face normals cancel out, has no direction to move
      // in and stays where it is.
      if (!(len > 0) || !std::isfinite(len)) continue;
      for (int j = 0; j < 3; ++j) mesh->positions[i][j] += static_cast<float>(acc[i][j] / len * offset);
    }
  }
  // Triangles with a vertex that is not finite (bad input, or an offset that
  // overflowed) are left out; the rest of the geometry still renders.
  auto finite = [&](std::uint32_t i) {
    const Vec3& p = mesh->positions[i];
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
  };
  // Triangles are packed towards the front of the same array. The write position never passes the
  // read position, so no unread index is overwritten.
  std::size_t kept = 0;
  for (std::size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
    const std::uint32_t a = mesh->indices[t], b = mesh->indices[t + 1], c = mesh->indices[t + 2];
    if (!finite(a) || !finite(b) || !finite(c)) continue;
    mesh->indices[kept++] = a;
    mesh->indices[kept++] = b;
    mesh->indices[kept++] = c;
  }
  mesh->indices.resize(kept);
  // Embree may read 16 bytes for a 12-byte vertex, so the last real one needs readable memory
  // behind it. No index refers to this extra entry.
  mesh->positions.push_back({0, 0, 0});
  // Normals and UVs are taken when there is exactly one per source vertex. With any other UV count
  // the array stays empty and opacity_at uses the base alpha alone.
  if (g.normals.size() == n) mesh->normals = g.normals;
  if (g.uvs.size() == n) mesh->uvs = g.uvs;
  return mesh;
}

// Builds the Embree scene of one mesh over shared buffers. Embree does not copy them, so positions
// and indices must not be resized or freed while the scene exists. The filtered kind also hands
// the mesh's address to filter; the plain kind makes no callback per hit.
RTCScene mesh_scene(RTCDevice device, Mesh& mesh, bool filtered) {
  RTCScene scene = embree().rtcNewScene(device);
  RTCGeometry geom = embree().rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  embree().rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, mesh.positions.data(), 0,
                             sizeof(Vec3), mesh.vertex_count());
  embree().rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, mesh.indices.data(), 0,
                             3 * sizeof(std::uint32_t), mesh.indices.size() / 3);
  if (filtered) {
    embree().rtcSetGeometryUserData(geom, &mesh);
    embree().rtcSetGeometryIntersectFilterFunction(geom, filter);
    embree().rtcSetGeometryOccludedFilterFunction(geom, filter);
  }
  embree().rtcCommitGeometry(geom);
  embree().rtcAttachGeometry(scene, geom);
  // The scene holds its own reference once the geometry is attached, so ours can be dropped here.
  embree().rtcReleaseGeometry(geom);
  embree().rtcCommitScene(scene);
  return scene;
}

std::array<float, 9> normal_matrix(const std::array<float, 12>& m) {
  // Inverse transpose of the 3 x 3 part = cofactor matrix / determinant.
  const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
  std::array<float, 9> cof{e * i - f * h, f * g - d * i, d * h - e * g, c * h - b * i, a * i - c * g,
                           b * g - a * h, b * f - c * e, c * d - a * f, a * e - b * d};
  // Only the direction matters; the sign keeps normals on their side.
  const float det = a * cof[0] + b * cof[1] + c * cof[2];
  // Scaling x by 2 gives diagonal cofactors 1, 2, 2, which is the inverse transpose 0.5, 1, 1
  // times the determinant 2. Mirroring x gives 1, -1, -1 with determinant -1, and the flip turns
  // that into -1, 1, 1. Leaving out the division also spares flattened placements a division by
  // zero.
  if (det < 0)
    for (auto& v : cof) v = -v;
  return cof;
}

bool finite_transform(const std::array<float, 12>& m) {
  return std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

TraceScene::TraceScene() = default;

// This body runs before the members are destroyed, so Embree releases its scenes while the arrays
// they point into still exist. The null tests also keep embree() from being called when nothing
// was created.
TraceScene::~TraceScene() {
  for (auto& m : meshes) {
    if (m->plain != nullptr) embree().rtcReleaseScene(m->plain);
    if (m->filtered != nullptr) embree().rtcReleaseScene(m->filtered);
  }
  if (top != nullptr) embree().rtcReleaseScene(top);
  if (device != nullptr) embree().rtcReleaseDevice(device);
}

namespace {

// Whether the library loads and its devices take per-hit filters; it loads
// the library.
bool check_tracing() {
  if (embree_library() == nullptr) return false;
  RTCDevice device = embree().rtcNewDevice("threads=1");
  if (device == nullptr) return false;
  // Culling and opacity both rest on the filter callbacks, so an Embree built without them counts
  // as unsupported.
  bool ok = embree().rtcGetDeviceProperty(device, RTC_DEVICE_PROPERTY_FILTER_FUNCTION_SUPPORTED) == 1;
  embree().rtcReleaseDevice(device);
  return ok;
}

}  // namespace

bool tracing_supported() {
  // Asked early on a start-up thread by the window's host, so that the frame
  // that first asks finds the library loaded.
  static const bool supported = check_tracing();
  return supported;
}

std::array<float, 4> sample_texture(const Texture& t, float u, float v) {
  const auto& lin = srgb_table();
  // Coordinates that are not finite would give no usable texel index, so they read the texture's
  // corner instead.
  if (!std::isfinite(u) || !std::isfinite(v)) u = v = 0;
  // Texel centres lie half a texel in, hence the 0.5. At width 4, u = 0 gives fx = -0.5, so x0 is
  // -1, wraps to texel 3 and is mixed half and half with texel 0.
  const float fx = (u - std::floor(u)) * static_cast<float>(t.width) - 0.5f;
  const float fy = (v - std::floor(v)) * static_cast<float>(t.height) - 0.5f;
  const float x0f = std::floor(fx), y0f = std::floor(fy);
  const float ax = fx - x0f, ay = fy - y0f;
  // The remainder keeps the sign of i in C++, so -1 % 4 is -1; adding n and taking it again gives
  // 3.
  auto wrap = [](long long i, std::uint32_t n) { return static_cast<std::uint32_t>(((i % n) + n) % n); };
  const std::uint32_t x0 = wrap(static_cast<long long>(x0f), t.width), x1 = wrap(static_cast<long long>(x0f) + 1, t.width);
  const std::uint32_t y0 = wrap(static_cast<long long>(y0f), t.height), y1 = wrap(static_cast<long long>(y0f) + 1, t.height);
  std::array<float, 4> out{};
  const std::pair<std::uint32_t, float> xs[2] = {{x0, 1 - ax}, {x1, ax}};
  const std::pair<std::uint32_t, float> ys[2] = {{y0, 1 - ay}, {y1, ay}};
  for (auto [y, wy] : ys)
    for (auto [x, wx] : xs) {
      const std::uint8_t* p = &t.rgba[(std::size_t{y} * t.width + x) * 4];
      const float w = wx * wy;
      // Colour is blended in linear light through the table, while alpha is not sRGB encoded and
      // is only scaled to 0..1.
      for (int c = 0; c < 3; ++c) out[c] += lin[p[c]] * w;
      out[3] += static_cast<float>(p[3]) / 255.0f * w;
    }
  return out;
}

float opacity_at(const TraceScene& scene, const Placement& placement, const Mesh& mesh, std::uint32_t prim, float u,
                 float v) {
  const Surface& s = scene.surfaces[placement.surface];
  float opacity = s.base_color[3];
  if (s.use_alpha && s.texture >= 0 && !mesh.uvs.empty()) {
    const std::uint32_t* tri = &mesh.indices[std::size_t{prim} * 3];
    const auto &a = mesh.uvs[tri[0]], &b = mesh.uvs[tri[1]], &c = mesh.uvs[tri[2]];
    // Embree's u and v weigh the second and third corners, which leaves 1 - u - v for the first.
    const float w = 1 - u - v;
    opacity *= sample_texture(scene.textures[s.texture], w * a[0] + u * b[0] + v * c[0],
                              w * a[1] + u * b[1] + v * c[1])[3];
  }
  return opacity;
}

std::uint64_t memory_estimate(const ModelScene& scene, const Options& options) {
  // Both helpers stop at the largest 64-bit value instead of wrapping, so a huge model cannot come
  // out as a small estimate.
  auto add = [](std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  auto mul = [](std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; };
  std::uint64_t vertices = 0, indices = 0, placements = scene.mesh_count();
  std::map<const SceneGeometry*, bool> seen;
  if (scene.meshes)
    for (const auto& m : *scene.meshes) {
      // A geometry shared by several meshes is counted once, as build_scene also builds it once;
      // the cost per mesh enters through placements.
      if (!m.geometry || !seen.emplace(m.geometry.get(), true).second) continue;
      vertices = add(vertices, m.geometry->positions.size());
      indices = add(indices, m.geometry->indices.empty() ? m.geometry->positions.size() : m.geometry->indices.size());
    }
  const std::uint64_t pixels = std::uint64_t{options.width} * options.height;
  // Host and acceleration-structure figures together: on the CPU both live in
  // host memory. Decoded textures are counted too.
  std::uint64_t bytes = add(mul(vertices, 96), mul(indices, 56));
  // A 1920 x 1080 picture has 2,073,600 pixels and adds 505,958,400 bytes with denoising or
  // 215,654,400 without.
  bytes = add(bytes, mul(pixels, options.denoise ? 244 : 104));
  bytes = add(bytes, mul(placements, 1536));
  if (scene.appearance)
    for (const auto& t : scene.appearance->textures) bytes = add(bytes, mul(std::uint64_t{t.width} * t.height, 4));
  return bytes;
}

MaterialSource appearance_materials(std::shared_ptr<const ModelScene> scene) {
  // The captured pointer keeps the scene alive for as long as the returned function exists.
  return [scene](std::optional<std::uint32_t> index, bool uvs) -> std::optional<StillMaterial> {
    StillMaterial m;
    const auto* a = scene->appearance.get();
    if (!index) {
      // A mesh without a material becomes a one-sided grey, 0.7 in sRGB or about 0.448 in linear
      // light.
      const float grey = srgb_to_linear(0.7f);
      m.base_color = {grey, grey, grey, 1};
      m.cull_back = true;
      return m;
    }
    if (a == nullptr || *index >= a->materials.size()) return std::nullopt;
    const auto& src = a->materials[*index];
    for (int c = 0; c < 3; ++c) m.base_color[c] = srgb_to_linear(std::clamp(src.rgba[c], 0.0f, 1.0f));
    m.base_color[3] = src.rgba[3];
    const bool textured = uvs && src.texture && *src.texture < a->textures.size();
    if (textured) {
      m.texture = *src.texture;
      // White lets the texture's colour through untinted. The material's own alpha stays, and
      // opacity_at multiplies it by the texture's where use_alpha is set.
      m.base_color = {1, 1, 1, src.rgba[3]};
      const auto& t = a->textures[*src.texture];
      m.use_alpha = t.has_alpha || t.has_translucency || src.alpha_mask;
    }
    m.roughness = src.roughness.value_or(0.9f);
    m.metallic = src.metalness.value_or(0.0f);
    if (src.specular && src.specular->strength() > 0 && src.rgba[3] >= 1) {
      // Turns a specular exponent into a roughness: 30 gives (2 / 32)^0.25 = 0.5. A roughness
      // given by the material wins, and the finite test drops cases such as exponent -2, which
      // divides by zero.
      const float r = std::pow(2.0f / (src.specular->exponent + 2.0f), 0.25f);
      if (!src.roughness && std::isfinite(r)) m.roughness = std::min(r, 0.9f);
      m.reflectance = src.specular->strength();
    }
    m.cull_back = !src.double_sided;
    return m;
  };
}

std::expected<std::shared_ptr<const TraceScene>, StillFailure> build_scene(const SceneRequest& request,
                                                                           const std::atomic<bool>& cancel) {
  if (!request.scene || !request.materials) return std::unexpected(unavailable());
  const ModelScene& model = *request.scene;
  if (embree_library() == nullptr) return std::unexpected(unavailable("Embree library unavailable"));
  auto out = std::make_shared<TraceScene>();
  // From here on out owns the Embree handles, so the early returns below release them through its
  // destructor.
  out->device = embree().rtcNewDevice(device_config().c_str());
  if (out->device == nullptr) return std::unexpected(unavailable("Embree device unavailable"));
  out->top = embree().rtcNewScene(out->device);
  std::map<std::pair<std::optional<std::uint32_t>, bool>, std::uint32_t> material_index;
  std::map<std::size_t, int> texture_index;
  std::map<std::size_t, std::optional<Texture>> pages;
  std::map<const SceneGeometry*, std::uint32_t> mesh_index;
  const std::size_t count = model.mesh_count();
  for (std::size_t i = 0; i < count; ++i) {
    // Cancelling is looked at before every 64th mesh, so a build already under way for one mesh
    // runs to its end.
    if ((i & 63) == 0 && cancel.load(std::memory_order_relaxed)) return std::unexpected(StillFailure{"cancelled", {}});
    const SceneMesh& sm = (*model.meshes)[i];
    if (!request.zones_shown && model.is_zone(sm.ids[1])) continue;
    const std::uint32_t tag = model.tag(i);
    if (tag < request.hidden_groups.size() && request.hidden_groups[tag] != 0) continue;
    // A mesh without geometry or with a placement that is not finite is left out, and the rest is
    // still built.
    if (!sm.geometry || !finite_transform(sm.placement)) continue;
    const bool uvs = !sm.geometry->uvs.empty();
    // One material can give different surfaces on meshes with and without UVs, as
    // appearance_materials does, so the key holds both.
    auto key = std::make_pair(sm.material, uvs);
    auto found = material_index.find(key);
    if (found == material_index.end()) {
      auto m = request.materials(sm.material, uvs);
      if (!m) return std::unexpected(unavailable("Missing resident source material"));
      if (out->surfaces.size() >= kMaxSurfaces) return std::unexpected(unavailable("Too many still materials"));
      Surface s{m->base_color, -1, m->roughness, m->metallic, m->reflectance, m->use_alpha, m->cull_back};
      if (m->texture) {
        auto t = texture_index.find(*m->texture);
        if (t == texture_index.end()) {
          auto decoded = decode_texture(model, *m->texture, pages);
          int at = -1;
          if (decoded) {
            at = static_cast<int>(out->textures.size());
            out->textures.push_back(std::move(*decoded));
          }
          // A texture that could not be decoded is remembered as -1. Its surfaces then show their
          // base colour, and the decode is not tried again.
          t = texture_index.emplace(*m->texture, at).first;
        }
        s.texture = t->second;
      }
      found = material_index.emplace(key, static_cast<std::uint32_t>(out->surfaces.size())).first;
      out->surfaces.push_back(s);
    }
    // This reference is taken after the push_back above, which may move the vector's elements.
    const Surface& surface = out->surfaces[found->second];
    auto mi = mesh_index.find(sm.geometry.get());
    if (mi == mesh_index.end()) {
      // The first placement decides the offset of a shared geometry.
      auto mesh = make_mesh(*sm.geometry, surface.cull_back ? one_sided_offset(sm.placement, model.scale) : 0.0f);
      if (!mesh) return std::unexpected(mesh.error());
      // A geometry left without usable triangles has nothing to trace, so it is passed over and is
      // no failure.
      if ((*mesh)->indices.empty()) continue;
      (*mesh)->plain = mesh_scene(out->device, **mesh, false);
      mi = mesh_index.emplace(sm.geometry.get(), static_cast<std::uint32_t>(out->meshes.size())).first;
      out->meshes.push_back(std::move(*mesh));
    }
    Mesh& mesh = *out->meshes[mi->second];
    const bool decide = surface.needs_decision();
    // The filtered scene is built when a surface first needs it. A mesh placed with different
    // surfaces may thus hold both kinds, and each instance points at the one its surface calls
    // for.
    if (decide && mesh.filtered == nullptr) mesh.filtered = mesh_scene(out->device, mesh, true);
    Placement p{mi->second, found->second, sm.placement, normal_matrix(sm.placement)};
    RTCGeometry inst = embree().rtcNewGeometry(out->device, RTC_GEOMETRY_TYPE_INSTANCE);
    embree().rtcSetGeometryInstancedScene(inst, decide ? mesh.filtered : mesh.plain);
    embree().rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, p.transform.data());
    embree().rtcCommitGeometry(inst);
    // The ID must equal the index p receives below, because filter uses it to look the placement
    // up. Attaching and appending therefore have to stay paired.
    embree().rtcAttachGeometryByID(out->top, inst, static_cast<unsigned>(out->placements.size()));
    embree().rtcReleaseGeometry(inst);
    out->placements.push_back(p);
  }
  // When everything is hidden or left out there is nothing to trace, which is reported as a
  // failure without a cause.
  if (out->placements.empty()) return std::unexpected(unavailable());
  // The top scene is committed last, after its instances are attached, because Embree builds its
  // structure over them at this point.
  embree().rtcCommitScene(out->top);
  // Embree keeps the first error until it is read, so this one check also covers the earlier calls
  // of the build.
  if (embree().rtcGetDeviceError(out->device) != RTC_ERROR_NONE) return std::unexpected(unavailable("Embree scene build failed"));
  return std::shared_ptr<const TraceScene>(std::move(out));
}

}  // namespace vornet::render::still
