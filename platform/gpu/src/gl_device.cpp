// The OpenGL 4.5 core device (direct state access). Every GL name lives here.
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "egl_context.hpp"
#include "slots.hpp"
#include "validate.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-gpu/native.hpp"

namespace vornet::gpu {
namespace {

struct GlBuffer { GLuint name; std::uint64_t size; };
struct GlTexture { GLuint name; std::uint64_t bytes; bool owned_by_target; };
struct GlProgram { GLuint name; };
struct GlTarget {
  TargetDesc desc;
  GLuint fbo = 0;          // drawn into (multisampled when samples > 1)
  GLuint resolve_fbo = 0;  // single-sampled copy, 0 when fbo is single-sampled
  GLuint color_rb = 0, depth_rb = 0;
  TextureHandle texture;   // resolved colour, or depth for a depth-only target
  bool screen = false;
};
struct GlReadback { std::uint64_t marker; GLuint pbo; std::uint32_t width, height; };

GLenum internal_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8: return GL_RGBA8;
    case TextureFormat::Rgba8Srgb: return GL_SRGB8_ALPHA8;
    case TextureFormat::R8: return GL_R8;
    case TextureFormat::Depth32F: return GL_DEPTH_COMPONENT32F;
    case TextureFormat::Bc1Srgb: return GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT;
    case TextureFormat::Bc3Srgb: return GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT;
    case TextureFormat::Bc7Srgb: return GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM;
    case TextureFormat::Etc2Rgb8Srgb: return GL_COMPRESSED_SRGB8_ETC2;
    case TextureFormat::Etc2Rgba8Srgb: return GL_COMPRESSED_SRGB8_ALPHA8_ETC2_EAC;
    case TextureFormat::Astc4x4Srgb: return GL_COMPRESSED_SRGB8_ALPHA8_ASTC_4x4_KHR;
  }
  return GL_RGBA8;
}

