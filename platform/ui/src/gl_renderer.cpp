// OpenGL 4.5 core drawing, offscreen on an EGL surfaceless display or on a
// context the host made current: one shader, premultiplied blending in the
// encoded (sRGB) space, scissor per draw. Samplers skip sRGB decoding so that
// registered sRGB textures (sheet tiles, the 3D view) blend like our own.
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

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-gpu/kept_program.hpp"

namespace gui {

struct GlRenderer::Impl {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  bool owns_context = true;  // made here; false when drawing on the host's context
  bool window = false;       // draws into the default framebuffer
  GLuint fbo = 0, color = 0, program = 0, vao = 0, vbo = 0, ibo = 0;
  GLuint sampler_linear = 0, sampler_nearest = 0;
  GLenum rgba_storage = GL_RGBA8;  // GL_SRGB8_ALPHA8 where samplers skip decoding
  GLint u_screen = -1, u_uv_scale = -1;
  GLint max_side = 0;
  // The stored size (pw, ph) exceeds the texture's (w, h) by the repeated edge.
  struct Tex {
    GLuint name = 0;
    std::uint32_t w = 0, h = 0, pw = 0, ph = 0;
    TextureFormat format = TextureFormat::Rgba8;
  };
  std::map<TextureId, Tex> textures;

  void free_names() {
    for (auto& [id, t] : textures) glDeleteTextures(1, &t.name);
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (color) glDeleteTextures(1, &color);
    if (program) glDeleteProgram(program);
    if (vbo) glDeleteBuffers(1, &vbo);
    if (ibo) glDeleteBuffers(1, &ibo);
    if (vao) glDeleteVertexArrays(1, &vao);
    if (sampler_linear) glDeleteSamplers(1, &sampler_linear);
    if (sampler_nearest) glDeleteSamplers(1, &sampler_nearest);
  }

  ~Impl() {
    if (!owns_context) {
      free_names();
      return;
    }
    if (display == EGL_NO_DISPLAY) return;
    if (context != EGL_NO_CONTEXT) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
      free_names();
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
    eglTerminate(display);
  }
};

namespace {

constexpr const char* kVertex = R"(#version 450 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform vec2 u_screen;
uniform vec2 u_uv_scale;
out vec2 v_uv;
out vec4 v_color;
void main() {
  gl_Position = vec4(2.0 * a_pos.x / u_screen.x - 1.0, 1.0 - 2.0 * a_pos.y / u_screen.y, 0.0, 1.0);
  v_uv = a_uv * u_uv_scale;
  v_color = a_color;
})";

constexpr const char* kFragment = R"(#version 450 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_tex;
out vec4 f_color;
void main() {
  f_color = v_color * texture(u_tex, v_uv);
})";

GLuint compile(GLenum kind, const char* src, std::string& err) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    err = log;
  }
  return s;
}

// The stored side for a texture side: one more for a power of two (while the
// GPU allows it).
std::uint32_t stored_side(std::uint32_t side, GLint max_side) {
  const bool power_of_two = side != 0 && (side & (side - 1)) == 0;
  return power_of_two && side < std::uint32_t(max_side) ? side + 1 : side;
}

// `rgba` (w x h) with the last column repeated up to pw and the last row up to ph.
std::unique_ptr<std::uint8_t[]> with_repeated_edges(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h,
                                                    std::uint32_t pw, std::uint32_t ph) {
  auto out = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(pw) * ph * 4);
  for (std::uint32_t y = 0; y < ph; ++y) {
    const std::uint8_t* row = rgba + std::size_t(std::min(y, h - 1)) * w * 4;
    std::uint8_t* to = out.get() + std::size_t(y) * pw * 4;
    std::copy_n(row, std::size_t(w) * 4, to);
    for (std::uint32_t x = w; x < pw; ++x) std::copy_n(row + std::size_t(w - 1) * 4, 4, to + std::size_t(x) * 4);
  }
  return out;
}

