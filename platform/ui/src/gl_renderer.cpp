// The interface drawn through the GPU device: one program, premultiplied
// blending in the encoded (sRGB) space, a scissor per draw. Draws sample
// without sRGB decoding so that registered sRGB textures (sheet tiles, the 3D
// view) blend like our own. A frame's meshes go up in one vertex and one index
// buffer, each draw naming its part of them.
//
// Every texture of our own goes up as four 8-bit channels (coverage
// repeated in each, so one plain texture-times-colour shader draws text and
// images alike), and as sRGB storage where samplers can skip decoding: a
// software rasterizer builds a shader variant for each texture format it
// meets, and this way the font atlas, images and sheet tiles share them.
// Such a rasterizer also tells textures whose sides are powers of two from
// the others: a texture of our own with such a side is stored one texel
// wider (or taller), the last column (row) repeated, and drawn through a
// scale of its coordinates, so that every texture of the interface needs the
// same shader variant and the first frame that shows one compiles nothing.
#include <gui/renderer.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vornet-gpu/device.hpp"

namespace gui {

namespace gpu = vornet::gpu;

struct GlRenderer::Impl {
  std::unique_ptr<gpu::Device> owned;  // made here (offscreen on EGL surfaceless); first, so it goes last
  gpu::Device* device = nullptr;
  bool window = false;  // draws over the device's screen
  gpu::TargetHandle target;  // the offscreen image
  std::uint32_t target_w = 0, target_h = 0;
  gpu::ProgramHandle program;
  gpu::TextureFormat rgba_format = gpu::TextureFormat::Rgba8;  // sRGB storage where samplers skip decoding
  std::uint32_t max_side = 0;
  gpu::BufferHandle vertices, indices;
  std::uint64_t vertex_capacity = 0, index_capacity = 0;
  // The stored size (pw, ph) exceeds the texture's (w, h) by the repeated edge.
  struct Tex {
    gpu::TextureHandle handle;
    std::uint32_t w = 0, h = 0, pw = 0, ph = 0;
  };
  std::map<TextureId, Tex> textures;
  // One frame's meshes, and the draw of each, kept between frames for their storage.
  struct Draw {
    gpu::TextureHandle texture;
    bool linear = true;
    gpu::Scissor scissor;
    std::uint32_t first = 0, count = 0;
  };
  std::vector<Vertex> frame_vertices;
  std::vector<std::uint32_t> frame_indices;
  std::vector<Draw> draws;

  ~Impl() {
    if (device == nullptr) return;
    for (auto& [id, t] : textures)
      if (t.handle) device->destroy(t.handle);
    if (vertices) device->destroy(vertices);
    if (indices) device->destroy(indices);
    if (program) device->destroy(program);
    if (target) device->destroy(target);
  }
};

namespace {

constexpr const char* kVertex = R"(#version 450 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
layout(std140, binding = 1) uniform Screen { vec2 u_screen; };
out vec2 v_uv;
out vec4 v_color;
void main() {
  gl_Position = vec4(2.0 * a_pos.x / u_screen.x - 1.0, 1.0 - 2.0 * a_pos.y / u_screen.y, 0.0, 1.0);
  v_uv = a_uv;
  v_color = a_color;
})";

constexpr const char* kFragment = R"(#version 450 core
in vec2 v_uv;
in vec4 v_color;
layout(binding = 0) uniform sampler2D u_tex;
out vec4 f_color;
void main() {
  f_color = v_color * texture(u_tex, v_uv);
})";

// The stored side for a texture side: one more for a power of two (while the
// GPU allows it).
std::uint32_t stored_side(std::uint32_t side, std::uint32_t max_side) {
  const bool power_of_two = side != 0 && (side & (side - 1)) == 0;
  return power_of_two && side < max_side ? side + 1 : side;
}

// `rgba` (w x h) with the last column repeated up to pw and the last row up to ph.
std::vector<std::uint8_t> with_repeated_edges(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h,
                                              std::uint32_t pw, std::uint32_t ph) {
  std::vector<std::uint8_t> out(std::size_t(pw) * ph * 4);
  for (std::uint32_t y = 0; y < ph; ++y) {
    const std::uint8_t* row = rgba + std::size_t(std::min(y, h - 1)) * w * 4;
    std::uint8_t* to = out.data() + std::size_t(y) * pw * 4;
    std::copy_n(row, std::size_t(w) * 4, to);
    for (std::uint32_t x = w; x < pw; ++x) std::copy_n(row + std::size_t(w - 1) * 4, 4, to + std::size_t(x) * 4);
  }
  return out;
}

