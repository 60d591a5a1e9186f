#include "render_world.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "cascades.hpp"
#include "model/appearance.hpp"
#include "drawing/passes.hpp"
#include "section/glsl.hpp"
#include "shaders.hpp"
#include "environment/lighting_glsl.hpp"
#include "draw_batch.hpp"
#include "picture_key.hpp"
#include "vornet-base/log.hpp"

namespace vornet::render {

Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
      out[c * 4 + r] = sum;
    }
  return out;
}

Mat4 inverse(const Mat4& m) {
  // Cofactor expansion in double precision.
  std::array<double, 16> a{}, inv{};
  for (int i = 0; i < 16; ++i) a[i] = m[i];
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] + a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] + a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] - a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] + a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
  double det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  Mat4 out{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (det == 0 || !std::isfinite(det)) return out;
  for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(inv[i] / det);
  return out;
}

namespace {
// The view frustum of the camera's view and reversed-depth projection.
ViewFrustum frustum_of(const model::ModelTarget& t) {
  ViewFrustum v;
  v.eye = t.eye;
  v.right = {t.view[0], t.view[4], t.view[8]};
  v.up = {t.view[1], t.view[5], t.view[9]};
  v.forward = {-t.view[2], -t.view[6], -t.view[10]};
  const auto& p = t.projection;
  if (p[0] != 0) v.tan_half_x = 1 / p[0];
  if (p[5] != 0) v.tan_half_y = 1 / p[5];
  if (p[10] > 0) {
    v.near_plane = p[14] / (1 + p[10]);
    v.far_plane = p[14] / p[10];
  }
  return v;
}

// Whether a box transformed by `rows` and `clip` lies wholly outside one plane.
bool outside(const Mat4& clip, const std::array<float, 12>& rows, const std::array<float, 3>& lo,
             const std::array<float, 3>& hi) {
  int out[6] = {0, 0, 0, 0, 0, 0};
  for (int corner = 0; corner < 8; ++corner) {
    float p[3] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]};
    float w[3];
    for (int r = 0; r < 3; ++r) w[r] = rows[r * 4] * p[0] + rows[r * 4 + 1] * p[1] + rows[r * 4 + 2] * p[2] + rows[r * 4 + 3];
    float c[4];
    for (int r = 0; r < 4; ++r) c[r] = clip[r] * w[0] + clip[4 + r] * w[1] + clip[8 + r] * w[2] + clip[12 + r];
    out[0] += c[0] < -c[3];
    out[1] += c[0] > c[3];
    out[2] += c[1] < -c[3];
    out[3] += c[1] > c[3];
    out[4] += c[2] < 0;
    out[5] += c[2] > c[3];
  }
  return std::any_of(std::begin(out), std::end(out), [](int n) { return n == 8; });
}

// Whether a placement's rows reflect (a negative determinant).
bool mirrors(const std::array<float, 12>& r) {
  const float det = r[0] * (r[5] * r[10] - r[6] * r[9]) - r[1] * (r[4] * r[10] - r[6] * r[8]) +
                    r[2] * (r[4] * r[9] - r[5] * r[8]);
  return det < 0;
}

// The squared distance from `eye` to the nearest placement's box centre.
float nearest_distance(const DrawEntry& e, const std::array<float, 3>& eye) {
  const float cx = (e.min[0] + e.max[0]) / 2, cy = (e.min[1] + e.max[1]) / 2, cz = (e.min[2] + e.max[2]) / 2;
  float best = std::numeric_limits<float>::max();
  for (const auto& m : e.instances) {
    const float x = m[0] * cx + m[1] * cy + m[2] * cz + m[3] - eye[0];
    const float y = m[4] * cx + m[5] * cy + m[6] * cz + m[7] - eye[1];
    const float z = m[8] * cx + m[9] * cy + m[10] * cz + m[11] - eye[2];
    best = std::min(best, x * x + y * y + z * z);
  }
  return best;
}

// Hashes the batching keys of `gather` (tuples of numbers, flags and small
// arrays of numbers): the frame looks each surface up once.
struct BatchKeyHash {
  static void mix(std::size_t& h, std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }
  template <typename T, std::size_t N>
  static void mix(std::size_t& h, const std::array<T, N>& a) {
    for (const T& v : a) mix(h, static_cast<std::uint64_t>(v));
  }
  template <typename... T>
  std::size_t operator()(const std::tuple<T...>& key) const {
    std::size_t h = 0;
    std::apply([&h](const auto&... v) { (mix(h, v), ...); }, key);
    return h;
  }
};
}  // namespace

gpu::Cull model_cull(const DrawEntry& e) {
  if (e.material == nullptr || e.material->double_sided || e.primitive != gpu::Primitive::Triangles) return gpu::Cull::None;
  return e.mirrored ? gpu::Cull::Front : gpu::Cull::Back;
}

RenderWorld::RenderWorld(gpu::Device& device, GpuCompletion clock, std::function<void()> wake)
    : device_(device), clock_(std::move(clock)), wake_(std::move(wake)) {
  add_model_steps();
  section_ = std::make_unique<section::Passes>(device_);
  section_->install(*this);
  drawing::install(*this);
  reflection_ = std::make_unique<reflection::Passes>(device_);
  reflection_->install(*this);
  sky_ = std::make_unique<sky::Passes>(device_);
  sky_->install(*this);
  post_ = std::make_unique<effects::Post>(device_);
  post_->install(*this);
  sun_shade_ = std::make_unique<lights::SunShade>(device_);
  sun_shade_->install(*this);
  // Errors the driver reports on its own become the frame's graphics failure.
  device_.set_on_error([this](const std::string& text) {
    if (!device_failure_) device_failure_ = "Graphics error: " + text;
  });
}

RenderWorld::~RenderWorld() {
  device_.set_on_error({});
  sun_shade_.reset();
  post_.reset();
  sky_.reset();
  for (auto& [id, slab] : slabs_) device_.destroy(slab.buffer);
  for (auto& [id, texture] : images_) device_.destroy(texture);
  for (auto& [name, p] : pipelines_) device_.destroy(p.program);
  device_.destroy(target_);
  if (presented_) device_.destroy(presented_);
  for (gpu::TargetHandle replaced : replaced_targets_) device_.destroy(replaced);
  device_.destroy(shadow_target_);
  device_.destroy(instance_buffer_);
  device_.destroy(white_);
}

std::optional<std::array<std::optional<std::uint64_t>, 3>> RenderWorld::mesh_slabs(MeshId mesh) const {
  auto it = placed_.find(mesh);
  if (it == placed_.end()) return std::nullopt;
  std::array<std::optional<std::uint64_t>, 3> out{};
  out[0] = it->second.vertex_slab;
  if (it->second.index_slab != 0) out[1] = it->second.index_slab;
  return out;
}

std::optional<SlabInfo> RenderWorld::slab(std::uint64_t id) const {
  auto it = slabs_.find(id);
  if (it == slabs_.end()) return std::nullopt;
  return SlabInfo{it->second.large, std::pair{std::uint64_t{it->second.buffer.v}, it->second.size}};
}

bool RenderWorld::buffer_live(std::uint64_t buffer) const {
  return std::any_of(slabs_.begin(), slabs_.end(), [&](const auto& s) { return s.second.buffer.v == buffer; });
}