// Coverage bytes as four equal channels; every byte of the result is
// written once (no clearing pass first).
std::unique_ptr<std::uint8_t[]> widen_coverage(std::span<const std::uint8_t> coverage) {
  auto out = std::make_unique_for_overwrite<std::uint8_t[]>(coverage.size() * 4);
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    const std::uint32_t texel = std::uint32_t(coverage[i]) * 0x01010101u;
    std::memcpy(out.get() + i * 4, &texel, 4);
  }
  return out;
}

GLuint make_sampler(GLenum filter) {
  GLuint s = 0;
  glGenSamplers(1, &s);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GLint(filter));
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, GLint(filter));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (epoxy_has_gl_extension("GL_EXT_texture_sRGB_decode")) glSamplerParameteri(s, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
  return s;
}

void make_color(GlRenderer::Impl& m, std::uint32_t width, std::uint32_t height) {
  if (m.color) glDeleteTextures(1, &m.color);
  glGenTextures(1, &m.color);
  glBindTexture(GL_TEXTURE_2D, m.color);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, GLsizei(std::max(width, 1u)), GLsizei(std::max(height, 1u)));
  if (!m.fbo) glGenFramebuffers(1, &m.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, m.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m.color, 0);
}

// The driver's program for our two shaders, kept in a file between runs
// (see vornet-gpu/kept_program.hpp): a driver's first compile in a process
// takes longer than the rest of the renderer's start, which loading a kept
// program skips. A file that does not give the program back is replaced by
// one that does.
std::expected<GLuint, std::string> build_program(const std::filesystem::path* kept) {
  namespace kept_program = vornet::gpu::kept_program;
  std::uint64_t key = 0;
  const bool keepable = kept != nullptr && kept_program::available();
  if (keepable) {
    const std::string_view sources[] = {kVertex, kFragment};
    key = kept_program::key(sources);
    if (GLuint program = kept_program::load(*kept, key)) return program;
  }
  std::string err;
  GLuint vs = compile(GL_VERTEX_SHADER, kVertex, err), fs = compile(GL_FRAGMENT_SHADER, kFragment, err);
  if (!err.empty()) {
    glDeleteShader(vs);
    glDeleteShader(fs);
    return std::unexpected("Shader: " + err);
  }
  GLuint program = glCreateProgram();
  if (keepable) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(program);
    return std::unexpected("Shader program did not link");
  }
  if (keepable) kept_program::keep(program, *kept, key);
  return program;
}

// Program, buffers and samplers on the current context.
std::expected<void, std::string> setup(GlRenderer::Impl& m, std::uint32_t width, std::uint32_t height,
                                       const std::filesystem::path* kept_program = nullptr) {
  if (!m.window) {
    make_color(m, width, height);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return std::unexpected("Framebuffer incomplete");
  }
  auto program = build_program(kept_program);
  if (!program) return std::unexpected(program.error());
  m.program = *program;
  m.u_screen = glGetUniformLocation(m.program, "u_screen");
  m.u_uv_scale = glGetUniformLocation(m.program, "u_uv_scale");
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m.max_side);
  m.sampler_linear = make_sampler(GL_LINEAR);
  m.sampler_nearest = make_sampler(GL_NEAREST);
  m.rgba_storage = epoxy_has_gl_extension("GL_EXT_texture_sRGB_decode") ? GL_SRGB8_ALPHA8 : GL_RGBA8;

  glGenVertexArrays(1, &m.vao);
  glBindVertexArray(m.vao);
  glGenBuffers(1, &m.vbo);
  glGenBuffers(1, &m.ibo);
  glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, pos)));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, uv)));
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, color)));
  glBindVertexArray(0);
  return {};
}

}  // namespace

std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create_current(
    std::uint32_t width, std::uint32_t height, bool window, const std::optional<std::filesystem::path>& kept_program) {
  // A window's context may come through GLX, which EGL does not see; the
  // window layer makes it current before the renderer is made.
  if (!window && eglGetCurrentContext() == EGL_NO_CONTEXT) return std::unexpected("No current OpenGL context");
  if (epoxy_gl_version() < 45) return std::unexpected("OpenGL 4.5 core is required");
  std::unique_ptr<GlRenderer> r(new GlRenderer());
  r->impl_ = std::make_unique<Impl>();
  r->width_ = width;
  r->height_ = height;
  r->impl_->owns_context = false;
  r->impl_->window = window;
  if (auto s = setup(*r->impl_, width, height, kept_program ? &*kept_program : nullptr); !s)
    return std::unexpected(s.error());
  return r;
}