// Coverage bytes as four equal channels.
std::vector<std::uint8_t> widen_coverage(std::span<const std::uint8_t> coverage) {
  std::vector<std::uint8_t> out(coverage.size() * 4);
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    const std::uint32_t texel = std::uint32_t(coverage[i]) * 0x01010101u;
    std::memcpy(out.data() + i * 4, &texel, 4);
  }
  return out;
}

std::span<const std::byte> bytes_of(std::span<const std::uint8_t> pixels) { return std::as_bytes(pixels); }

// A buffer holding at least `size` bytes: the one given when it does, else a
// new one of twice the size asked (the old one goes).
gpu::BufferHandle buffer_for(gpu::Device& device, gpu::BufferHandle buffer, std::uint64_t& capacity, std::uint64_t size,
                             gpu::BufferUsage usage) {
  if (buffer && capacity >= size) return buffer;
  if (buffer) device.destroy(buffer);
  capacity = 0;
  auto made = device.create_buffer({usage, std::max<std::uint64_t>(size * 2, 4096), "interface"}, {});
  if (!made) return {};
  capacity = std::max<std::uint64_t>(size * 2, 4096);
  return *made;
}

std::expected<void, std::string> make_target(GlRenderer::Impl& m, std::uint32_t width, std::uint32_t height) {
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (m.target && m.target_w == width && m.target_h == height) return {};
  if (m.target) m.device->destroy(m.target);
  m.target = {};
  gpu::TargetDesc desc{.width = width, .height = height, .depth = false, .label = "interface",
                       .color_format = gpu::TextureFormat::Rgba8};
  auto made = m.device->create_target(desc);
  if (!made) return std::unexpected(made.error().display());
  m.target = *made;
  m.target_w = width;
  m.target_h = height;
  return {};
}

std::expected<std::unique_ptr<GlRenderer>, std::string> finish(std::unique_ptr<GlRenderer> r, GlRenderer::Impl& m) {
  auto program = m.device->create_program({kVertex, kFragment, "interface"});
  if (!program) return std::unexpected(program.error().display());
  m.program = *program;
  m.max_side = m.device->caps().max_texture_2d;
  m.rgba_format = m.device->caps().srgb_skip_decode ? gpu::TextureFormat::Rgba8Srgb : gpu::TextureFormat::Rgba8;
  return r;
}

}  // namespace

std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create_on(gpu::Device& device, std::uint32_t width,
                                                                               std::uint32_t height, bool window) {
  if (window && !device.screen()) return std::unexpected("The GPU device has no screen to draw on");
  std::unique_ptr<GlRenderer> r(new GlRenderer());
  r->impl_ = std::make_unique<Impl>();
  r->width_ = width;
  r->height_ = height;
  Impl& m = *r->impl_;
  m.device = &device;
  m.window = window;
  if (!window)
    if (auto t = make_target(m, width, height); !t) return std::unexpected(t.error());
  return finish(std::move(r), m);
}

std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create(std::uint32_t width, std::uint32_t height) {
  auto device = gpu::create_headless_device();
  if (!device) return std::unexpected(device.error().display());
  std::unique_ptr<GlRenderer> r(new GlRenderer());
  r->impl_ = std::make_unique<Impl>();
  r->width_ = width;
  r->height_ = height;
  Impl& m = *r->impl_;
  m.owned = std::move(*device);
  m.device = m.owned.get();
  if (auto t = make_target(m, width, height); !t) return std::unexpected(t.error());
  return finish(std::move(r), m);
}

void GlRenderer::resize(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  if (impl_->window) impl_->device->set_screen_size(width, height);
  else (void)make_target(*impl_, width, height);
}

GlRenderer::~GlRenderer() = default;