bool RenderWorld::pipelines_waiting() const {
  return std::any_of(pipelines_.begin(), pipelines_.end(),
                     [](const auto& p) { return p.second.state == PipelineState::Queued; });
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> RenderWorld::place(std::span<const std::byte> bytes, bool index) {
  std::uint64_t size = (bytes.size() + 15) / 16 * 16;
  std::uint64_t& open = index ? open_index_slab_ : open_vertex_slab_;
  bool large = size >= kSlabBytes;
  if (!large && (open == 0 || !slabs_.contains(open) || slabs_[open].used + size > slabs_[open].size)) {
    auto buffer = device_.create_buffer({index ? gpu::BufferUsage::Index : gpu::BufferUsage::Vertex, kSlabBytes, "slab"}, {});
    if (!buffer) {
      device_failure_ = "Graphics device refused mesh memory: " + buffer.error().detail;
      return std::nullopt;
    }
    slabs_[next_slab_] = Slab{false, index, *buffer, kSlabBytes, 0, 0};
    open = next_slab_++;
  }
  std::uint64_t id = open;
  if (large) {
    auto buffer = device_.create_buffer({index ? gpu::BufferUsage::Index : gpu::BufferUsage::Vertex, size, "large mesh"}, {});
    if (!buffer) {
      device_failure_ = "Graphics device refused mesh memory: " + buffer.error().detail;
      return std::nullopt;
    }
    id = next_slab_++;
    slabs_[id] = Slab{true, index, *buffer, size, 0, 0};
  }
  Slab& slab = slabs_[id];
  std::uint64_t offset = slab.used;
  if (!device_.update_buffer(slab.buffer, offset, bytes)) return std::nullopt;
  slab.used += size;
  ++slab.live;
  return std::pair{id, offset};
}

void RenderWorld::release_slab_use(std::uint64_t id) {
  auto it = slabs_.find(id);
  if (it == slabs_.end()) return;
  if (--it->second.live > 0) return;
  // A slab frees when its last mesh goes; an open slab also starts over.
  device_.destroy(it->second.buffer);
  if (open_vertex_slab_ == id) open_vertex_slab_ = 0;
  if (open_index_slab_ == id) open_index_slab_ = 0;
  slabs_.erase(it);
}

void RenderWorld::prepare_assets(model::MainState& main) {
  std::vector<MeshId> removed_meshes = main.mesh_assets.take_removed();
  if (!removed_meshes.empty()) assets_changed_ = true;
  if (!removed_meshes.empty()) ++placement_generation_;
  for (MeshId id : removed_meshes) {
    auto it = placed_.find(id);
    if (it == placed_.end()) continue;
    release_slab_use(it->second.vertex_slab);
    if (it->second.index_slab != 0) release_slab_use(it->second.index_slab);
    placed_.erase(it);
  }
  std::vector<MeshId> added_meshes = main.mesh_assets.take_added();
  if (!added_meshes.empty()) assets_changed_ = true;
  if (!added_meshes.empty()) ++placement_generation_;
  for (MeshId id : added_meshes) {
    const MeshData* data = main.mesh_assets.get(id);
    if (data == nullptr) continue;
    auto v = place(data->vertices, false);
    if (!v) continue;
    Placed p{v->first, v->second, 0, 0, data->layout, data->index_type, data->primitive, data->count, data->min, data->max};
    if (!data->indices.empty()) {
      auto i = place(data->indices, true);
      if (!i) {
        release_slab_use(v->first);
        continue;
      }
      p.index_slab = i->first;
      p.index_offset = i->second;
    }
    placed_[id] = p;
  }
  std::vector<ImageId> removed_images = main.image_assets.take_removed();
  if (!removed_images.empty()) assets_changed_ = true;
  for (ImageId id : removed_images) {
    if (auto it = images_.find(id); it != images_.end()) {
      device_.destroy(it->second);
      images_.erase(it);
    }
  }
  std::vector<ImageId> changed = main.image_assets.take_added();
  for (ImageId id : main.image_assets.take_modified()) changed.push_back(id);
  if (!changed.empty()) assets_changed_ = true;
  for (ImageId id : changed) {
    const ImageData* data = main.image_assets.get(id);
    if (data == nullptr) continue;
    auto texture = device_.create_texture(data->desc, data->bytes);
    if (!texture) {
      device_failure_ = "Graphics device refused a model texture: " + texture.error().detail;
      continue;
    }
    if (auto it = images_.find(id); it != images_.end()) device_.destroy(it->second);
    images_[id] = *texture;
  }
  if (!main.material_assets.take_added().empty()) assets_changed_ = true;
  if (!main.material_assets.take_removed().empty()) assets_changed_ = true;
  if (!main.material_assets.take_modified().empty()) assets_changed_ = true;
  if (assets_changed_) ++assets_serial_;
}

gpu::ProgramHandle RenderWorld::pipeline(const std::string& name) {
  // Built at once: a program left for the next frame would make the frame
  // that first asks for it incomplete, and a model waits a whole frame more
  // to appear (the driver's own work for a program comes at its first draw
  // either way).
  return pipeline_now(name);
}

gpu::ProgramHandle RenderWorld::pipeline_now(const std::string& name) {
  auto [it, inserted] = pipelines_.try_emplace(name);
  if (it->second.state == PipelineState::Queued) compile_pipeline(it->first, it->second);
  return it->second.state == PipelineState::Ready ? it->second.program : gpu::ProgramHandle{};
}

std::optional<gpu::DrawItem> RenderWorld::mesh_item(MeshId mesh) {
  auto it = placed_.find(mesh);
  if (it == placed_.end()) return std::nullopt;
  return item_of(it->second);
}

gpu::DrawItem RenderWorld::item_of(const Placed& placed) {
  gpu::DrawItem item;
  item.vertices = slabs_[placed.vertex_slab].buffer;
  item.vertex_offset = placed.vertex_offset;
  item.layout = placed.layout;
  if (placed.index_slab != 0) {
    item.indices = slabs_[placed.index_slab].buffer;
    item.index_offset = placed.index_offset;
  }
  item.index_type = placed.index_type;
  item.count = placed.count;
  return item;
}

gpu::TextureHandle RenderWorld::image_texture(ImageId image) const {
  auto it = images_.find(image);
  return it == images_.end() ? gpu::TextureHandle{} : it->second;
}

void RenderWorld::add_program(std::string name, std::string vertex, std::string fragment) {
  program_sources_[std::move(name)] = {std::move(vertex), std::move(fragment)};
}

namespace {
// A model program's fragment source: the variant's feature defines first, so
// the lighting function and the air compile only what the frame uses.
std::string render_world_model_fragment(std::string_view defines) {
  return std::string(shaders::kCommon) + std::string(defines) + shaders::kLighting + shaders::kAerial + shaders::kAtlasRegion +
         shaders::kModelFragment;
}

// Variant names: "model" (and "model_zone") carry every feature switched at
// run time; "model@..." lists the features compiled in, one letter each.
constexpr std::string_view kRenderWorldVariantMark = "model@";
// "model_depth" and "model_depth@..." (c: cut, m: alpha mask): the depth-only
// programs of the opaque surfaces' first pass.
constexpr std::string_view kRenderWorldDepthMark = "model_depth";

std::string render_world_variant_defines(std::string_view letters) {
  std::string out = "#define LIGHT_VARIANT 1\n";
  for (char c : letters) switch (c) {
      case 'z': out += "#define ZONE_FILL 1\n"; break;
      case 's': out += "#define LIGHT_SUN_SHADOWS 1\n"; break;
      case 'r': out += "#define LIGHT_SUN_SHADE 1\n"; break;
      case 'v': out += "#define SKY_VOLUME 1\n"; break;
      case 'p': out += "#define SUN_SHADE_PASS 1\n"; break;
      case '1': case '2': case '3': case '4': out += fmt::format("#define LIGHT_CASCADES {}\n", c); break;
      case 'e': out += "#define LIGHT_ENVIRONMENT 1\n"; break;
      case 'a': out += "#define LIGHT_AERIAL 1\n"; break;
      case 't': out += "#define LIGHT_POST_TONE 1\n"; break;
      case 'o': out += "#define SCREEN_OCCLUSION 1\n"; break;
      case 'g': out += "#define ATLAS_REGION 1\n"; break;
      case 'd': out += "#define LIGHT_DIFFUSE 1\n"; break;
      case 'x': out += "#define MODEL_TEXTURED 1\n"; break;
      case 'k': out += "#define MODEL_CUT_OUT 1\n"; break;
      case 'c': out += "#define MODEL_CUT 1\n"; break;
      case 'f': out += "#define MODEL_FACES_CULLED 1\n"; break;
      default: break;
    }
  return out;
}
}  // namespace

void RenderWorld::compile_pipeline(const std::string& name, Pipeline& p) {
  // "shadow" and "shadow@..." (the sun's casters), "model_depth" and
  // "model_depth@..." (the opaque surfaces' depth): depth-only, built with
  // the cut (c) and the cut-out's mask (m) a draw needs.
  const bool shadow = name == "shadow" || name.starts_with("shadow@");
  gpu::ProgramDesc desc{std::string(shaders::kCommon) + (shadow ? shaders::kShadowVertex : shaders::kModelVertex),
                        render_world_model_fragment("#define SCREEN_OCCLUSION 1\n"), name};
  if (name == "model_zone") desc.fragment = render_world_model_fragment("#define ZONE_FILL 1\n#define SCREEN_OCCLUSION 1\n");
  if (shadow || name.starts_with(kRenderWorldDepthMark)) {
    const auto at = name.find('@');
    const std::string_view letters = at == std::string::npos ? std::string_view() : std::string_view(name).substr(at + 1);
    std::string defines;
    if (letters.find('c') != std::string_view::npos) defines += "#define DEPTH_CUT 1\n";
    if (letters.find('m') != std::string_view::npos) defines += "#define DEPTH_MASK 1\n";
    desc.fragment = std::string(shaders::kCommon) + defines + shaders::kDepthAlpha + shaders::kDepthFragment;
  }
  if (name.starts_with(kRenderWorldVariantMark))
    desc.fragment = render_world_model_fragment(render_world_variant_defines(std::string_view(name).substr(kRenderWorldVariantMark.size())));

  if (auto it = program_sources_.find(name); it != program_sources_.end()) desc = {it->second.first, it->second.second, name};
  auto program = device_.create_program(desc);
  if (program) {
    p.program = *program;
    p.state = PipelineState::Ready;
  } else {
    p.state = PipelineState::Failed;
    p.error = program.error().detail;
  }
}

void RenderWorld::compile_pipelines() {
  for (auto& [name, p] : pipelines_)
    if (p.state == PipelineState::Queued) compile_pipeline(name, p);
}

// The variants a model's first picture is lit with under a device's default
// settings, in the order that picture first draws them, each with the states
// and textures it draws with there: no shadow maps yet (they are made after
// it), neither the environment light nor the air, and no depth pass before
// the surfaces. A SketchUp model's faces carry their own face test (f); its
// plain surfaces (d: no sun highlight) and its textured ones (x: a material
// image of many levels, sides of powers of two or not) are opaque, nearest
// first with depth written; a surface within the sky's volume (v, the
// volume on unit 8) is translucent, blended over them.
std::vector<WarmProgram> first_picture_programs() {
  auto image = [](std::uint32_t side) {
    return WarmTexture{0, {.width = side, .height = side, .levels = 1 + static_cast<std::uint32_t>(std::bit_width(side) - 1),
                           .format = gpu::TextureFormat::Rgba8Srgb, .anisotropy = 8, .label = "warm-up image"}};
  };
  const WarmTexture volume{8, {.width = 6, .height = 5, .format = gpu::TextureFormat::R8, .repeat = false,
                               .label = "warm-up volume", .kind = gpu::TextureKind::D3, .depth = 7}};
  const std::vector<gpu::PipelineState> opaque{{.program = {}, .cull = gpu::Cull::Back}};
  const std::vector<gpu::PipelineState> blended{
      {.program = {}, .cull = gpu::Cull::Back, .blend = gpu::Blend::Alpha, .depth_write = false}};
  const std::string vertex = std::string(shaders::kCommon) + shaders::kModelVertex;
  auto variant = [&](std::string_view letters, const std::vector<gpu::PipelineState>& states,
                     std::vector<std::vector<WarmTexture>> textures) {
    return WarmProgram{std::string(kRenderWorldVariantMark) + std::string(letters), vertex,
                       render_world_model_fragment(render_world_variant_defines(letters)), states, std::move(textures)};
  };
  return {variant("fd", opaque, {}), variant("fxd", opaque, {{image(64)}, {image(100)}}),
          variant("vfxd", blended, {{image(36), volume}})};
}

std::vector<std::string> RenderWorld::model_programs() const {
  std::vector<std::string> names;
  for (const auto& [name, p] : pipelines_)
    if (name.starts_with(kRenderWorldVariantMark) && p.state == PipelineState::Ready) names.push_back(name);
  return names;
}

void RenderWorld::start_warmup() {
  if (!device_.screen() || std::exchange(warmup_started_, true)) return;
  auto programs = first_picture_programs();
  // Warmed once per driver, shader cache and program texts: later starts find
  // the programs in the driver's cache and need no second device.
  std::string texts;
  for (const WarmProgram& p : programs) texts += p.name + p.vertex + p.fragment;
  const char* cache = std::getenv("MESA_SHADER_CACHE_DIR");
  const std::string key = fmt::format("{}\n{}\n{}\n{:x}\n", device_.caps().renderer, device_.caps().version,
                                      cache != nullptr ? cache : "", std::hash<std::string>{}(texts));
  warmup_ = ProgramWarmup::start(std::move(programs), warmup_record_location(), key);
}

gpu::ProgramHandle RenderWorld::model_program(const PassBlock& pass, const DrawEntry& e, ModelUse use) {
  const bool zone_fill = e.zone_fill;
  // The surface that takes its light from the shade pass only copies it.
  if (use == ModelUse::FromSunShade && !every_feature_program) {
    // Its colour is the copied light; of its own colour only a cut-out's
    // alpha counts.
    std::string copy = std::string(kRenderWorldVariantMark) + (e.region_info[0] > 0 ? "rg" : "r");
    if (e.section_plane != std::array<float, 4>{0, 0, 0, 1}) copy += 'c';
    if (no_face_test(e)) copy += 'f';
    if (e.material != nullptr && (e.material->alpha == AlphaMode::Mask || e.material->alpha == AlphaMode::Coverage)) {
      if (e.material->texture != 0 && e.region_info[0] <= 0) copy += 'x';
      copy += 'k';
    }
    return pipeline_now(copy);
  }
  std::string name(kRenderWorldVariantMark);
  if (zone_fill) name += 'z';
  if (e.sky_size[0] > 0) name += 'v';
  if (e.region_info[0] > 0) name += 'g';
  if (e.section_plane != std::array<float, 4>{0, 0, 0, 1}) name += 'c';
  if (use == ModelUse::SunShadePass ? e.material != nullptr && e.material->double_sided : no_face_test(e)) name += 'f';
  if (e.material != nullptr) {
    const Material& m = *e.material;
    if (m.texture != 0 && e.region_info[0] <= 0) name += 'x';
    if (m.alpha == AlphaMode::Mask || m.alpha == AlphaMode::Coverage) name += 'k';
    // A material with no reflectance that is no metal gets no sun highlight.
    if (m.reflectance == 0 && m.metallic == 0) name += 'd';
  }
  if (pass.sun_colour[3] >= 0.5f && pass.cascade[0] > 0)
    name += fmt::format("s{}", std::clamp<std::int32_t>(pass.cascade[0], 1, static_cast<std::int32_t>(kMaxCascades)));
  if (pass.light_mode[0] > 0.5f) name += 'e';
  if (pass.aerial[0] > 0) name += 'a';
  if (pass.light_mode[1] > 0.5f) name += 't';
  if (pass.light_mode[3] > 0.5f) name += 'o';
  if (use == ModelUse::SunShadePass) name += 'p';
  if (every_feature_program) name = zone_fill ? "model_zone" : "model";
  // The frame's variant is the program that lights its opaque surfaces.
  if (!zone_fill && (use == ModelUse::Opaque || use == ModelUse::SunShadePass)) model_variant_ = name;
  return pipeline_now(name);
}

std::optional<std::string> RenderWorld::ensure_targets(const model::ModelTarget& target) {
  std::optional<std::string> failure;
  // Pictures replaced in an earlier frame have been painted and presented by
  // now: the interface registers the model's picture before a frame and
  // paints it after the model pass of that same frame.
  for (gpu::TargetHandle replaced : std::exchange(replaced_targets_, {})) device_.destroy(replaced);
  if (target.quality != target_quality_) {
    // The interface registered this frame's model picture before the frame
    // was drawn, and paints it after the model pass: the replaced picture
    // stays until the next frame, so that paint never reads a deleted texture.
    if (target_) replaced_targets_.push_back(target_);
    if (presented_) replaced_targets_.push_back(presented_);
    target_ = {};
    presented_ = {};
    shown_ = {};
    target_quality_.reset();
    if (target.quality) {
      std::uint32_t samples = std::min(target.quality->samples, device_.caps().max_samples);
      // Enhanced shading draws scene-referred light into a float target that
      // the post stage tone maps; temporal anti-aliasing reads its depth.
      gpu::TargetDesc desc{target.quality->width, target.quality->height, samples, true, true, "model"};
      if (target.quality->enhanced) desc.color_format = gpu::TextureFormat::Rgba16F;
      desc.depth_texture = target.quality->temporal_antialiasing;
      auto made = device_.create_target(desc);
      if (made) {
        target_ = *made;
        target_quality_ = target.quality;
      } else {
        failure = "Graphics device refused the model target: " + made.error().detail;
      }
    }
  }
  // Shadows switched off free their maps at once; new maps are made after
  // the frame is presented (`make_shadow_maps`).
  if (shadow_wish(target).second == 0) {
    if (shadow_target_) device_.destroy(shadow_target_);
    shadow_target_ = {};
    shadow_layers_ = 0;
    shadow_size_ = 0;
    shadow_made_for_ = {};
  }
  if (!white_) {
    const std::uint8_t white[4] = {255, 255, 255, 255};
    auto t = device_.create_texture({.width = 1, .height = 1, .format = gpu::TextureFormat::Rgba8}, std::as_bytes(std::span(white)));
    if (t) white_ = *t;
    else if (!failure) failure = "Graphics device refused a texture: " + t.error().detail;
  }
  return failure;
}

std::pair<std::uint32_t, std::size_t> RenderWorld::shadow_wish(const model::ModelTarget& target) {
  std::uint32_t size = target.shadows ? target.shadow_resolution : 0;
  std::size_t layers = size > 1 ? std::clamp<std::size_t>(target.shadow_cascades, 1, kMaxCascades) : 0;
  return {layers > 0 ? size : 0, layers};
}

void RenderWorld::make_shadow_maps(const model::ModelTarget& target) {
  // One map per cascade at the resolution fixed memory admitted, so what is
  // drawn is what was accounted. The maps are the layers of one array, so a
  // surface reads the slice it needs with one lookup: on a device that runs
  // both sides of a branch, a sampler per slice costs a lookup per slice.
  // Made after the frame's swap: making them (a large allocation) and the
  // first frame that draws them (new shader variants) then never hold back
  // a picture that is ready without them, such as a model's first. Until
  // then the frame draws with the maps it has, or without sun shadows.
  const auto wish = shadow_wish(target);
  const auto [size, layers] = wish;
  if (layers == 0 || wish == shadow_made_for_) return;
  if (shadow_target_) device_.destroy(shadow_target_);
  shadow_target_ = {};
  shadow_layers_ = 0;
  shadow_size_ = 0;
  shadow_made_for_ = wish;
  // A driver may refuse maps the memory budget admitted (one allocation of
  // gigabytes at the largest sizes): smaller maps then, down to 512 texels,
  // rather than none; a wish refused at every size is not tried again
  // until it changes.
  for (std::uint32_t side = size;; side /= 2) {
    gpu::TargetDesc desc{side, side, 1, false, true, "shadow cascades"};
    desc.layers = static_cast<std::uint32_t>(layers);
    auto made = device_.create_target(desc);
    if (made) {
      shadow_target_ = *made;
      shadow_layers_ = layers;
      shadow_size_ = side;
      if (side != size)
        log_event(LogLevel::Warn, fmt::format("Shadow maps of {} texels were refused; drawn with {} instead", size, side));
      // The next frame draws them.
      if (wake_) wake_();
      return;
    }
    if (side <= 512) {
      log_event(LogLevel::Warn, "Shadow maps could not be made: " + made.error().detail);
      return;
    }
  }
}

void RenderWorld::look_up(Listed& listed, const model::MainState& main) const {
  const model::Surface& s = *listed.surface;
  listed.mesh = s.mesh;
  listed.material = s.material;
  auto placed = placed_.find(s.mesh);
  listed.placed = placed == placed_.end() ? nullptr : &placed->second;
  listed.material_asset = main.material_assets.get(s.material);
  listed.plain = listed.material_asset != nullptr && listed.material_asset->texture == 0;
  listed.texture = {};
  if (listed.material_asset != nullptr && !listed.plain)
    if (auto it = images_.find(listed.material_asset->texture); it != images_.end()) listed.texture = it->second;
}

std::vector<RenderWorld::Listed>& RenderWorld::surface_list(const model::MainState& main) {
  SurfaceList& list = surface_list_;
  if (list.stamp != main.surfaces.stamp.value() || list.placement != placement_generation_ || list.assets != assets_serial_) {
    list.surfaces.clear();
    list.surfaces.reserve(main.surfaces.items.size());
    for (const auto& [id, s] : main.surfaces.items) {
      Listed& listed = list.surfaces.emplace_back();
      listed.surface = &s;
      look_up(listed, main);
    }
    list.stamp = main.surfaces.stamp.value();
    list.placement = placement_generation_;
    list.assets = assets_serial_;
  }
  return list.surfaces;
}

bool RenderWorld::gather(FrameContext& ctx) {
  const model::ModelTarget& t = ctx.main.target;
  model::MainState& main = ctx.main;
  ctx.view_projection = multiply(t.projection, t.view);
  const Mat4& view_projection = ctx.view_projection;
  if (shadow_target_) ctx.shadow_maps = device_.target_texture(shadow_target_);
  if (shadow_layers_ > 0)
    ctx.cascades = fit_cascades(frustum_of(t), main.upload.scene ? main.upload.scene->bounds : Aabb{}, t.sun_direction,
                                shadow_layers_);
  auto entry_of = [&](const Placed& placed, const Material* material, gpu::TextureHandle texture) {
    DrawEntry e;
    e.item = item_of(placed);
    e.item.textures[0] = texture;
    e.item.textures[6] = sky_->diffuse();
    e.item.textures[7] = sky_->specular();
    if (shadow_target_) e.item.textures[kShadowUnit] = device_.target_texture(shadow_target_);
    e.material = material;
    e.min = placed.min;
    e.max = placed.max;
    e.primitive = placed.primitive;
    return e;
  };
  auto& opaque = ctx.opaque;
  auto& blended = ctx.blended;
  // The atlas takes the place of the surface's own texture.
  auto apply_region = [&](DrawEntry& e, const model::SectionMaterial& section) {
    gpu::TextureHandle atlas = section.region && section.atlas != 0 ? image_texture(section.atlas) : gpu::TextureHandle{};
    if (!atlas) return;
    const auto& r = *section.region;
    e.item.textures[0] = atlas;
    for (std::size_t k = 0; k < 4; ++k) e.region_rect[k] = static_cast<std::int32_t>(r.rect[k]);
    e.region_info = {static_cast<std::int32_t>(std::max<std::uint32_t>(r.levels, 1)), static_cast<std::int32_t>(r.sampling), 0, 0};
  };
  // What a section material adds to a draw: the cut, the zone fill's depth
  // push and the sky volume that dims reflections where the sky is hidden.
  auto apply_section = [&](DrawEntry& e, const model::SectionMaterial& section) {
    e.section_plane = section.plane;
    e.zone_fill = section.zone_fill;
    e.enhanced_glass = section.glazing && section.enhanced && !section.unlit &&
                       std::any_of(section.daylight.begin(), section.daylight.end(), [](float c) { return c > 0; });
    e.daylight = section.daylight;
    e.mirror_plane = section.mirror ? section.mirror_plane : std::array<float, 4>{};
    if (gpu::TextureHandle sky = section.sky != 0 ? image_texture(section.sky) : gpu::TextureHandle{}) {
      e.item.textures[8] = sky;
      e.sky_origin = section.sky_origin;
      e.sky_size = section.sky_size;
    }
    apply_region(e, section);
  };
  std::unordered_map<std::tuple<MeshId, MaterialId, std::uint64_t, bool>, std::size_t, BatchKeyHash> batches;
  // A shadow map reads of a caster only its triangles, an alpha mask's texture
  // and cutoff, and the cut's plane: placements of one mesh that agree on those
  // cast in one instanced draw, whatever their colours.
  std::unordered_map<std::tuple<MeshId, MaterialId, std::array<std::uint32_t, 4>>, std::size_t, BatchKeyHash> caster_batches;
  // Casters are gathered only for a frame with shadow slices to draw them
  // into: without sun shadows the list would be built and thrown away.
  const bool casting = !t.unlit && !ctx.cascades.matrices.empty();
  auto add_caster = [&](const model::Surface& s, const Placed& placed, const Material* material, gpu::TextureHandle texture,
                        const model::SectionMaterial* section) {
    if (!casting || !s.shadow_caster || placed.primitive != gpu::Primitive::Triangles) return;
    const bool masked = (material->alpha == AlphaMode::Mask || material->alpha == AlphaMode::Coverage) && material->texture != 0;
    const std::array<float, 4> plane = section != nullptr ? section->plane : std::array<float, 4>{0, 0, 0, 1};
    std::array<std::uint32_t, 4> plane_bits{};
    for (std::size_t k = 0; k < 4; ++k) plane_bits[k] = std::bit_cast<std::uint32_t>(plane[k]);
    if (!s.no_batching) {
      auto [slot, fresh] = caster_batches.try_emplace({s.mesh, masked ? s.material : 0, plane_bits}, ctx.casters.size());
      if (!fresh) {
        ctx.casters[slot->second].instances.push_back(s.transform);
        return;
      }
    }
    DrawEntry e = entry_of(placed, material, texture);
    e.instances = {s.transform};
    e.batched = !s.no_batching;
    e.section_plane = plane;
    // A cut-out from an atlas casts the shadow of its own rectangle's alpha.
    if (masked && section != nullptr) apply_region(e, *section);
    ctx.casters.push_back(std::move(e));
  };
  const auto& hidden = ctx.bridge.presentation.hidden_groups;
  if ((main.upload.camera_layers & model::kLayerModel) != 0) {
    for (Listed& listed : surface_list(main)) {
      const model::Surface& s = *listed.surface;
      if ((s.layers & model::kLayerModel) == 0 || s.cut_away) continue;
      if (s.tag < hidden.size() && hidden[s.tag] != 0) continue;
      if (listed.mesh != s.mesh || listed.material != s.material) look_up(listed, main);
      const Material* material = listed.material_asset;
      if (listed.placed == nullptr || material == nullptr) continue;
      if (!listed.plain && !listed.texture) continue;
      const gpu::TextureHandle texture = listed.plain ? white_ : listed.texture;
      const Placed& placed = *listed.placed;
      if (!s.no_frustum_culling && outside(view_projection, s.transform, placed.min, placed.max)) continue;
      const model::SectionMaterial* section = s.section ? main.sections.get(*s.section) : nullptr;
      if (material->alpha == AlphaMode::Blend) {
        const auto& m = s.transform;
        float cx = (placed.min[0] + placed.max[0]) / 2, cy = (placed.min[1] + placed.max[1]) / 2,
              cz = (placed.min[2] + placed.max[2]) / 2;
        float wx = m[0] * cx + m[1] * cy + m[2] * cz + m[3] - t.eye[0];
        float wy = m[4] * cx + m[5] * cy + m[6] * cz + m[7] - t.eye[1];
        float wz = m[8] * cx + m[9] * cy + m[10] * cz + m[11] - t.eye[2];
        DrawEntry e = entry_of(placed, material, texture);
        e.instances = {s.transform};
        e.mirrored = mirrors(s.transform);
        e.distance = wx * wx + wy * wy + wz * wz;
        e.shadow_caster = false;
        e.glazing = (s.layers & model::kLayerReflection) == 0 && !s.zone_draw;
        if (section != nullptr) apply_section(e, *section);
        blended.push_back(std::move(e));
        continue;
      }
      add_caster(s, placed, material, texture, section);
      // Surfaces batch by mesh, material and section material alike, and
      // by the way their placements turn the winding.
      std::uint64_t section_key = s.section.value_or(0) * 2 + (s.counted ? 1 : 0);
      const bool mirrored = mirrors(s.transform);
      if (!s.no_batching) {
        auto [slot, fresh] = batches.try_emplace({s.mesh, s.material, section_key, mirrored}, opaque.size());
        if (!fresh) {
          opaque[slot->second].instances.push_back(s.transform);
          continue;
        }
      }
      DrawEntry e = entry_of(placed, material, texture);
      e.instances = {s.transform};
      e.mirrored = mirrored;
      e.shadow_caster = s.shadow_caster;
      e.batched = !s.no_batching;
      e.counted = s.counted;
      e.reflected = (s.layers & model::kLayerReflection) != 0;
      if (section != nullptr) apply_section(e, *section);
      opaque.push_back(std::move(e));
    }
  }
  std::sort(blended.begin(), blended.end(), [](const DrawEntry& a, const DrawEntry& b) { return a.distance > b.distance; });
  // The opaque surfaces nearest first: a surface drawn after the one in
  // front of it is not shaded where it is hidden. Their places are sorted,
  // then each entry moved once: an entry is large, and sorting the entries
  // themselves moves each of them many times a frame.
  for (DrawEntry& e : opaque) e.distance = nearest_distance(e, t.eye);
  std::vector<std::uint32_t> order(opaque.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return opaque[a].distance < opaque[b].distance; });
  std::vector<DrawEntry> nearest_first;
  nearest_first.reserve(opaque.size());
  for (std::uint32_t i : order) nearest_first.push_back(std::move(opaque[i]));
  opaque = std::move(nearest_first);
  // Regional batches count only their sources the cut crosses, each a copy at its own placement.
  if (main.section.plane)
    for (const auto& [entity, members] : main.section.members.surfaces) {
      auto surface = main.surfaces.items.find(entity);
      if (surface == main.surfaces.items.end() || surface->second.cut_away) continue;
      for (const auto& [mesh, placement] : members.draws) {
        auto placed = placed_.find(mesh);
        if (placed == placed_.end()) continue;
        DrawEntry e;
        e.item = item_of(placed->second);
        e.instances = {placement};
        e.min = placed->second.min;
        e.max = placed->second.max;
        e.counted = true;
        ctx.counts.push_back(std::move(e));
      }
    }
  // Each shadow slice draws only the placements that reach it: the near
  // slices see a small part of a large field of repeated parts.
  for (std::size_t c = 0; !t.unlit && c < ctx.cascades.matrices.size() && c < kMaxCascades; ++c)
    for (const DrawEntry& e : ctx.casters) {
      DrawEntry slice;
      for (const auto& rows : e.instances)
        if (!outside(ctx.cascades.matrices[c], rows, e.min, e.max)) slice.instances.push_back(rows);
      if (slice.instances.empty()) continue;
      slice.item = e.item;
      slice.material = e.material;
      slice.min = e.min;
      slice.max = e.max;
      slice.primitive = e.primitive;
      slice.batched = e.batched;
      slice.section_plane = e.section_plane;
      slice.region_rect = e.region_rect;
      slice.region_info = e.region_info;
      ctx.slice_casters[c].push_back(std::move(slice));
    }
  // The light arrives exposed: illuminance (lux) times the camera's exposure.
  const environment::Lighting& light = main.environment.lighting;
  const float sun = light.sun_illuminance * light.exposure, sky = light.ambient_brightness * light.exposure;
  ctx.pass = PassBlock{view_projection,
                       {},
                       {t.sun_direction[0], t.sun_direction[1], t.sun_direction[2], 0},
                       {light.sun_colour[0] * sun, light.sun_colour[1] * sun, light.sun_colour[2] * sun,
                        t.shadows && shadow_target_ ? 1.0f : 0.0f},
                       {light.ambient_colour[0] * sky, light.ambient_colour[1] * sky, light.ambient_colour[2] * sky, 0},
                       {t.eye[0], t.eye[1], t.eye[2], t.unlit ? 1.0f : 0.0f},
                       {static_cast<std::int32_t>(ctx.cascades.matrices.size()), 0, 0, 0},
                       {0, 0, light.exposure, 0}};
  const effects::State& fx = main.effects;
  if (fx.environment_light && sky_->diffuse() && sky_->specular()) {
    ctx.pass.light_mode[0] = 1;
    ctx.pass.ambient[3] = fx.environment_intensity * light.exposure;
  }
  ctx.pass.light_mode[1] = fx.wanted.hdr && target_quality_ && target_quality_->enhanced ? 1.0f : 0.0f;
  // Temporal anti-aliasing moves the picture by a fraction of a pixel each frame.
  if (auto jitter = post_->jitter(main); (jitter[0] != 0 || jitter[1] != 0) && ctx.width > 0 && ctx.height > 0) {
    Mat4 shift{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2 * jitter[0] / static_cast<float>(ctx.width),
               2 * jitter[1] / static_cast<float>(ctx.height), 0, 1};
    ctx.pass.view_projection = multiply(shift, ctx.pass.view_projection);
  }
  for (std::size_t i = 0; i < ctx.cascades.matrices.size(); ++i) ctx.pass.light[i] = ctx.cascades.matrices[i];
  return true;
}