void GlRenderer::resize(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  if (!impl_->window) make_color(*impl_, width, height);
}

std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create(std::uint32_t width, std::uint32_t height) {
  std::unique_ptr<GlRenderer> r(new GlRenderer());
  r->impl_ = std::make_unique<Impl>();
  r->width_ = width;
  r->height_ = height;
  Impl& m = *r->impl_;
  m.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (m.display == EGL_NO_DISPLAY) return std::unexpected("No surfaceless EGL display");
  if (!eglInitialize(m.display, nullptr, nullptr)) return std::unexpected("EGL did not initialise");
  if (!eglBindAPI(EGL_OPENGL_API)) return std::unexpected("EGL has no desktop OpenGL");
  const EGLint cfg_attr[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig cfg = nullptr;
  EGLint n = 0;
  eglChooseConfig(m.display, cfg_attr, &cfg, 1, &n);
  const EGLint ctx_attr[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  m.context = eglCreateContext(m.display, n > 0 ? cfg : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, ctx_attr);
  if (m.context == EGL_NO_CONTEXT) return std::unexpected("No OpenGL 4.5 core context");
  if (!eglMakeCurrent(m.display, EGL_NO_SURFACE, EGL_NO_SURFACE, m.context)) return std::unexpected("Cannot make the context current");

  if (auto s = setup(m, width, height); !s) return std::unexpected(s.error());
  return r;
}

GlRenderer::~GlRenderer() = default;

void GlRenderer::set_textures(std::span<const TextureDelta> deltas) {
  Impl& m = *impl_;
  for (const auto& d : deltas) {
    // A whole texture without pixels is allocated only; partial updates fill it.
    const bool allocate_only = !d.partial && d.pixels.empty();
    std::unique_ptr<std::uint8_t[]> widened;
    if (d.format == TextureFormat::Alpha8 && !allocate_only) widened = widen_coverage(d.pixels);
    const std::uint8_t* pixels = allocate_only                        ? nullptr
                                 : d.format == TextureFormat::Alpha8 ? widened.get()
                                                                      : d.pixels.data();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    auto& t = m.textures[d.id];
    if (!d.partial || t.name == 0) {
      if (t.name) glDeleteTextures(1, &t.name);
      glGenTextures(1, &t.name);
      glBindTexture(GL_TEXTURE_2D, t.name);
      t.w = d.width;
      t.h = d.height;
      t.pw = d.width == 0 || d.height == 0 ? d.width : stored_side(d.width, m.max_side);
      t.ph = d.width == 0 || d.height == 0 ? d.height : stored_side(d.height, m.max_side);
      t.format = d.format;
      std::unique_ptr<std::uint8_t[]> stored;
      if (pixels && (t.pw != t.w || t.ph != t.h)) stored = with_repeated_edges(pixels, t.w, t.h, t.pw, t.ph);
      glTexImage2D(GL_TEXTURE_2D, 0, GLint(m.rgba_storage), GLsizei(t.pw), GLsizei(t.ph), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   stored ? stored.get() : pixels);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
      glBindTexture(GL_TEXTURE_2D, t.name);
      glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(d.x), GLint(d.y), GLsizei(d.width), GLsizei(d.height), GL_RGBA,
                      GL_UNSIGNED_BYTE, pixels);
      // A change along the last column or row reaches the repeated edge too.
      if (d.width > 0 && d.height > 0 && (t.pw != t.w || t.ph != t.h)) {
        const bool right = d.x + d.width == t.w && t.pw > t.w, bottom = d.y + d.height == t.h && t.ph > t.h;
        const std::uint32_t ew = d.width + (right ? t.pw - t.w : 0), eh = d.height + (bottom ? t.ph - t.h : 0);
        if (right || bottom) {
          const auto edged = with_repeated_edges(pixels, d.width, d.height, ew, eh);
          glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(d.x), GLint(d.y), GLsizei(ew), GLsizei(eh), GL_RGBA,
                          GL_UNSIGNED_BYTE, edged.get());
        }
      }
    }
  }
}