GLenum depth_func(Depth depth) {
  switch (depth) {
    case Depth::Greater: return GL_GREATER;
    case Depth::GreaterEqual: return GL_GEQUAL;
    case Depth::Less: return GL_LESS;
    case Depth::LessEqual: return GL_LEQUAL;
    case Depth::Always:
    case Depth::Off: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

std::unexpected<GpuError> fail(ErrorKind kind, std::string text) { return std::unexpected(GpuError(kind, std::move(text))); }

void GLAPIENTRY debug_callback(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                               const void* user);

class GlDevice final : public Device {
 public:
  GlDevice(std::unique_ptr<detail::EglContext> egl, std::function<void()> swap)
      : egl_(std::move(egl)), swap_(std::move(swap)) {}

  Status init(std::uint32_t width, std::uint32_t height) {
    if (epoxy_gl_version() < 45) return fail(ErrorKind::Unsupported, "OpenGL 4.5 core is required");
    auto text = [](GLenum name) {
      const GLubyte* s = glGetString(name);
      return s != nullptr ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    caps_.renderer = text(GL_RENDERER);
    caps_.vendor = text(GL_VENDOR);
    caps_.version = text(GL_VERSION);
    GLint value = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    caps_.max_texture_2d = static_cast<std::uint32_t>(std::max(value, 1));
    glGetIntegerv(GL_MAX_SAMPLES, &value);
    caps_.max_samples = static_cast<std::uint32_t>(std::max(value, 1));
    // The compressed-format list omits BPTC and ASTC on Mesa: ask by extension.
    caps_.bc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc") &&
               (epoxy_has_gl_extension("GL_ARB_texture_compression_bptc") || epoxy_gl_version() >= 42);
    caps_.etc2 = epoxy_has_gl_extension("GL_ARB_ES3_compatibility") || epoxy_gl_version() >= 43;
    caps_.astc = epoxy_has_gl_extension("GL_KHR_texture_compression_astc_ldr");
    caps_.unified_memory = caps_.renderer.find("llvmpipe") != std::string::npos ||
                           caps_.renderer.find("softpipe") != std::string::npos;
    if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
      glGetIntegerv(0x9048 /* GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX */, &value);
      caps_.device_memory = static_cast<std::uint64_t>(value) * 1024;
    }
    robust_ = epoxy_has_gl_extension("GL_KHR_robustness") || epoxy_gl_version() >= 45;
    glEnable(GL_DEBUG_OUTPUT);
    glDebugMessageCallback(debug_callback, this);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &value);
    ubo_align_ = static_cast<std::uint64_t>(std::max(value, 16));
    glCreateVertexArrays(1, &vao_);
    glCreateBuffers(1, &ubo_);
    glNamedBufferStorage(ubo_, kUboRing, nullptr, GL_DYNAMIC_STORAGE_BIT);
    if (swap_) {  // a window's framebuffer; a surfaceless context has none
      GlTarget screen;
      screen.desc = {width, height, 1, true, true, "screen"};
      screen.screen = true;
      screen_ = targets_.insert<TargetHandle>(screen);
    }
    return {};
  }

  ~GlDevice() override {
    // Owned objects go with the context; names are freed while it is current.
    targets_.for_each([](GlTarget& t) { free_target(t); });
    buffers_.for_each([](GlBuffer& b) { glDeleteBuffers(1, &b.name); });
    textures_.for_each([](GlTexture& t) { glDeleteTextures(1, &t.name); });
    programs_.for_each([](GlProgram& p) { glDeleteProgram(p.name); });
    readbacks_.for_each([](GlReadback& r) { glDeleteBuffers(1, &r.pbo); });
    for (auto& [marker, sync] : fences_) glDeleteSync(sync);
    glDeleteVertexArrays(1, &vao_);
    glDeleteBuffers(1, &ubo_);
    glFinish();
  }

  const Caps& caps() const override { return caps_; }
  std::uint32_t native_name(TextureHandle texture) {
    const GlTexture* t = lost_ ? nullptr : textures_.find(texture);
    return t != nullptr ? t->name : 0;
  }
  Counters counters() const override {
    Counters c = counters_;
    c.live_buffers = buffers_live();
    return c;
  }

  void on_debug(GLenum source, GLenum type, const char* message) {
    // Compiler messages come back as values from create_program.
    if (type == GL_DEBUG_TYPE_ERROR && source != GL_DEBUG_SOURCE_SHADER_COMPILER) report_error(fmt::format("OpenGL error: {}", message));
  }

  Result<BufferHandle> create_buffer(const BufferDesc& desc, std::span<const std::byte> data) override {
    if (lost_) return lost_error();
    if (auto s = detail::check_buffer(desc, data); !s) return std::unexpected(s.error());
    GLuint name = 0;
    glCreateBuffers(1, &name);
    glGetError();
    glNamedBufferStorage(name, static_cast<GLsizeiptr>(desc.size), data.empty() ? nullptr : data.data(),
                         GL_DYNAMIC_STORAGE_BIT);
    if (GLenum e = glGetError(); e != GL_NO_ERROR) {
      glDeleteBuffers(1, &name);
      return fail(e == GL_OUT_OF_MEMORY ? ErrorKind::OutOfMemory : ErrorKind::Driver,
                  fmt::format("Buffer of {} bytes could not be created (GL error 0x{:x})", desc.size, e));
    }
    if (!desc.label.empty()) glObjectLabel(GL_BUFFER, name, static_cast<GLsizei>(desc.label.size()), desc.label.data());
    counters_.buffer_bytes += desc.size;
    return buffers_.insert<BufferHandle>({name, desc.size});
  }

  Status update_buffer(BufferHandle buffer, std::uint64_t offset, std::span<const std::byte> data) override {
    if (lost_) return lost_error();
    GlBuffer* b = buffers_.find(buffer);
    if (b == nullptr) return fail(ErrorKind::InvalidArgument, "Unknown buffer");
    if (offset > b->size || data.size() > b->size - offset) return fail(ErrorKind::InvalidArgument, "Buffer update out of range");
    if (!data.empty()) glNamedBufferSubData(b->name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(data.size()), data.data());
    return {};
  }

  void destroy(BufferHandle buffer) override {
    if (auto b = buffers_.take(buffer)) {
      glDeleteBuffers(1, &b->name);
      counters_.buffer_bytes -= b->size;
    }
  }

  Result<TextureHandle> create_texture(const TextureDesc& desc, std::span<const std::byte> data) override {
    if (lost_) return lost_error();
    if (auto s = detail::check_texture(desc, data, caps_); !s) return std::unexpected(s.error());
    GLuint name = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    glGetError();
    glTextureStorage2D(name, static_cast<GLsizei>(desc.levels), internal_format(desc.format),
                       static_cast<GLsizei>(desc.width), static_cast<GLsizei>(desc.height));
    FormatInfo info = format_info(desc.format);
    std::size_t offset = 0;
    for (std::uint32_t level = 0; level < desc.levels && !data.empty(); ++level) {
      std::uint32_t w = std::max<std::uint32_t>(desc.width >> level, 1);
      std::uint32_t h = std::max<std::uint32_t>(desc.height >> level, 1);
      std::size_t bytes = level_bytes(desc.format, w, h).value_or(0);
      const std::byte* p = data.data() + offset;
      if (info.compressed) {
        glCompressedTextureSubImage2D(name, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                                      internal_format(desc.format), static_cast<GLsizei>(bytes), p);
      } else {
        GLenum format = desc.format == TextureFormat::R8 ? GL_RED : GL_RGBA;
        glTextureSubImage2D(name, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), format,
                            GL_UNSIGNED_BYTE, p);
      }
      offset += bytes;
    }
    if (GLenum e = glGetError(); e != GL_NO_ERROR) {
      glDeleteTextures(1, &name);
      return fail(e == GL_OUT_OF_MEMORY ? ErrorKind::OutOfMemory : ErrorKind::Driver,
                  fmt::format("Texture of {} x {} could not be created (GL error 0x{:x})", desc.width, desc.height, e));
    }
    set_sampler(name, desc);
    if (!desc.label.empty()) glObjectLabel(GL_TEXTURE, name, static_cast<GLsizei>(desc.label.size()), desc.label.data());
    std::uint64_t bytes = chain_bytes(desc.format, desc.width, desc.height, desc.levels).value_or(0);
    counters_.texture_bytes += bytes;
    return textures_.insert<TextureHandle>({name, bytes, false});
  }

  void destroy(TextureHandle texture) override {
    GlTexture* t = textures_.find(texture);
    if (t == nullptr || t->owned_by_target) return;
    auto taken = textures_.take(texture);
    glDeleteTextures(1, &taken->name);
    counters_.texture_bytes -= taken->bytes;
  }

  Result<ProgramHandle> create_program(const ProgramDesc& desc) override {
    if (lost_) return lost_error();
    auto vs = compile(GL_VERTEX_SHADER, desc.vertex, desc.label);
    if (!vs) return std::unexpected(vs.error());
    auto fs = compile(GL_FRAGMENT_SHADER, desc.fragment, desc.label);
    if (!fs) {
      glDeleteShader(*vs);
      return std::unexpected(fs.error());
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, *vs);
    glAttachShader(program, *fs);
    glLinkProgram(program);
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_FALSE) {
      std::string log = info_log(program, true);
      glDeleteProgram(program);
      return fail(ErrorKind::Compile, fmt::format("Shader program {} failed to link: {}", desc.label, log));
    }
    return programs_.insert<ProgramHandle>({program});
  }

  void destroy(ProgramHandle program) override {
    if (auto p = programs_.take(program)) glDeleteProgram(p->name);
  }

  Result<TargetHandle> create_target(const TargetDesc& desc) override {
    if (lost_) return lost_error();
    if (auto s = detail::check_target(desc, caps_); !s) return std::unexpected(s.error());
    glGetError();
    GlTarget t;
    t.desc = desc;
    GLsizei w = static_cast<GLsizei>(desc.width), h = static_cast<GLsizei>(desc.height);
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, desc.color ? GL_SRGB8_ALPHA8 : GL_DEPTH_COMPONENT32F, w, h);
    TextureDesc sampling;
    sampling.repeat = false;
    sampling.depth_compare = !desc.color;
    set_sampler(texture, sampling);
    std::uint64_t bytes = std::uint64_t{desc.width} * desc.height * 4;
    t.texture = textures_.insert<TextureHandle>({texture, bytes, true});
    glCreateFramebuffers(1, &t.fbo);
    if (desc.samples > 1) {
      auto samples = static_cast<GLsizei>(desc.samples);
      glCreateRenderbuffers(1, &t.color_rb);
      glNamedRenderbufferStorageMultisample(t.color_rb, samples, GL_SRGB8_ALPHA8, w, h);
      glNamedFramebufferRenderbuffer(t.fbo, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.color_rb);
      if (desc.depth) {
        glCreateRenderbuffers(1, &t.depth_rb);
        glNamedRenderbufferStorageMultisample(t.depth_rb, samples, GL_DEPTH_COMPONENT32F, w, h);
        glNamedFramebufferRenderbuffer(t.fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth_rb);
      }
      glCreateFramebuffers(1, &t.resolve_fbo);
      glNamedFramebufferTexture(t.resolve_fbo, GL_COLOR_ATTACHMENT0, texture, 0);
    } else if (desc.color) {
      glNamedFramebufferTexture(t.fbo, GL_COLOR_ATTACHMENT0, texture, 0);
      if (desc.depth) {
        glCreateRenderbuffers(1, &t.depth_rb);
        glNamedRenderbufferStorage(t.depth_rb, GL_DEPTH_COMPONENT32F, w, h);
        glNamedFramebufferRenderbuffer(t.fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth_rb);
      }
    } else {
      glNamedFramebufferTexture(t.fbo, GL_DEPTH_ATTACHMENT, texture, 0);
      glNamedFramebufferDrawBuffer(t.fbo, GL_NONE);
      glNamedFramebufferReadBuffer(t.fbo, GL_NONE);
    }
    GLenum status = glCheckNamedFramebufferStatus(t.fbo, GL_FRAMEBUFFER);
    GLenum e = glGetError();
    if (status != GL_FRAMEBUFFER_COMPLETE || e != GL_NO_ERROR) {
      textures_.take(t.texture);
      free_target(t);
      return fail(e == GL_OUT_OF_MEMORY ? ErrorKind::OutOfMemory : ErrorKind::Driver,
                  fmt::format("Render target of {} x {} could not be created (status 0x{:x}, error 0x{:x})", desc.width,
                              desc.height, status, e));
    }
    counters_.texture_bytes += bytes * (desc.samples + (desc.depth ? desc.samples : 0));
    return targets_.insert<TargetHandle>(t);
  }

  void destroy(TargetHandle target) override {
    if (target == screen_) return;
    if (auto t = targets_.take(target)) {
      if (auto tex = textures_.take(t->texture)) {
        counters_.texture_bytes -= tex->bytes * (t->desc.samples + (t->desc.depth ? t->desc.samples : 0));
      }
      free_target(*t);
    }
  }

  TextureHandle target_texture(TargetHandle target) const override {
    auto* t = const_cast<GlDevice*>(this)->targets_.find(target);
    return t != nullptr ? t->texture : TextureHandle{};
  }
  TargetHandle screen() const override { return screen_; }
  void set_screen_size(std::uint32_t width, std::uint32_t height) override {
    if (GlTarget* t = targets_.find(screen_)) {
      t->desc.width = width;
      t->desc.height = height;
    }
  }

  void poll() override {
    while (!fences_.empty()) {
      auto& [marker, sync] = fences_.front();
      GLenum r = glClientWaitSync(sync, 0, 0);
      if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED) break;
      completed_ = std::max(completed_, marker);
      glDeleteSync(sync);
      fences_.erase(fences_.begin());
    }
    if (lost_) completed_ = submitted_;
    run_callbacks();
  }

  void wait(std::uint64_t marker) override {
    while (!fences_.empty() && fences_.front().first <= marker && !lost_) {
      glClientWaitSync(fences_.front().second, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
      poll();
    }
    poll();
  }

  void on_completed(std::uint64_t marker, std::function<void()> fn) override { callbacks_.emplace(marker, std::move(fn)); }
  std::uint64_t submitted() const override { return submitted_; }
  std::uint64_t completed() const override { return completed_; }

  std::optional<Image> take_readback(ReadbackHandle handle) override {
    GlReadback* r = readbacks_.find(handle);
    if (r == nullptr || r->marker > completed_) return std::nullopt;
    Image image{r->width, r->height, std::vector<std::uint8_t>(std::size_t{r->width} * r->height * 4)};
    std::size_t row = std::size_t{r->width} * 4;
    if (!lost_) {
      std::vector<std::uint8_t> raw(image.rgba.size());
      glGetNamedBufferSubData(r->pbo, 0, static_cast<GLsizeiptr>(raw.size()), raw.data());
      for (std::uint32_t y = 0; y < r->height; ++y)
        std::memcpy(image.rgba.data() + y * row, raw.data() + (r->height - 1 - y) * row, row);
    }
    glDeleteBuffers(1, &r->pbo);
    readbacks_.take(handle);
    return image;
  }

 protected:
  void begin_pass(TargetHandle target, const PassDesc& desc) override {
    if (lost_) return;
    GlTarget* t = targets_.find(target);
    if (t == nullptr) {
      report_error("Pass names a destroyed target");
      pass_target_ = nullptr;
      return;
    }
    pass_target_ = t;
    glBindFramebuffer(GL_FRAMEBUFFER, t->screen ? 0 : t->fbo);
    glViewport(0, 0, static_cast<GLsizei>(t->desc.width), static_cast<GLsizei>(t->desc.height));
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    GLbitfield mask = 0;
    if (desc.clear_colour && t->desc.color) {
      glClearColor(desc.clear_color[0], desc.clear_color[1], desc.clear_color[2], desc.clear_color[3]);
      mask |= GL_COLOR_BUFFER_BIT;
    }
    if (desc.clear_depth_buffer && t->desc.depth) {
      glClearDepth(desc.clear_depth);
      mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (mask != 0) glClear(mask);
    if (!desc.uniforms.empty()) bind_uniforms(1, desc.uniforms);
  }

  void draw(const PipelineState& state, const DrawItem& item) override {
    if (lost_ || pass_target_ == nullptr || item.count == 0) return;
    GlProgram* program = programs_.find(state.program);
    GlBuffer* vertices = buffers_.find(item.vertices);
    if (program == nullptr || vertices == nullptr) {
      report_error("Draw names a destroyed program or buffer");
      return;
    }
    glUseProgram(program->name);
    state.cull == Cull::None ? glDisable(GL_CULL_FACE) : glEnable(GL_CULL_FACE);
    if (state.cull != Cull::None) glCullFace(state.cull == Cull::Back ? GL_BACK : GL_FRONT);
    if (state.blend == Blend::Alpha) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
      glDisable(GL_BLEND);
    }
    state.depth == Depth::Off ? glDisable(GL_DEPTH_TEST) : glEnable(GL_DEPTH_TEST);
    glDepthFunc(depth_func(state.depth));
    glDepthMask(state.depth_write ? GL_TRUE : GL_FALSE);
    GLboolean c = state.color_write ? GL_TRUE : GL_FALSE;
    glColorMask(c, c, c, c);
    if (state.depth_bias_slope != 0 || state.depth_bias_constant != 0) {
      glEnable(GL_POLYGON_OFFSET_FILL);
      glPolygonOffset(state.depth_bias_slope, state.depth_bias_constant);
    } else {
      glDisable(GL_POLYGON_OFFSET_FILL);
    }
    // Vertex layout on the one vertex array, re-specified per draw.
    for (GLuint i = 0; i < 8; ++i) glDisableVertexArrayAttrib(vao_, i);
    glVertexArrayVertexBuffer(vao_, 0, vertices->name, static_cast<GLintptr>(item.vertex_offset),
                              static_cast<GLsizei>(item.layout.stride));
    for (std::uint32_t i = 0; i < item.layout.count && i < kMaxAttributes; ++i) {
      const VertexAttribute& a = item.layout.attributes[i];
      glEnableVertexArrayAttrib(vao_, a.location);
      switch (a.format) {
        case VertexFormat::Float2: glVertexArrayAttribFormat(vao_, a.location, 2, GL_FLOAT, GL_FALSE, a.offset); break;
        case VertexFormat::Float3: glVertexArrayAttribFormat(vao_, a.location, 3, GL_FLOAT, GL_FALSE, a.offset); break;
        case VertexFormat::Float4: glVertexArrayAttribFormat(vao_, a.location, 4, GL_FLOAT, GL_FALSE, a.offset); break;
        case VertexFormat::Snorm8x4: glVertexArrayAttribFormat(vao_, a.location, 4, GL_BYTE, GL_TRUE, a.offset); break;
      }
      glVertexArrayAttribBinding(vao_, a.location, 0);
    }
    if (GlBuffer* instances = buffers_.find(item.instances)) {
      glVertexArrayVertexBuffer(vao_, 1, instances->name, static_cast<GLintptr>(item.instance_offset), 48);
      glVertexArrayBindingDivisor(vao_, 1, 1);
      for (GLuint row = 0; row < 3; ++row) {
        glEnableVertexArrayAttrib(vao_, 4 + row);
        glVertexArrayAttribFormat(vao_, 4 + row, 4, GL_FLOAT, GL_FALSE, row * 16);
        glVertexArrayAttribBinding(vao_, 4 + row, 1);
      }
    } else {
      // Identity rows as constant attributes when no instance buffer is given.
      glVertexAttrib4f(4, 1, 0, 0, 0);
      glVertexAttrib4f(5, 0, 1, 0, 0);
      glVertexAttrib4f(6, 0, 0, 1, 0);
    }
    GLenum primitive = state.primitive == Primitive::Lines ? GL_LINES : GL_TRIANGLES;
    GlBuffer* indices = item.index_type == IndexType::None ? nullptr : buffers_.find(item.indices);
    if (item.index_type != IndexType::None && indices == nullptr) {
      report_error("Draw names a destroyed index buffer");
      return;
    }
    glVertexArrayElementBuffer(vao_, indices != nullptr ? indices->name : 0);
    glBindVertexArray(vao_);
    for (std::size_t unit = 0; unit < kMaxTextures; ++unit) {
      GlTexture* t = textures_.find(item.textures[unit]);
      glBindTextureUnit(static_cast<GLuint>(unit), t != nullptr ? t->name : 0);
    }
    if (!item.uniforms.empty()) bind_uniforms(0, item.uniforms);
    auto instances = static_cast<GLsizei>(std::max<std::uint32_t>(item.instance_count, 1));
    if (indices != nullptr) {
      GLenum type = item.index_type == IndexType::U16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
      glDrawElementsInstanced(primitive, static_cast<GLsizei>(item.count), type,
                              reinterpret_cast<const void*>(static_cast<std::uintptr_t>(item.index_offset)), instances);
    } else {
      glDrawArraysInstanced(primitive, 0, static_cast<GLsizei>(item.count), instances);
    }
    ++frame_draws_;
    frame_triangles_ += std::uint64_t{item.count} / 3 * static_cast<std::uint64_t>(instances);
  }

  void end_pass() override {
    if (lost_ || pass_target_ == nullptr) return;
    GlTarget* t = pass_target_;
    if (t->resolve_fbo != 0) {
      GLint w = static_cast<GLint>(t->desc.width), h = static_cast<GLint>(t->desc.height);
      glBlitNamedFramebuffer(t->fbo, t->resolve_fbo, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    pass_target_ = nullptr;
  }

  void blit(TargetHandle source, TargetHandle destination) override {
    if (lost_) return;
    GlTarget* s = targets_.find(source);
    GlTarget* d = targets_.find(destination);
    if (s == nullptr || d == nullptr || !s->desc.color) return;
    GLuint from = s->resolve_fbo != 0 ? s->resolve_fbo : s->fbo;
    GLuint to = d->screen ? 0 : d->fbo;
    glBlitNamedFramebuffer(from, to, 0, 0, static_cast<GLint>(s->desc.width), static_cast<GLint>(s->desc.height), 0, 0,
                           static_cast<GLint>(d->desc.width), static_cast<GLint>(d->desc.height), GL_COLOR_BUFFER_BIT,
                           GL_LINEAR);
  }

  Result<ReadbackHandle> read(TargetHandle target) override {
    if (lost_) return lost_error();
    GlTarget* t = targets_.find(target);
    if (t == nullptr || !t->desc.color) return fail(ErrorKind::InvalidArgument, "Read-back needs a colour target");
    GLuint pbo = 0;
    std::uint64_t bytes = std::uint64_t{t->desc.width} * t->desc.height * 4;
    glCreateBuffers(1, &pbo);
    glNamedBufferStorage(pbo, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_STORAGE_BIT | GL_CLIENT_STORAGE_BIT);
    GLuint from = t->screen ? 0 : (t->resolve_fbo != 0 ? t->resolve_fbo : t->fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    if (t->screen) glReadBuffer(GL_BACK);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    glReadPixels(0, 0, static_cast<GLsizei>(t->desc.width), static_cast<GLsizei>(t->desc.height), GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return readbacks_.insert<ReadbackHandle>({submitted_ + 1, pbo, t->desc.width, t->desc.height});
  }

  std::uint64_t submit() override {
    ++submitted_;
    counters_.draws = frame_draws_;
    counters_.triangles = frame_triangles_;
    frame_draws_ = frame_triangles_ = 0;
    if (lost_) return submitted_;
    GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    fences_.emplace_back(submitted_, sync);
    glFlush();
    if (swap_) swap_();
    if (robust_) {
      GLenum status = glGetGraphicsResetStatus();
      if (status != GL_NO_ERROR) {
        LossReason reason = status == GL_GUILTY_CONTEXT_RESET ? LossReason::Guilty
                            : status == GL_INNOCENT_CONTEXT_RESET ? LossReason::Innocent
                                                                  : LossReason::Unknown;
        report_lost(reason, "The graphics context was reset by the driver");
      }
    }
    return submitted_;
  }

 private:
  static constexpr GLsizeiptr kUboRing = 8 << 20;

  std::unexpected<GpuError> lost_error() const { return fail(ErrorKind::Lost, "Graphics device was lost"); }
  std::uint64_t buffers_live() const { return const_cast<GlDevice*>(this)->buffers_.live(); }

  static void free_target(GlTarget& t) {
    if (t.screen) return;
    if (t.fbo != 0) glDeleteFramebuffers(1, &t.fbo);
    if (t.resolve_fbo != 0) glDeleteFramebuffers(1, &t.resolve_fbo);
    if (t.color_rb != 0) glDeleteRenderbuffers(1, &t.color_rb);
    if (t.depth_rb != 0) glDeleteRenderbuffers(1, &t.depth_rb);
    t.fbo = t.resolve_fbo = t.color_rb = t.depth_rb = 0;
  }

  void set_sampler(GLuint name, const TextureDesc& desc) {
    GLint wrap = desc.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, wrap);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, wrap);
    bool mips = desc.levels > 1;
    GLint min = desc.linear ? (mips ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR) : (mips ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, min);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, desc.linear ? GL_LINEAR : GL_NEAREST);
    glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(desc.levels - 1));
    if (desc.anisotropy > 1) glTextureParameterf(name, GL_TEXTURE_MAX_ANISOTROPY, static_cast<float>(desc.anisotropy));
    if (desc.depth_compare) {
      glTextureParameteri(name, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
      glTextureParameteri(name, GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
    }
  }

  void bind_uniforms(GLuint binding, std::string_view bytes) {
    auto size = static_cast<GLsizeiptr>(bytes.size());
    if (ubo_offset_ + size > kUboRing) ubo_offset_ = 0;
    glNamedBufferSubData(ubo_, ubo_offset_, size, bytes.data());
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, ubo_, ubo_offset_, size);
    auto align = static_cast<GLsizeiptr>(ubo_align_);
    ubo_offset_ = (ubo_offset_ + size + align - 1) / align * align;
  }

  static std::string info_log(GLuint name, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    program ? glGetProgramInfoLog(name, length, nullptr, log.data()) : glGetShaderInfoLog(name, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
  }

  Result<GLuint> compile(GLenum stage, const std::string& source, const std::string& label) {
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_FALSE) {
      std::string log = info_log(shader, false);
      glDeleteShader(shader);
      return fail(ErrorKind::Compile, fmt::format("Shader program {} failed to compile ({} stage): {}", label,
                                                  stage == GL_VERTEX_SHADER ? "vertex" : "fragment", log));
    }
    return shader;
  }

  void run_callbacks() {
    while (!callbacks_.empty() && callbacks_.begin()->first <= completed_) {
      auto fn = std::move(callbacks_.begin()->second);
      callbacks_.erase(callbacks_.begin());
      fn();
    }
  }

  std::unique_ptr<detail::EglContext> egl_;
  std::function<void()> swap_;
  Caps caps_;
  Counters counters_;
  bool robust_ = false;
  GLuint vao_ = 0, ubo_ = 0;
  GLsizeiptr ubo_offset_ = 0;
  std::uint64_t ubo_align_ = 256;
  detail::Slots<GlBuffer> buffers_;
  detail::Slots<GlTexture> textures_;
  detail::Slots<GlProgram> programs_;
  detail::Slots<GlTarget> targets_;
  detail::Slots<GlReadback> readbacks_;
  TargetHandle screen_;
  GlTarget* pass_target_ = nullptr;
  std::vector<std::pair<std::uint64_t, GLsync>> fences_;
  std::multimap<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t submitted_ = 0, completed_ = 0;
  std::uint64_t frame_draws_ = 0, frame_triangles_ = 0;
};

void GLAPIENTRY debug_callback(GLenum source, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void* user) {
  static_cast<GlDevice*>(const_cast<void*>(user))->on_debug(source, type, message);
}

}  // namespace

Result<std::unique_ptr<Device>> create_headless_device() {
  auto egl = detail::EglContext::create();
  if (!egl) return std::unexpected(egl.error());
  auto device = std::make_unique<GlDevice>(std::move(*egl), nullptr);
  if (auto s = device->init(1, 1); !s) return std::unexpected(s.error());
  return std::unique_ptr<Device>(std::move(device));
}

Result<std::unique_ptr<Device>> create_context_device(std::function<void()> swap, std::uint32_t width,
                                                      std::uint32_t height) {
  auto device = std::make_unique<GlDevice>(nullptr, std::move(swap));
  if (auto s = device->init(width, height); !s) return std::unexpected(s.error());
  return std::unique_ptr<Device>(std::move(device));
}

std::uint32_t native_texture(Device& device, TextureHandle texture) {
  auto* gl = dynamic_cast<GlDevice*>(&device);
  return gl != nullptr ? gl->native_name(texture) : 0;
}

}  // namespace vornet::gpu