bool RenderWorld::upload_instances(FrameContext& ctx) {
  std::vector<std::vector<DrawEntry>*> lists{&ctx.opaque, &ctx.blended, &ctx.counts};
  for (auto& slice : ctx.slice_casters) lists.push_back(&slice);
  // One instance buffer for the frame.
  std::vector<float> rows;
  std::vector<std::uint64_t> first;
  for (auto* list : lists)
    for (DrawEntry& e : *list) {
      first.push_back(rows.size() / 12);
      for (const auto& r : e.instances) rows.insert(rows.end(), r.begin(), r.end());
    }
  std::uint64_t bytes = rows.size() * sizeof(float);
  if (bytes > 0 && bytes > instance_capacity_) {
    device_.destroy(instance_buffer_);
    std::uint64_t capacity = std::max<std::uint64_t>(bytes * 2, 4096);
    auto buffer = device_.create_buffer({gpu::BufferUsage::Instance, capacity, "instances"}, {});
    if (!buffer) {
      instance_capacity_ = 0;
      instance_buffer_ = {};
      device_failure_ = "Graphics device refused instance memory: " + buffer.error().detail;
      return false;
    }
    instance_buffer_ = *buffer;
    instance_capacity_ = capacity;
  }
  if (bytes > 0) (void)device_.update_buffer(instance_buffer_, 0, std::as_bytes(std::span(rows)));
  std::size_t n = 0;
  for (auto* list : lists)
    for (DrawEntry& e : *list) {
      e.item.instances = instance_buffer_;
      e.item.instance_offset = first[n++] * 48;
      e.item.instance_count = static_cast<std::uint32_t>(e.instances.size());
    }
  return true;
}