void GlRenderer::set_textures(std::span<const TextureDelta> deltas) {
  Impl& m = *impl_;
  gpu::Device& device = *m.device;
  for (const auto& d : deltas) {
    // A whole texture without pixels is allocated only; partial updates fill it.
    const bool allocate_only = !d.partial && d.pixels.empty();
    std::vector<std::uint8_t> widened;
    if (d.format == TextureFormat::Alpha8 && !allocate_only) widened = widen_coverage(d.pixels);
    const std::span<const std::uint8_t> pixels = allocate_only ? std::span<const std::uint8_t>()
                                                 : d.format == TextureFormat::Alpha8 ? std::span<const std::uint8_t>(widened)
                                                                                      : std::span<const std::uint8_t>(d.pixels);
    // Pixels that do not cover the texture or the rectangle they name are
    // refused whole, by the device, rather than read past their end.
    const bool covers = pixels.size() == std::size_t(d.width) * d.height * 4;
    auto& t = m.textures[d.id];
    if (!d.partial || !t.handle) {
      if (t.handle) device.destroy(t.handle);
      t = {};
      t.w = d.width;
      t.h = d.height;
      t.pw = d.width == 0 || d.height == 0 ? d.width : stored_side(d.width, m.max_side);
      t.ph = d.width == 0 || d.height == 0 ? d.height : stored_side(d.height, m.max_side);
      if (t.pw == 0 || t.ph == 0 || (!pixels.empty() && !covers)) continue;
      std::vector<std::uint8_t> stored;
      if (!pixels.empty() && (t.pw != t.w || t.ph != t.h)) stored = with_repeated_edges(pixels.data(), t.w, t.h, t.pw, t.ph);
      gpu::TextureDesc desc{.width = t.pw, .height = t.ph, .format = m.rgba_format, .repeat = false, .label = "interface"};
      auto made = device.create_texture(desc, bytes_of(stored.empty() ? pixels : std::span<const std::uint8_t>(stored)));
      if (made) t.handle = *made;
      continue;
    }
    if (!covers || d.width == 0 || d.height == 0) continue;
    (void)device.update_region(t.handle, d.x, d.y, d.width, d.height, bytes_of(pixels));
    // A change along the last column or row reaches the repeated edge too.
    if (t.pw != t.w || t.ph != t.h) {
      const bool right = d.x + d.width == t.w && t.pw > t.w, bottom = d.y + d.height == t.h && t.ph > t.h;
      const std::uint32_t ew = d.width + (right ? t.pw - t.w : 0), eh = d.height + (bottom ? t.ph - t.h : 0);
      if (right || bottom) {
        const auto edged = with_repeated_edges(pixels.data(), d.width, d.height, ew, eh);
        (void)device.update_region(t.handle, d.x, d.y, ew, eh, bytes_of(edged));
      }
    }
  }
}