void GlRenderer::paint(std::span<const ClippedPrimitive> primitives, Vec2) {
  Impl& m = *impl_;
  glBindFramebuffer(GL_FRAMEBUFFER, m.window ? 0 : m.fbo);
  glViewport(0, 0, GLsizei(width_), GLsizei(height_));
  // A shared context may carry another drawer's state.
  const bool srgb_writes = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  if (clear_first_) {
    glClearColor(clear_.r / 255.0f, clear_.g / 255.0f, clear_.b / 255.0f, clear_.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_SCISSOR_TEST);
  glUseProgram(m.program);
  glUniform2f(m.u_screen, float(width_), float(height_));
  glBindVertexArray(m.vao);
  glBindBuffer(GL_ARRAY_BUFFER, m.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.ibo);
  glActiveTexture(GL_TEXTURE0);
  Vec2 uv_scale{1, 1};
  glUniform2f(m.u_uv_scale, uv_scale.x, uv_scale.y);
  for (const auto& p : primitives) {
    GLuint name = 0;
    TextureFilter filter = TextureFilter::Linear;
    Vec2 scale{1, 1};
    if (auto it = m.textures.find(p.mesh.texture); it != m.textures.end()) {
      name = it->second.name;
      if (it->second.pw > 0 && it->second.ph > 0)
        scale = {float(it->second.w) / float(it->second.pw), float(it->second.h) / float(it->second.ph)};
      if (registry_ && p.mesh.texture >= TextureRegistry::kFirstId)
        filter = registry_->filter(p.mesh.texture).value_or(TextureFilter::Linear);
    } else if (registry_) {
      if (auto native = registry_->native(p.mesh.texture)) {
        // A texture another part of the program made can be replaced or
        // deleted between its registration and this frame; binding a dead
        // name is a GL error, so such an entry is skipped until re-registered.
        if (glIsTexture(native->gl_name) == GL_TRUE) name = native->gl_name;
        filter = native->filter;
      }
    }
    if (name == 0) continue;
    Rect c = p.clip.intersect({{0, 0}, {float(width_), float(height_)}});
    if (!c.is_positive()) continue;
    glScissor(GLint(c.min.x), GLint(float(height_) - c.max.y), GLsizei(c.width()), GLsizei(c.height()));
    if (scale.x != uv_scale.x || scale.y != uv_scale.y) {
      uv_scale = scale;
      glUniform2f(m.u_uv_scale, uv_scale.x, uv_scale.y);
    }
    glBindTexture(GL_TEXTURE_2D, name);
    glBindSampler(0, filter == TextureFilter::Nearest ? m.sampler_nearest : m.sampler_linear);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(p.mesh.vertices.size() * sizeof(Vertex)), p.mesh.vertices.data(), GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(p.mesh.indices.size() * 4), p.mesh.indices.data(), GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, GLsizei(p.mesh.indices.size()), GL_UNSIGNED_INT, nullptr);
  }
  glBindSampler(0, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  if (srgb_writes) glEnable(GL_FRAMEBUFFER_SRGB);
  if (m.owns_context) glFinish();
}

void GlRenderer::free_textures(std::span<const TextureId> ids) {
  for (auto id : ids) {
    auto it = impl_->textures.find(id);
    if (it == impl_->textures.end()) continue;
    glDeleteTextures(1, &it->second.name);
    impl_->textures.erase(it);
  }
}

std::vector<std::uint8_t> GlRenderer::read_pixels() const {
  std::vector<std::uint8_t> px(std::size_t(width_) * height_ * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, impl_->window ? 0 : impl_->fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(width_), GLsizei(height_), GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // GL rows run bottom-up.
  std::vector<std::uint8_t> out(px.size());
  std::size_t row = std::size_t(width_) * 4;
  for (std::uint32_t y = 0; y < height_; ++y)
    std::copy_n(&px[std::size_t(height_ - 1 - y) * row], row, &out[std::size_t(y) * row]);
  return out;
}

}  // namespace gui