namespace {
void add_entry(PictureKey& k, const DrawEntry& e) {
  const gpu::DrawItem& d = e.item;
  k.add(d.vertices);
  k.add(d.vertex_offset);
  k.add(d.layout.stride);
  k.add(d.layout.count);
  for (const auto& a : d.layout.attributes) {
    k.add(a.location);
    k.add(a.format);
    k.add(a.offset);
  }
  k.add(d.indices);
  k.add(d.index_offset);
  k.add(d.index_type);
  k.add(d.count);
  k.add(d.textures);
  k.add(e.primitive);
  if (e.material != nullptr) {
    const Material& m = *e.material;
    k.add(m.base_color);
    k.add(m.texture);
    k.add(m.alpha);
    k.add(m.alpha_cutoff);
    k.add(m.double_sided);
    k.add(m.unlit);
    k.add(m.roughness);
    k.add(m.metallic);
    k.add(m.reflectance);
    k.add(m.emissive);
    k.add(m.depth_bias);
  }
  k.add(static_cast<std::uint64_t>(e.instances.size()));
  for (const auto& rows : e.instances) k.add(rows);
  k.add(e.section_plane);
  k.add(e.shadow_caster);
  k.add(e.counted);
  k.add(e.reflected);
  k.add(e.glazing);
  k.add(e.zone_fill);
  k.add(e.sky_origin);
  k.add(e.sky_size);
  k.add(e.enhanced_glass);
  k.add(e.daylight);
  k.add(e.mirror_plane);
  k.add(e.region_rect);
  k.add(e.region_info);
}

void add_presentation(PictureKey& k, const ModelBridge& bridge) {
  const ModelPresentation& p = bridge.presentation;
  k.add(p.generation);
  k.add(reinterpret_cast<std::uintptr_t>(p.scene.get()));
  k.add(p.camera.eye);
  k.add(p.camera.target);
  k.add(p.camera.near_plane.value_or(-1.0f));
  k.add(p.camera.far_plane.value_or(-1.0f));
  k.add(p.camera.fov_degrees);
  k.add(p.sun_azimuth);
  k.add(p.sun_elevation);
  k.add(p.shadows);
  k.add(p.shadow_quality);
  k.add(p.background);
  k.add(p.optimizations.instancing);
  k.add(p.optimizations.frustum_culling);
  k.add(p.optimizations.occlusion_culling);
  k.add(p.optimizations.mipmaps);
  k.add(p.unlit);
  k.add(p.enhanced_shading);
  k.add_span(std::span<const std::uint8_t>(p.hidden_groups));
  k.add(p.highlighted.has_value());
  if (p.highlighted) k.add(std::string_view(reinterpret_cast<const char*>(&*p.highlighted), sizeof *p.highlighted));
  k.add(p.section_fill.color);
  k.add(p.section_fill.rainbow);
  k.add(p.drawing_transparency);
  k.add(p.glass_reflections);
  k.add(p.zones_visible);
  k.add(p.edge_smoothing);
  k.add(p.texture_resolution);
  k.add(p.backdrop);
  k.add(p.sun_illuminance);
  k.add(p.sky_illuminance);
  k.add(p.environment_image.value_or(SIZE_MAX));
  k.add(p.sky_preview.value_or(UINT64_MAX));
  k.add(bridge.viewport_width);
  k.add(bridge.viewport_height);
  k.add(bridge.samples);
  k.add(bridge.viewport_shown);
  k.add(bridge.texture_skip);
}
}  // namespace