void GlRenderer::paint(std::span<const ClippedPrimitive> primitives, Vec2) {
  Impl& m = *impl_;
  gpu::Device& device = *m.device;
  m.frame_vertices.clear();
  m.frame_indices.clear();
  m.draws.clear();
  for (const auto& p : primitives) {
    gpu::TextureHandle texture;
    TextureFilter filter = TextureFilter::Linear;
    Vec2 scale{1, 1};
    if (auto it = m.textures.find(p.mesh.texture); it != m.textures.end()) {
      texture = it->second.handle;
      if (it->second.pw > 0 && it->second.ph > 0)
        scale = {float(it->second.w) / float(it->second.pw), float(it->second.h) / float(it->second.ph)};
      if (registry_ && p.mesh.texture >= TextureRegistry::kFirstId)
        filter = registry_->filter(p.mesh.texture).value_or(TextureFilter::Linear);
    } else if (registry_) {
      if (auto native = registry_->native(p.mesh.texture)) {
        // A texture another part of the program made can be replaced or
        // destroyed between its registration and this frame: such an entry
        // is skipped until registered again.
        texture = device.texture_of_native(native->gl_name);
        filter = native->filter;
      }
    }
    if (!texture || p.mesh.indices.empty()) continue;
    Rect c = p.clip.intersect({{0, 0}, {float(width_), float(height_)}});
    if (!c.is_positive()) continue;
    const auto base = std::uint32_t(m.frame_vertices.size());
    for (const Vertex& v : p.mesh.vertices)
      m.frame_vertices.push_back({v.pos, {v.uv.x * scale.x, v.uv.y * scale.y}, v.color});
    const auto first = std::uint32_t(m.frame_indices.size());
    for (std::uint32_t i : p.mesh.indices) m.frame_indices.push_back(base + i);
    const gpu::Scissor scissor{std::int32_t(c.min.x), std::int32_t(float(height_) - c.max.y), std::int32_t(c.width()),
                               std::int32_t(c.height())};
    m.draws.push_back({texture, filter != TextureFilter::Nearest, scissor, first, std::uint32_t(p.mesh.indices.size())});
  }

  const std::uint64_t vertex_bytes = m.frame_vertices.size() * sizeof(Vertex), index_bytes = m.frame_indices.size() * 4;
  if (!m.draws.empty()) {
    m.vertices = buffer_for(device, m.vertices, m.vertex_capacity, vertex_bytes, gpu::BufferUsage::Vertex);
    m.indices = buffer_for(device, m.indices, m.index_capacity, index_bytes, gpu::BufferUsage::Index);
    if (!m.vertices || !m.indices ||
        !device.update_buffer(m.vertices, 0, std::as_bytes(std::span(m.frame_vertices))) ||
        !device.update_buffer(m.indices, 0, std::as_bytes(std::span(m.frame_indices))))
      m.draws.clear();
  }

  const std::array<float, 2> screen{float(width_), float(height_)};
  gpu::PassDesc pass_desc;
  pass_desc.clear_colour = clear_first_;
  pass_desc.clear_color = {clear_.r / 255.0f, clear_.g / 255.0f, clear_.b / 255.0f, clear_.a / 255.0f};
  pass_desc.clear_depth_buffer = false;
  pass_desc.uniforms = {reinterpret_cast<const char*>(screen.data()), sizeof screen};
  pass_desc.encode_srgb = false;
  gpu::PipelineState state{.program = m.program, .cull = gpu::Cull::None, .blend = gpu::Blend::Premultiplied,
                           .depth = gpu::Depth::Off, .depth_write = false};
  gpu::DrawItem item;
  item.vertices = m.vertices;
  item.layout.stride = sizeof(Vertex);
  item.layout.count = 3;
  item.layout.attributes[0] = {0, gpu::VertexFormat::Float2, std::uint32_t(offsetof(Vertex, pos))};
  item.layout.attributes[1] = {1, gpu::VertexFormat::Float2, std::uint32_t(offsetof(Vertex, uv))};
  item.layout.attributes[2] = {2, gpu::VertexFormat::Unorm8x4, std::uint32_t(offsetof(Vertex, color))};
  item.indices = m.indices;
  item.index_type = gpu::IndexType::U32;
  auto draw_all = [&](gpu::Pass& pass) {
    for (const Impl::Draw& d : m.draws) {
      item.textures[0] = d.texture;
      item.index_offset = std::uint64_t(d.first) * 4;
      item.count = d.count;
      item.scissor = d.scissor;
      item.sampling = gpu::Sampling{.linear = d.linear, .decode_srgb = false};
      pass.draw(state, item);
    }
  };
  if (m.owned) {
    // The renderer's own device: a frame of its own, finished before the
    // picture is read.
    auto frame = device.begin_frame();
    {
      auto pass = frame.pass(m.target, pass_desc);
      draw_all(pass);
    }
    device.wait(frame.submit());
    return;
  }
  auto pass = device.pass_outside_frame(m.window ? device.screen() : m.target, pass_desc);
  draw_all(pass);
}

void GlRenderer::free_textures(std::span<const TextureId> ids) {
  for (auto id : ids) {
    auto it = impl_->textures.find(id);
    if (it == impl_->textures.end()) continue;
    if (it->second.handle) impl_->device->destroy(it->second.handle);
    impl_->textures.erase(it);
  }
}

std::vector<std::uint8_t> GlRenderer::read_pixels() const {
  const Impl& m = *impl_;
  std::vector<std::uint8_t> out(std::size_t(width_) * height_ * 4);
  if (m.window) {
    if (auto image = gpu::read_back_buffer(width_, height_); image && image->rgba.size() == out.size()) return image->rgba;
    return out;
  }
  auto stored = m.device->read_texture(m.device->target_texture(m.target), 0);
  if (!stored || stored->size() != out.size()) return out;
  // The device's rows run bottom-up.
  const std::size_t row = std::size_t(width_) * 4;
  for (std::uint32_t y = 0; y < height_; ++y)
    std::memcpy(&out[std::size_t(y) * row], stored->data() + std::size_t(height_ - 1 - y) * row, row);
  return out;
}

}  // namespace gui