std::uint64_t RenderWorld::picture_key(const FrameContext& ctx) const {
  PictureKey k;
  add_presentation(k, ctx.bridge);
  k.add(target_);
  k.add(target_quality_.has_value());
  if (target_quality_) {
    const TargetQuality& q = *target_quality_;
    k.add(q.width);
    k.add(q.height);
    k.add(q.samples);
    k.add(q.depth_pyramid);
    k.add(q.enhanced);
    k.add(q.ambient_occlusion);
    k.add(q.atmosphere);
    k.add(q.temporal_antialiasing);
  }
  k.add(shadow_target_);
  k.add(static_cast<std::uint64_t>(shadow_layers_));
  k.add(shadow_size_);
  k.add(every_feature_program);
  k.add(sun_shade);
  k.add(cull_faces);
  k.add(depth_prepass);
  const model::MainState& main = ctx.main;
  const model::ModelTarget& t = main.target;
  k.add(t.view);
  k.add(t.projection);
  k.add(t.background);
  k.add(t.unlit);
  k.add(t.shadows);
  const environment::Lighting& light = main.environment.lighting;
  k.add(light.clear);
  k.add(light.sky_box);
  k.bytes(&ctx.pass, sizeof ctx.pass);
  for (const auto* list : {&ctx.opaque, &ctx.blended, &ctx.counts}) {
    k.add(static_cast<std::uint64_t>(list->size()));
    for (const DrawEntry& e : *list) add_entry(k, e);
  }
  for (const auto& slice : ctx.slice_casters) {
    k.add(static_cast<std::uint64_t>(slice.size()));
    for (const DrawEntry& e : slice) add_entry(k, e);
  }
  // What the features beside the model draw from.
  k.add(main.sky_detail.light_revision);
  k.add(main.sky_detail.glare_reaches);
  k.add(reinterpret_cast<std::uintptr_t>(main.sky_detail.images.get()));
  k.add(main.section.plane.has_value());
  if (main.section.plane) k.add(*main.section.plane);
  k.add(main.section.count_serial);
  k.add(main.section.fill.plane);
  k.add(main.section.fill.color);
  k.add(main.section.fill.ramp);
  k.add(main.section.fill.mode);
  k.add(main.section.fill_visible);
  const auto& drawing = main.drawing;
  k.add(drawing.prepared ? drawing.prepared->image : ImageId{0});
  k.add(drawing.resident);
  k.add(drawing.opacity);
  k.add(drawing.shown.has_value());
  if (drawing.shown) {
    k.add(drawing.shown->mesh);
    k.add(drawing.shown->image);
    k.add(drawing.shown->hidden);
    for (const auto& corner : drawing.shown->corners) k.add(corner);
  }
  k.add(main.effects.environment_light);
  k.add(main.effects.environment_intensity);
  k.add(reinterpret_cast<std::uintptr_t>(main.effects.diffuse.get()));
  k.add(reinterpret_cast<std::uintptr_t>(main.effects.specular.get()));
  k.add(sky_->diffuse());
  k.add(sky_->specular());
  return k.value();
}

DrawBlock draw_block(const DrawEntry& e) {
  const Material& m = *e.material;
  return DrawBlock{{m.base_color[0], m.base_color[1], m.base_color[2], m.base_color[3]},
                   {m.roughness, m.metallic, m.reflectance, m.alpha_cutoff},
                   {m.texture != 0 ? 1 : 0, static_cast<std::int32_t>(m.alpha), m.double_sided ? 1 : 0, m.unlit ? 1 : 0},
                   {m.emissive[0], m.emissive[1], m.emissive[2], m.emissive[3]},
                   {e.section_plane[0], e.section_plane[1], e.section_plane[2], e.section_plane[3]},
                   {e.mirror_plane[0], e.mirror_plane[1], e.mirror_plane[2], e.mirror_plane[3]},
                   {e.daylight[0], e.daylight[1], e.daylight[2], 0},
                   {e.sky_origin[0], e.sky_origin[1], e.sky_origin[2], e.sky_origin[3]},
                   {e.sky_size[0], e.sky_size[1], e.sky_size[2], e.sky_size[3]},
                   {e.region_rect[0], e.region_rect[1], e.region_rect[2], e.region_rect[3]},
                   {e.region_info[0], e.region_info[1], e.region_info[2], e.region_info[3]}};
}

void draw_depth(gpu::Pass& pass, const std::vector<DrawEntry>& entries, gpu::ProgramHandle program,
                bool (*keep)(const DrawEntry&)) {
  for (const DrawEntry& e : entries) {
    if (e.primitive != gpu::Primitive::Triangles || (keep != nullptr && !keep(e))) continue;
    DrawBlock block = draw_block(e);
    gpu::DrawItem d = e.item;
    d.uniforms = bytes_of(block);
    pass.draw({.program = program, .cull = gpu::Cull::None, .color_write = false, .depth_bias_constant = e.material->depth_bias},
              d);
  }
}

void RenderWorld::add_model_steps() {
  stages_.add(Stage::Shadows, "model::shadows", [this](FrameContext& ctx) {
    shadows_drawn_ = false;
    if (!shadow_target_ || ctx.main.target.unlit) return;
    for (std::size_t c = 0; c < shadow_layers_; ++c) {
      PassBlock slice = ctx.pass;
      slice.cascade[1] = static_cast<std::int32_t>(c);
      auto p = ctx.frame.pass(shadow_target_, gpu::PassDesc{.clear_colour = false, .uniforms = bytes_of(slice),
                                                            .layer = static_cast<std::uint32_t>(c)});
      DrawBatch batch;
      for (const DrawEntry& e : ctx.slice_casters[c]) {
        const bool cut = e.section_plane != std::array<float, 4>{0, 0, 0, 1};
        const bool masked = e.material->alpha == AlphaMode::Mask || e.material->alpha == AlphaMode::Coverage;
        gpu::ProgramHandle shadow_program =
            pipeline(cut ? (masked ? "shadow@cm" : "shadow@c") : (masked ? "shadow@m" : "shadow"));
        if (!shadow_program) continue;
        gpu::PipelineState state{.program = shadow_program, .cull = gpu::Cull::None, .color_write = false,
                                 .depth_bias_slope = -2.0f, .depth_bias_constant = -2.0f};
        DrawBlock block = draw_block(e);
        gpu::DrawItem item = e.item;
        item.uniforms = bytes_of(block);
        batch.add(state, item, e.batched);
      }
      batch.draw(p, draw_together);
    }
    shadows_drawn_ = true;
  });
  stages_.add(Stage::Opaque, "model::opaque", [this](FrameContext& ctx) {
    // The depth of the opaque surfaces first, with a program that only cuts
    // and masks: the lit draws that follow test equal-or-nearer against it
    // and write none, so a device that shades before it tests (or tests in
    // the order things are drawn) lights each visible point once.
    // Only where lighting a point costs more than drawing the surfaces a
    // second time: on a device that shades vertices and sets up triangles
    // on the thread that draws, the depth pass costs that whole part again,
    // and the surfaces already come nearest first.
    const PassBlock& p = ctx.pass;
    const bool heavy = (p.sun_colour[3] >= 0.5f && p.cascade[0] > 0) || p.light_mode[0] > 0.5f || p.aerial[0] > 0 ||
                       p.light_mode[3] > 0.5f;
    std::vector<bool> first(ctx.opaque.size(), false);
    DrawBatch batch;
    if (depth_prepass && heavy) {
      for (std::size_t i = 0; i < ctx.opaque.size(); ++i) {
        const DrawEntry& e = ctx.opaque[i];
        if (!in_depth_prepass(e)) continue;
        const bool cut = e.section_plane != std::array<float, 4>{0, 0, 0, 1};
        const bool masked = e.material->alpha == AlphaMode::Mask;
        gpu::ProgramHandle program = pipeline_now(cut ? (masked ? "model_depth@cm" : "model_depth@c")
                                                      : (masked ? "model_depth@m" : "model_depth"));
        if (!program) continue;
        DrawBlock block = draw_block(e);
        gpu::DrawItem item = e.item;
        item.uniforms = bytes_of(block);
        batch.add({.program = program, .cull = cull_of(e), .color_write = false, .depth_bias_constant = e.material->depth_bias},
                  item, e.batched);
        first[i] = true;
      }
      ctx.main_pass->mark("model::opaque depth");
      batch.draw(*ctx.main_pass, draw_together);
    }
    for (std::size_t i = 0; i < ctx.opaque.size(); ++i) {
      const DrawEntry& e = ctx.opaque[i];
      // Lines are not in the shade pass: too thin for its single sample.
      const bool shaded = ctx.sun_shade && !e.zone_fill && e.primitive == gpu::Primitive::Triangles;
      gpu::ProgramHandle program = model_program(ctx.pass, e, shaded ? ModelUse::FromSunShade : ModelUse::Opaque);
      if (!program) continue;  // failed to build: reported as the frame's failure
      DrawBlock block = draw_block(e);
      gpu::DrawItem item = e.item;
      item.uniforms = bytes_of(block);
      if (shaded) {
        item.textures[kSunShadeUnit] = ctx.sun_shade;
        item.textures[kSunShadeLitUnit] = ctx.sun_shade_lit;
      }
      if (ctx.occlusion) item.textures[kOcclusionUnit] = ctx.occlusion;
      if (ctx.aerial) item.textures[kAerialUnit] = ctx.aerial;
      // Lines lie on the faces they outline: equal depth shows them.
      const bool on_depth = first[i] || e.primitive == gpu::Primitive::Lines;
      batch.add({.program = program, .primitive = e.primitive, .cull = cull_of(e),
                 .depth = on_depth ? gpu::Depth::GreaterEqual : gpu::Depth::Greater, .depth_write = !first[i],
                 .depth_bias_constant = e.material->depth_bias, .alpha_to_coverage = e.material->alpha == AlphaMode::Coverage},
                item, e.batched);
    }
    ctx.main_pass->mark("model::opaque lit");
    batch.draw(*ctx.main_pass, draw_together);
  });
  stages_.add(Stage::Transparent, "model::blended", [this](FrameContext& ctx) {
    for (const DrawEntry& e : ctx.blended) {
      if (e.glazing && ctx.draw_glass && ctx.draw_glass(e)) continue;
      gpu::ProgramHandle program = model_program(ctx.pass, e, ModelUse::Blended);
      if (!program) continue;  // failed to build: reported as the frame's failure
      DrawBlock block = draw_block(e);
      gpu::DrawItem item = e.item;
      item.uniforms = bytes_of(block);
      if (ctx.occlusion) item.textures[kOcclusionUnit] = ctx.occlusion;
      if (ctx.aerial) item.textures[kAerialUnit] = ctx.aerial;
      ctx.main_pass->draw({.program = program, .primitive = e.primitive, .cull = cull_of(e), .blend = gpu::Blend::Alpha,
                           .depth_write = false, .depth_bias_constant = e.material->depth_bias},
                          item);
    }
  });
  stages_.add(Stage::Present, "model::present", [this](FrameContext& ctx) {
    if (!device_.screen()) return;
    // The window starts from the background; the interface painted over it
    // shows the model picture in its 3D view. Copying the picture to the
    // window as well would be drawn over, and costs a scaled copy each frame
    // (on a software device the first one, in the frame that first shows a
    // model, takes as long as drawing the model).
    auto bg = ctx.main.target.background;
    auto p = ctx.frame.pass(device_.screen(), gpu::PassDesc{.clear_color = {model::srgb_to_linear(bg[0]), model::srgb_to_linear(bg[1]),
                                                                           model::srgb_to_linear(bg[2]), 1}});
  });
}

bool RenderWorld::draw_model(gpu::Frame& frame, model::MainState& main, const ModelBridge& bridge, ModelReport& report) {
  const model::ModelTarget& t = main.target;
  FrameContext ctx{frame, main, bridge, report, target_};
  if (target_quality_) {
    ctx.width = target_quality_->width;
    ctx.height = target_quality_->height;
  }
  // While a model being opened is still uploading, a frame carries only the
  // upload: nothing of the model is shown before all of it is ready, and
  // drawing the part uploaded so far (with its shadow maps) would pace the
  // upload by full frames the user never sees.
  const bool opening_upload = bridge.presentation.opening && !main.upload.complete();
  if (target_ && t.active && !opening_upload && gather(ctx)) {
    // A frame that would draw the picture the target already holds is not
    // drawn again: nothing it shows has changed (see picture_key.hpp).
    const std::uint64_t key = picture_key(ctx);
    const bool unchanged = drew_model_ && drawn_key_ == key && t.ready->load() && !assets_changed_ &&
                           !report.redraw_after && !report.animate_after && !device_failure_;
    drawn_key_ = key;
    if (unchanged) {
      stages_.run(Stage::Present, ctx);
      return false;
    }
    drew_model_ = false;
    if (!upload_instances(ctx)) {
      stages_.run(Stage::Present, ctx);
      return false;
    }
    ++stats_.model_frames;
    stages_.run(Stage::Shadows, ctx);
    stages_.run(Stage::CutCount, ctx);
    stages_.run(Stage::Mirror, ctx);
    stages_.run(Stage::Prepass, ctx);
    // Each draw asks for the program of its own features; one that does not
    // build is the frame's failure.
    // The backdrop's clear colour, linear (scene-referred under enhanced shading).
    gpu::PassDesc desc{.clear_color = main.environment.lighting.clear, .uniforms = bytes_of(ctx.pass)};
    ctx.main_pass.emplace(frame.pass(target_, desc));
    stages_.run_marked(Stage::Opaque, ctx, *ctx.main_pass);
    stages_.run_marked(Stage::Transparent, ctx, *ctx.main_pass);
    ctx.main_pass.reset();
    drew_model_ = true;
    stages_.run(Stage::Post, ctx);
    shown_ = post_->picture(target_);
    present_post(frame, ctx);
  } else {
    drew_model_ = false;
  }
  if (!target_) shown_ = {};
  stages_.run(Stage::Present, ctx);
  return drew_model_;
}

void RenderWorld::present_post(gpu::Frame& frame, const FrameContext& ctx) {
  if (!shown_ || shown_ == target_) {
    // No post picture: the interface draws the model target again; the copy
    // goes once the frame that may still paint it is over.
    if (presented_) replaced_targets_.push_back(presented_);
    presented_ = {};
    return;
  }
  if (!presented_) {
    auto made = device_.create_target({ctx.width, ctx.height, 1, true, false, "model presented"});
    if (!made) return;
    presented_ = *made;
  }
  frame.blit(shown_, presented_);
}

void RenderWorld::mark_ready(model::MainState& main) {
  model::ModelTarget& t = main.target;
  if (!t.armed->load() || !target_ || target_quality_ != t.quality) return;
  if (pipelines_waiting()) return;
  // The model pass ran with compiled pipelines. An empty pass counts: a model
  // with nothing visible (empty or fully hidden) must still finish loading.
  if (!drew_model_) return;
  t.ready->store(true);
  if (t.receipt && t.receipt->observed.load() == 0 && !clock_.pipeline_error()) {
    for (ImageId id : t.receipt->images)
      if (!images_.contains(id)) return;
    std::uint64_t expected = 0;
    if (t.receipt->observed.compare_exchange_strong(expected, clock_.next_marker())) clock_.raise_retirement(clock_.next_marker());
  }
}

void RenderWorld::complete_submission(std::uint64_t device_marker) {
  std::uint64_t marker = clock_.submit();
  std::uint64_t t = clock_.transition();
  bool r = clock_.pipelines_ready();
  bool traced = false;
  if (t == 0) {
    traced_transition_ = 0;
    traced_ready_ = r;
  } else if (t != traced_transition_) {
    traced_transition_ = t;
    traced_ready_ = r;
    traced = true;
  } else if (r != traced_ready_) {
    traced_ready_ = r;
    traced = true;
  }
  if (traced)
    log_event(LogLevel::Debug, "Model transition: GPU work submitted",
              {{"transition", std::to_string(t)}, {"marker", std::to_string(marker)}, {"pipelines_ready", r ? "true" : "false"}});
  (*submit_times_)[device_marker] = std::chrono::steady_clock::now();
  device_.on_completed(device_marker, [clock = clock_, wake = wake_, marker, traced, t, r, times = submit_times_,
                                       device_marker, stats = &stats_] {
    if (traced)
      log_event(LogLevel::Debug, "Model transition: GPU work completed",
                {{"transition", std::to_string(t)}, {"marker", std::to_string(marker)}, {"pipelines_ready", r ? "true" : "false"}});
    if (auto it = times->find(device_marker); it != times->end()) {
      stats->gpu_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - it->second).count();
      times->erase(times->begin(), std::next(it));
    }
    if (clock.complete(marker) && wake) wake();
  });
  device_.poll();
}

void RenderWorld::frame(model::MainState& main, const ModelBridge& bridge, ModelReport& report) {
  auto start = std::chrono::steady_clock::now();
  if (device_.lost()) {
    // No recovery: the graphics failure stays the frame's error.
    report.error = "Graphics device was lost; restart Kestrin to draw the model again";
    main.target.ready->store(false);
    return;
  }
  prepare_assets(main);
  // Uploads are synchronous: a prepared drawing is resident once its image is.
  if (main.drawing.prepared) main.drawing.resident = images_.contains(main.drawing.prepared->image);
  main.mesh_memory.reconcile(*this, clock_);
  compile_pipelines();
  if (std::uint64_t t = clock_.transition(); t != last_transition_) {
    last_transition_ = t;
    log_event(LogLevel::Debug, "Model transition: encoding GPU work",
              {{"transition", std::to_string(t)}, {"previous_pipelines_ready", clock_.pipelines_ready() ? "true" : "false"}});
  }
  if (auto failure = ensure_targets(main.target)) device_failure_ = failure;
  if (auto failure = sky_->prepare(main); failure && !device_failure_) device_failure_ = failure;
  auto frame = device_.begin_frame();
  const bool kept = !draw_model(frame, main, bridge, report) && drew_model_;
  assets_changed_ = false;
  // Pipeline status, then receipts and readiness for the frame just encoded.
  std::optional<std::string> error;
  for (const auto& [name, p] : pipelines_)
    if (p.state == PipelineState::Failed) {
      error = p.error;
      break;
    }
  bool waiting = pipelines_waiting();
  clock_.pipeline_status(!waiting, error);
  // A refusal of the device or a shader that does not build is the frame's
  // graphics failure; the opening that waits for this model fails with it.
  if (!device_failure_ && error) device_failure_ = "Model shader could not be built: " + *error;
  if (device_failure_) report.error = device_failure_;
  if (waiting || pipelines_waiting_before_) wake_ ? wake_() : void();
  pipelines_waiting_before_ = waiting;
  acknowledge(main.receipts, *this, clock_);
  mark_ready(main);
  std::uint64_t device_marker = frame.submit();
  // A frame that kept the picture it had keeps that picture's figures.
  if (!kept) {
    stats_.draws = device_.counters().draws;
    stats_.triangles = device_.counters().triangles;
  }
  complete_submission(device_marker);
  stats_.shadow_maps = shadow_layers_;
  stats_.shadow_size = shadow_size_;
  make_shadow_maps(main.target);
  stats_.cpu_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::optional<gpu::Image> RenderWorld::capture_screen() {
  if (!shown_ || !device_.screen()) return std::nullopt;
  auto frame = device_.begin_frame();
  frame.blit(shown_, device_.screen());
  auto ticket = frame.read(device_.screen());
  std::uint64_t marker = frame.submit();
  if (!ticket) return std::nullopt;
  device_.wait(marker);
  return device_.take_readback(*ticket);
}

std::optional<gpu::Image> RenderWorld::capture() {
  gpu::TargetHandle shown = shown_ ? shown_ : target_;
  if (!shown) return std::nullopt;
  auto frame = device_.begin_frame();
  auto ticket = frame.read(shown);
  std::uint64_t marker = frame.submit();
  if (!ticket) return std::nullopt;
  device_.wait(marker);
  return device_.take_readback(*ticket);
}

}  // namespace vornet::render
