// The OpenGL 4.5 core device (direct state access). Every GL name lives here.
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "egl_context.hpp"
#include "slots.hpp"
#include "validate.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-gpu/kept_program.hpp"

namespace vornet::gpu {
namespace {

constexpr std::uint64_t kInstanceStride = 48;  // an instance's three rows of four floats
constexpr std::size_t kMaxVertexArrays = 64;     // a frame draws from a handful

// The size is kept beside the name so that update_buffer, read_buffer and the storage bindings of
// dispatch can check a range without asking the driver.
struct GlBuffer { GLuint name; std::uint64_t size; };
// A texture with owned_by_target set belongs to a render target: destroy and the update methods
// refuse it, and it goes when release_target_textures runs. Its bytes are counted through
// GlTarget::bytes, not through its own field, so that the texture counter doesn't add it twice.
struct GlTexture { GLuint name; std::uint64_t bytes; bool owned_by_target; TextureDesc desc{}; GLenum target = GL_TEXTURE_2D; };
struct GlProgram { GLuint name; };
// What a target owns is split. Framebuffers and renderbuffers are plain names here and go in
// free_target, while its textures live in the device's texture table under these handles and go in
// release_target_textures. Taking a target down therefore needs both calls, except in the device's
// destructor, which empties the texture table itself.
struct GlTarget {
  TargetDesc desc;
  GLuint fbo = 0;          // drawn into (multisampled when samples > 1)
  GLuint resolve_fbo = 0;  // single-sampled copy, 0 when fbo is single-sampled
  std::vector<GLuint> color_rbs;  // multisampled colour attachments
  GLuint depth_rb = 0;
  TextureHandle texture;   // resolved colour, or depth for a depth-only target
  std::vector<TextureHandle> extra;  // resolved colour attachments 1..n
  TextureHandle depth;     // readable depth of a colour target
  std::uint64_t bytes = 0;
  bool screen = false;
  std::uint64_t pass_triangles = 0;  // what its last pass drew (hand-over, below)
};
// A vertex array made for one layout and one set of buffers at fixed offsets,
// never changed afterwards (see GlDevice::vertex_array_for).
struct GlVertexArray {
  VertexLayout layout;
  GLuint vertices = 0, instances = 0, indices = 0;  // instances 0: identity rows
  std::uint64_t vertex_base = 0, instance_base = 0;
  GLuint name = 0;
};
// Where a draw starts in the buffers its vertex array names.
struct DrawBase {
  GLint vertex = 0;
  GLuint instance = 0;
};
// The marker is the number of the submission that carries the pixel copy. The pixels may be
// fetched from the buffer once the device's completed marker has reached it.
struct GlReadback { std::uint64_t marker; GLuint pbo; std::uint32_t width, height; };

// The sized format serves texture storage, renderbuffers and compressed uploads, where GL wants
// the same enum that the storage was made with. The switch has no default label, so a compiler
// that warns about unhandled enumerators can point at a newly added format; the return after it
// catches values outside the enum.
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
    case TextureFormat::R16F: return GL_R16F;
    case TextureFormat::R32F: return GL_R32F;
    case TextureFormat::Rgba16F: return GL_RGBA16F;
    case TextureFormat::Rgba32F: return GL_RGBA32F;
    case TextureFormat::Rg11b10F: return GL_R11F_G11F_B10F;
    case TextureFormat::Bc4: return GL_COMPRESSED_RED_RGTC1;
  }
  return GL_RGBA8;
}

// Client format and type of uncompressed texel bytes.
std::pair<GLenum, GLenum> transfer(TextureFormat format) {
  // The pair must match how callers pack their texels, since GL converts from it without
  // complaint. Rg11b10F is one 32-bit word per texel, not three floats. Compressed formats also
  // land in the default case, but upload then ignores the pair and passes the internal format
  // instead.
  switch (format) {
    case TextureFormat::R8: return {GL_RED, GL_UNSIGNED_BYTE};
    case TextureFormat::R16F: return {GL_RED, GL_HALF_FLOAT};
    case TextureFormat::R32F: return {GL_RED, GL_FLOAT};
    case TextureFormat::Rgba16F: return {GL_RGBA, GL_HALF_FLOAT};
    case TextureFormat::Rgba32F: return {GL_RGBA, GL_FLOAT};
    case TextureFormat::Rg11b10F: return {GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV};
    case TextureFormat::Depth32F: return {GL_DEPTH_COMPONENT, GL_FLOAT};
    default: return {GL_RGBA, GL_UNSIGNED_BYTE};
  }
}

GLenum texture_target(TextureKind kind) {
  switch (kind) {
    case TextureKind::D2: return GL_TEXTURE_2D;
    case TextureKind::D3: return GL_TEXTURE_3D;
    case TextureKind::Cube: return GL_TEXTURE_CUBE_MAP;
    case TextureKind::Array2D: return GL_TEXTURE_2D_ARRAY;
    case TextureKind::CubeArray: return GL_TEXTURE_CUBE_MAP_ARRAY;
  }
  return GL_TEXTURE_2D;
}

GLenum image_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8Srgb:  // sRGB cannot be an image: stored bytes as they are
    case TextureFormat::Rgba8: return GL_RGBA8;
    default: return internal_format(format);
  }
}

// Depth::Off maps to GL_ALWAYS just to have a value: set_pipeline disables the depth test for it,
// and with the test disabled GL neither compares nor writes depth.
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

// Declared ahead because init registers it from inside the class, and defined after the class
// because it calls a member of GlDevice.
void GLAPIENTRY debug_callback(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                               const void* user);

// Turns the Device interface into GL calls on the current context. Resources live in slot tables
// and are named by handles. A frame is recorded as begin_pass, draws and end_pass, with
// dispatches, blits and reads besides; submit closes it with a fence under a rising marker. poll
// then moves the completed marker forward, which releases read-backs, timings and callbacks.
// drawn_ mirrors the context state so that draws can skip repeated calls, and whatever changes
// that state elsewhere must clear drawn_.known.
class GlDevice final : public Device {
 public:
  GlDevice(std::unique_ptr<detail::EglContext> egl, std::function<void()> swap)
      : egl_(std::move(egl)), swap_(std::move(swap)) {}

  // Must succeed before any other use, with the context already current. It fills caps_, which the
  // checks of later creations read, and sets the context state that the rest of the class takes
  // for granted: clip range, sRGB encoding, pixel alignment and the debug callback.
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
    // The variable starts at zero and the result is held to at least 1, so a query that leaves it
    // untouched yields a usable limit rather than zero or a huge unsigned number.
    caps_.max_texture_2d = static_cast<std::uint32_t>(std::max(value, 1));
    glGetIntegerv(GL_MAX_SAMPLES, &value);
    caps_.max_samples = static_cast<std::uint32_t>(std::max(value, 1));
    // The compressed-format list omits BPTC and ASTC on Mesa: ask by extension.
    caps_.bc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc") &&
               (epoxy_has_gl_extension("GL_ARB_texture_compression_bptc") || epoxy_gl_version() >= 42);
    caps_.etc2 = epoxy_has_gl_extension("GL_ARB_ES3_compatibility") || epoxy_gl_version() >= 43;
    caps_.astc = epoxy_has_gl_extension("GL_KHR_texture_compression_astc_ldr");
    caps_.rgtc = epoxy_has_gl_extension("GL_ARB_texture_compression_rgtc") || epoxy_gl_version() >= 30;
    auto limit = [&](GLenum name) {
      GLint v = 0;
      glGetIntegerv(name, &v);
      return static_cast<std::uint32_t>(std::max(v, 0));
    };
    caps_.max_texture_3d = limit(GL_MAX_3D_TEXTURE_SIZE);
    caps_.max_texture_cube = limit(GL_MAX_CUBE_MAP_TEXTURE_SIZE);
    caps_.max_array_layers = limit(GL_MAX_ARRAY_TEXTURE_LAYERS);
    // A colour attachment is of use here only if it can also be a draw buffer, so the smaller of
    // the two limits counts. With 8 attachments and 4 draw buffers the answer is 4.
    caps_.max_color_targets = std::min(limit(GL_MAX_COLOR_ATTACHMENTS), limit(GL_MAX_DRAW_BUFFERS));
    caps_.max_texture_units = limit(GL_MAX_TEXTURE_IMAGE_UNITS);
    caps_.max_image_units = limit(GL_MAX_FRAGMENT_IMAGE_UNIFORMS);
    caps_.max_storage_buffers = limit(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS);
    caps_.compute = epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_ARB_compute_shader");
    caps_.float_targets = true;    // core 4.5: RGBA16F, RGBA32F, R16F, R32F are colour-renderable
    caps_.rg11b10_targets = true;  // and so is R11F_G11F_B10F
    // Mesa's software rasterizers are recognised by their renderer name. The flag does more than
    // inform the caller: hand_over_after flushes in mid-pass only when it is set.
    caps_.software = caps_.renderer.find("llvmpipe") != std::string::npos ||
                     caps_.renderer.find("softpipe") != std::string::npos;
    caps_.unified_memory = caps_.software;
    if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
      glGetIntegerv(0x9048 /* GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX */, &value);
      // The extension reports kilobytes, so 8388608 becomes 8589934592 bytes. The widening comes
      // before the multiplication, which would overflow a 32-bit integer.
      caps_.device_memory = static_cast<std::uint64_t>(value) * 1024;
    }
    caps_.srgb_skip_decode = epoxy_has_gl_extension("GL_EXT_texture_sRGB_decode");
    robust_ = epoxy_has_gl_extension("GL_KHR_robustness") || epoxy_gl_version() >= 45;
    binaries_ = kept_program::available();
    statistics_ = epoxy_has_gl_extension("GL_ARB_pipeline_statistics_query") || epoxy_gl_version() >= 46;
    glEnable(GL_DEBUG_OUTPUT);
    // Messages arrive inside the call that raised them, so a creation that
    // answers its own failure can tell them apart from unasked ones.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(debug_callback, this);
    // The order matters: the first call silences every message and the second lets errors through
    // again. Swapped, nothing would reach on_debug.
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
    // Clip-space depth runs from 0 to 1 instead of GL's default of -1 to 1, so projection matrices
    // must be built for that range. The lower-left origin stays, which is why take_readback has to
    // turn the rows over.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_FRAMEBUFFER_SRGB);
    // Texel rows are tightly packed on both upload and read-back. With GL's default alignment of
    // 4, an R8 image 5 texels wide would be read as 8 bytes a row and run past the caller's data.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &value);
    // bind_uniforms rounds its offsets up to this value, because glBindBufferRange rejects a
    // uniform offset that is not a multiple of the driver's alignment. It must be known before the
    // ring is first written.
    ubo_align_ = static_cast<std::uint64_t>(std::max(value, 16));
    make_uniform_ring(kUboRingFirst);
    // The window is represented by an ordinary target whose fbo stays 0, GL's default framebuffer,
    // with the screen flag telling the other methods not to create, resolve or delete anything for
    // it.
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
    targets_.for_each([](GlTarget& t) { free_target(t); });  // their textures go with textures_
    buffers_.for_each([](GlBuffer& b) { glDeleteBuffers(1, &b.name); });
    textures_.for_each([](GlTexture& t) { glDeleteTextures(1, &t.name); });
    programs_.for_each([](GlProgram& p) { glDeleteProgram(p.name); });
    computes_.for_each([](GlProgram& p) { glDeleteProgram(p.name); });
    readbacks_.for_each([](GlReadback& r) { glDeleteBuffers(1, &r.pbo); });
    for (auto& [marker, sync] : fences_) glDeleteSync(sync);
    for (auto& [marker, timed] : timed_frames_)
      for (Timed& t : timed) {
        glDeleteQueries(1, &t.time);
        if (t.fragments != 0) glDeleteQueries(1, &t.fragments);
      }
    for (GLuint sampler : samplers_)
      if (sampler != 0) glDeleteSamplers(1, &sampler);
    for (const GlVertexArray& a : vertex_arrays_) glDeleteVertexArrays(1, &a.name);
    glDeleteBuffers(1, &ubo_);
    if (indirect_ != 0) glDeleteBuffers(1, &indirect_);
    // Waits for the device to finish what was submitted. The members, and with them an owned EGL
    // context, are destroyed only after this body, so the calls above still have a context.
    glFinish();
  }

  const Caps& caps() const override { return caps_; }
  Counters counters() const override {
    Counters c = counters_;
    c.live_buffers = buffers_live();
    return c;
  }

  // Runs on the thread that made the failing GL call, inside that call, because init asks for
  // synchronous output. That is what makes the plain counter answering_ enough to tell which
  // errors a creation is about to report itself.
  void on_debug(GLenum source, GLenum type, const char* message) {
    // Compiler messages come back as values from create_program, and a
    // creation's own errors (a driver out of memory) as its result: the
    // caller decides what a refused allocation means, not the error handler.
    if (answering_ > 0) return;
    if (type == GL_DEBUG_TYPE_ERROR && source != GL_DEBUG_SOURCE_SHADER_COMPILER) report_error(fmt::format("OpenGL error: {}", message));
  }

  // Held while a creation checks the GL error state itself.
  struct Answering {
    // A depth count rather than a flag, so that nested holders work, and a destructor so that each
    // early return of a creation gives the count back.
    explicit Answering(int& depth) : depth_(depth) { ++depth_; }
    ~Answering() { --depth_; }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
    int& depth_;
  };

  Result<BufferHandle> create_buffer(const BufferDesc& desc, std::span<const std::byte> data) override {
    if (lost_) return lost_error();
    Answering answering(answering_);
    if (auto s = detail::check_buffer(desc, data); !s) return std::unexpected(s.error());
    GLuint name = 0;
    glCreateBuffers(1, &name);
    // Drops an error left over from earlier calls. Otherwise the check after the allocation would
    // blame this buffer for it and delete a good one.
    glGetError();
    // The storage is immutable: its size is fixed for the buffer's life, and the dynamic bit is
    // what allows update_buffer to write into it later. Without data the contents start undefined.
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
    // The two comparisons avoid adding offset and size, which could wrap around. For a 100-byte
    // buffer, offset 90 with 20 bytes fails because 20 exceeds 100 - 90, and the subtraction can't
    // underflow since the offset was checked first.
    if (offset > b->size || data.size() > b->size - offset) return fail(ErrorKind::InvalidArgument, "Buffer update out of range");
    if (!data.empty()) glNamedBufferSubData(b->name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(data.size()), data.data());
    return {};
  }

  void destroy(BufferHandle buffer) override {
    drawn_.known = false;  // a deleted name may come back for a new object
    if (auto b = buffers_.take(buffer)) {
      // Must come before the buffer is deleted: the arrays are found by its GL name, and a later
      // buffer given the same name would otherwise match arrays made for this one.
      drop_vertex_arrays_of(b->name);
      glDeleteBuffers(1, &b->name);
      counters_.buffer_bytes -= b->size;
    }
  }

  Result<TextureHandle> create_texture(const TextureDesc& desc, std::span<const std::byte> data) override {
    if (lost_) return lost_error();
    Answering answering(answering_);
    if (auto s = detail::check_texture(desc, data, caps_); !s) return std::unexpected(s.error());
    GLenum target = texture_target(desc.kind);
    GLuint name = 0;
    glCreateTextures(target, 1, &name);
    glGetError();
    auto w = static_cast<GLsizei>(desc.width), h = static_cast<GLsizei>(desc.height);
    auto levels = static_cast<GLsizei>(desc.levels);
    // A cube takes the two-dimensional call, which makes its six faces implicitly. The
    // three-dimensional call takes the depth of a volume or the layer count of an array.
    if (desc.kind == TextureKind::D2 || desc.kind == TextureKind::Cube)
      glTextureStorage2D(name, levels, internal_format(desc.format), w, h);
    else
      glTextureStorage3D(name, levels, internal_format(desc.format), w, h, static_cast<GLsizei>(texture_layers(desc)));
    GlTexture made{name, texture_bytes(desc).value_or(0), false, desc, target};
    if (!data.empty()) {
      std::size_t offset = 0;
      // The data is laid out level by level, and within a level layer by layer. An array of three
      // layers with two levels is read as the three layers of level 0, then the three of level 1.
      // A volume counts as one layer because upload sends all slices of its level together.
      std::uint32_t layers = desc.kind == TextureKind::D3 ? 1 : texture_layers(desc);
      for (std::uint32_t level = 0; level < desc.levels; ++level) {
        std::size_t one = detail::level_size(desc, level) / layers;
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
          upload(made, level, layer, data.subspan(offset, one));
          offset += one;
        }
      }
    }
    // One check covers both the storage and the uploads, since GL holds on to its error until it
    // is asked. The texture isn't in any table or counter yet, so deleting the name undoes
    // everything.
    if (GLenum e = glGetError(); e != GL_NO_ERROR) {
      glDeleteTextures(1, &name);
      return fail(e == GL_OUT_OF_MEMORY ? ErrorKind::OutOfMemory : ErrorKind::Driver,
                  fmt::format("Texture of {} x {} could not be created (GL error 0x{:x})", desc.width, desc.height, e));
    }
    set_sampler(name, desc);
    if (!desc.label.empty()) glObjectLabel(GL_TEXTURE, name, static_cast<GLsizei>(desc.label.size()), desc.label.data());
    counters_.texture_bytes += made.bytes;
    return keep_texture(made);
  }

  Status update_texture(TextureHandle texture, std::uint32_t level, std::uint32_t layer, std::span<const std::byte> data) override {
    if (lost_) return lost_error();
    GlTexture* t = textures_.find(texture);
    if (t == nullptr || t->owned_by_target) return fail(ErrorKind::InvalidArgument, "Unknown texture");
    // The check runs against the description stored at creation, so the level, the layer and the
    // byte count are judged before GL reads from the caller's memory.
    if (auto s = detail::check_update(t->desc, level, layer, data); !s) return s;
    glGetError();
    upload(*t, level, layer, data);
    if (GLenum e = glGetError(); e != GL_NO_ERROR) return fail(ErrorKind::Driver, fmt::format("Texture update failed (GL error 0x{:x})", e));
    return {};
  }

  Status update_region(TextureHandle texture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                       std::span<const std::byte> data) override {
    if (lost_) return lost_error();
    GlTexture* t = textures_.find(texture);
    if (t == nullptr || t->owned_by_target) return fail(ErrorKind::InvalidArgument, "Unknown texture");
    if (auto s = detail::check_region(t->desc, x, y, width, height, data); !s) return s;
    // An empty region is a success that touches nothing, though only after the range check, so a
    // bad position is still refused.
    if (width == 0 || height == 0) return {};
    auto [format, type] = transfer(t->desc.format);
    glGetError();
    glTextureSubImage2D(t->name, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height), format, type, data.data());
    if (GLenum e = glGetError(); e != GL_NO_ERROR) return fail(ErrorKind::Driver, fmt::format("Texture update failed (GL error 0x{:x})", e));
    return {};
  }

  // Unlike the update methods this accepts textures owned by a target, which makes rendered
  // results readable. The call waits for the device, so it doesn't suit the frame loop; read and
  // take_readback are the way that doesn't stall.
  Result<std::vector<std::byte>> read_texture(TextureHandle texture, std::uint32_t level) override {
    if (lost_) return lost_error();
    GlTexture* t = textures_.find(texture);
    if (t == nullptr || level >= t->desc.levels) return fail(ErrorKind::InvalidArgument, "Unknown texture or level");
    if (format_info(t->desc.format).compressed) return fail(ErrorKind::InvalidArgument, "Compressed textures cannot be read back");
    std::vector<std::byte> out(detail::level_size(t->desc, level));
    auto [format, type] = transfer(t->desc.format);
    glGetError();
    glGetTextureImage(t->name, static_cast<GLint>(level), format, type, static_cast<GLsizei>(out.size()), out.data());
    if (GLenum e = glGetError(); e != GL_NO_ERROR) return fail(ErrorKind::Driver, fmt::format("Texture read failed (GL error 0x{:x})", e));
    return out;
  }

  Result<std::vector<std::byte>> read_buffer(BufferHandle buffer, std::uint64_t offset, std::uint64_t size) override {
    if (lost_) return lost_error();
    GlBuffer* b = buffers_.find(buffer);
    if (b == nullptr || offset > b->size || size > b->size - offset) return fail(ErrorKind::InvalidArgument, "Buffer read out of range");
    std::vector<std::byte> out(size);
    // Makes earlier shader writes to the buffer visible to the copy below. Without it the bytes
    // could predate a dispatch that has already been recorded.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    if (size > 0) glGetNamedBufferSubData(b->name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), out.data());
    return out;
  }

  std::uint32_t native_texture(TextureHandle texture) const override {
    auto* t = const_cast<GlDevice*>(this)->textures_.find(texture);
    return t != nullptr ? t->name : 0;
  }

  // The inverse of native_texture, through the map that keep_texture and drop_texture maintain. An
  // unknown name yields an empty handle. Names of deleted textures can be reused by GL, so an
  // answer holds only while that texture lives.
  TextureHandle texture_of_native(std::uint32_t name) const override {
    auto it = by_name_.find(name);
    return it != by_name_.end() ? it->second : TextureHandle{};
  }

  Result<ComputeHandle> create_compute(const ComputeDesc& desc) override {
    if (lost_) return lost_error();
    if (!caps_.compute) return fail(ErrorKind::Unsupported, "Compute programs are not supported by the device");
    auto program = link({{GL_COMPUTE_SHADER, desc.source}}, desc.label, "Compute program");
    if (!program) return std::unexpected(program.error());
    return computes_.insert<ComputeHandle>({*program});
  }

  void destroy(ComputeHandle program) override {
    if (auto p = computes_.take(program)) glDeleteProgram(p->name);
  }

  void destroy(TextureHandle texture) override {
    drawn_.known = false;  // a deleted name may come back for a new object
    GlTexture* t = textures_.find(texture);
    // A target's textures are refused silently here: the framebuffer still refers to them, and
    // they are released with the target.
    if (t == nullptr || t->owned_by_target) return;
    auto taken = drop_texture(texture);
    glDeleteTextures(1, &taken->name);
    counters_.texture_bytes -= taken->bytes;
  }

  Result<ProgramHandle> create_program(const ProgramDesc& desc) override {
    if (lost_) return lost_error();
    // The stage order is part of the contract: link derives the kept program's key from the
    // sources in this order.
    auto program = link({{GL_VERTEX_SHADER, desc.vertex}, {GL_FRAGMENT_SHADER, desc.fragment}}, desc.label, "Shader program");
    if (!program) return std::unexpected(program.error());
    return programs_.insert<ProgramHandle>({*program});
  }

  void destroy(ProgramHandle program) override {
    drawn_.known = false;  // a deleted name may come back for a new object
    if (auto p = programs_.take(program)) glDeleteProgram(p->name);
  }

  // Builds a target in three steps: sampleable textures first, then the framebuffers, then the
  // completeness check. With one sample the textures are attached directly. With more, drawing
  // goes to multisampled renderbuffers and the textures hang on a second framebuffer that end_pass
  // resolves into. Nothing is counted or put in the target table until the check has passed,
  // though the textures are already in theirs.
  Result<TargetHandle> create_target(const TargetDesc& desc) override {
    if (lost_) return lost_error();
    Answering answering(answering_);
    if (auto s = detail::check_target(desc, caps_); !s) return std::unexpected(s.error());
    glGetError();
    GlTarget t;
    t.desc = desc;
    GLsizei w = static_cast<GLsizei>(desc.width), h = static_cast<GLsizei>(desc.height);
    auto samples = static_cast<GLsizei>(desc.samples);
    std::uint64_t bytes = 0;
    // A single-sampled texture of `format` owned by the target.
    auto owned = [&](TextureFormat format, bool compare) {
      GLuint texture = 0;
      glCreateTextures(GL_TEXTURE_2D, 1, &texture);
      glTextureStorage2D(texture, 1, internal_format(format), w, h);
      TextureDesc sampling{.width = desc.width, .height = desc.height, .format = format, .repeat = false};
      sampling.depth_compare = compare;
      set_sampler(texture, sampling);
      std::uint64_t b = level_bytes(format, desc.width, desc.height).value_or(0);
      bytes += b * desc.samples;
      return std::pair{texture, keep_texture({texture, b, true, sampling, GL_TEXTURE_2D})};
    };
    std::vector<TextureFormat> colors;
    if (desc.color) {
      colors.push_back(desc.color_format);
      colors.insert(colors.end(), desc.extra_colors.begin(), desc.extra_colors.end());
    }
    std::vector<GLuint> resolved;
    for (std::size_t i = 0; i < colors.size(); ++i) {
      auto [name, handle] = owned(colors[i], false);
      resolved.push_back(name);
      (i == 0 ? t.texture : t.extra.emplace_back()) = handle;
    }
    GLuint depth_name = 0;
    if (desc.layers > 1) {
      // Layered depth: one array texture; each pass attaches the layer it draws.
      glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &depth_name);
      glTextureStorage3D(depth_name, 1, GL_DEPTH_COMPONENT32F, w, h, static_cast<GLsizei>(desc.layers));
      TextureDesc sampling{.width = desc.width, .height = desc.height, .format = TextureFormat::Depth32F, .repeat = false,
                           .kind = TextureKind::Array2D, .depth = desc.layers};
      sampling.depth_compare = true;
      set_sampler(depth_name, sampling);
      std::uint64_t b = level_bytes(TextureFormat::Depth32F, desc.width, desc.height).value_or(0) * desc.layers;
      bytes += b;
      t.texture = keep_texture({depth_name, b, true, sampling, GL_TEXTURE_2D_ARRAY});
    } else if (desc.depth && (!desc.color || desc.depth_texture)) {
      auto [name, handle] = owned(TextureFormat::Depth32F, !desc.color);
      depth_name = name;
      (desc.color ? t.depth : t.texture) = handle;
    }
    std::vector<GLenum> buffers;
    for (std::size_t i = 0; i < colors.size(); ++i) buffers.push_back(static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i));
    glCreateFramebuffers(1, &t.fbo);
    // The samples live in renderbuffers, which shaders can't sample. The resolve framebuffer
    // therefore carries the single-sampled textures under the same attachment numbers, which lets
    // end_pass copy attachment i to attachment i.
    if (desc.samples > 1) {
      for (std::size_t i = 0; i < colors.size(); ++i) {
        GLuint rb = 0;
        glCreateRenderbuffers(1, &rb);
        glNamedRenderbufferStorageMultisample(rb, samples, internal_format(colors[i]), w, h);
        glNamedFramebufferRenderbuffer(t.fbo, buffers[i], GL_RENDERBUFFER, rb);
        t.color_rbs.push_back(rb);
      }
      if (desc.depth) {
        glCreateRenderbuffers(1, &t.depth_rb);
        glNamedRenderbufferStorageMultisample(t.depth_rb, samples, GL_DEPTH_COMPONENT32F, w, h);
        glNamedFramebufferRenderbuffer(t.fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth_rb);
      }
      glCreateFramebuffers(1, &t.resolve_fbo);
      for (std::size_t i = 0; i < resolved.size(); ++i) glNamedFramebufferTexture(t.resolve_fbo, buffers[i], resolved[i], 0);
      if (depth_name != 0) glNamedFramebufferTexture(t.resolve_fbo, GL_DEPTH_ATTACHMENT, depth_name, 0);
    } else {
      for (std::size_t i = 0; i < resolved.size(); ++i) glNamedFramebufferTexture(t.fbo, buffers[i], resolved[i], 0);
      if (desc.layers > 1) {
        // Layer 0 is attached merely so that the framebuffer is complete for the check below;
        // begin_pass attaches the layer that its pass names.
        glNamedFramebufferTextureLayer(t.fbo, GL_DEPTH_ATTACHMENT, depth_name, 0, 0);
      } else if (depth_name != 0) {
        glNamedFramebufferTexture(t.fbo, GL_DEPTH_ATTACHMENT, depth_name, 0);
      } else if (desc.depth) {
        glCreateRenderbuffers(1, &t.depth_rb);
        glNamedRenderbufferStorage(t.depth_rb, GL_DEPTH_COMPONENT32F, w, h);
        glNamedFramebufferRenderbuffer(t.fbo, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth_rb);
        bytes += std::uint64_t{desc.width} * desc.height * 4;
      }
    }
    // Counts the multisampled depth renderbuffer, but only when no depth texture exists, because
    // the texture's bytes were already charged once per sample. At 1920 x 1080 with 4 samples this
    // is 1920 * 1080 * 4 * 4 = 33177600 bytes.
    if (desc.samples > 1 && desc.depth && depth_name == 0) bytes += std::uint64_t{desc.width} * desc.height * 4 * desc.samples;
    // A framebuffer without colour must say so, as its default draw buffer names an attachment
    // that isn't there. With colours the list must be set explicitly, because a new framebuffer
    // writes only to attachment 0.
    if (buffers.empty()) {
      glNamedFramebufferDrawBuffer(t.fbo, GL_NONE);
      glNamedFramebufferReadBuffer(t.fbo, GL_NONE);
    } else {
      glNamedFramebufferDrawBuffers(t.fbo, static_cast<GLsizei>(buffers.size()), buffers.data());
      if (t.resolve_fbo != 0) glNamedFramebufferDrawBuffers(t.resolve_fbo, static_cast<GLsizei>(buffers.size()), buffers.data());
    }
    GLenum status = glCheckNamedFramebufferStatus(t.fbo, GL_FRAMEBUFFER);
    GLenum e = glGetError();
    // Undoes the half-built target: the textures through their handles, then the framebuffers and
    // renderbuffers. The byte total hasn't reached the counters yet, so nothing has to be
    // subtracted.
    if (status != GL_FRAMEBUFFER_COMPLETE || e != GL_NO_ERROR) {
      release_target_textures(t);
      free_target(t);
      return fail(e == GL_OUT_OF_MEMORY ? ErrorKind::OutOfMemory : ErrorKind::Driver,
                  fmt::format("Render target of {} x {} could not be created (status 0x{:x}, error 0x{:x})", desc.width,
                              desc.height, status, e));
    }
    t.bytes = bytes;
    counters_.texture_bytes += bytes;
    return targets_.insert<TargetHandle>(t);
  }

  void destroy(TargetHandle target) override {
    // The window's framebuffer belongs to the context and stays for the device's life.
    if (target == screen_) return;
    if (auto t = targets_.take(target)) {
      counters_.texture_bytes -= t->bytes;
      release_target_textures(*t);
      free_target(*t);
    }
  }

  TextureHandle target_texture(TargetHandle target) const override {
    auto* t = const_cast<GlDevice*>(this)->targets_.find(target);
    return t != nullptr ? t->texture : TextureHandle{};
  }
  // Index 0 is the main colour and the others are shifted by one: index 2 is extra[1]. A
  // depth-only target yields an empty handle even for index 0, where target_texture would return
  // its depth.
  TextureHandle target_color(TargetHandle target, std::size_t index) const override {
    auto* t = const_cast<GlDevice*>(this)->targets_.find(target);
    if (t == nullptr || !t->desc.color) return {};
    if (index == 0) return t->texture;
    return index - 1 < t->extra.size() ? t->extra[index - 1] : TextureHandle{};
  }
  TextureHandle target_depth(TargetHandle target) const override {
    auto* t = const_cast<GlDevice*>(this)->targets_.find(target);
    if (t == nullptr) return {};
    // For a depth-only target the depth is its main texture. For a colour target the handle is
    // empty unless a readable depth was asked for.
    return t->desc.color ? t->depth : t->texture;
  }
  TargetHandle screen() const override { return screen_; }
  // Only the recorded size changes, and begin_pass, blit and read take their rectangles from it.
  // The caller must call this when the window changes; without a screen target it does nothing.
  void set_screen_size(std::uint32_t width, std::uint32_t height) override {
    if (GlTarget* t = targets_.find(screen_)) {
      t->desc.width = width;
      t->desc.height = height;
    }
  }

  // Never blocks: each fence is asked with a zero timeout. Fences stand in submission order, so
  // the first one not yet signalled ends the search. After a loss no fence can be relied on, so
  // everything submitted counts as completed, which lets callbacks and waiting read-backs finish.
  // The marker must move before the timings are read and the callbacks run, since both go by it.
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
    if (!lost_) read_timed();
    run_callbacks();
  }

  void wait(std::uint64_t marker) override {
    while (!fences_.empty() && fences_.front().first <= marker && !lost_) {
      // Waits up to one second at a time, with the flush bit so that the fence is sure to reach
      // the device. The poll that follows removes it if it was signalled; otherwise the loop waits
      // again. A marker beyond the last submission just drains every fence.
      glClientWaitSync(fences_.front().second, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
      poll();
    }
    poll();
  }

  // The function doesn't run here, even if the marker has already completed: it runs inside a
  // later poll or wait, on the thread that makes that call.
  void on_completed(std::uint64_t marker, std::function<void()> fn) override { callbacks_.emplace(marker, std::move(fn)); }
  std::uint64_t submitted() const override { return submitted_; }
  std::uint64_t completed() const override { return completed_; }

  // An empty result means either not ready yet or an unknown handle, so a caller that polls must
  // not reuse a handle that has already given its image. A successful call consumes the handle and
  // its buffer.
  std::optional<Image> take_readback(ReadbackHandle handle) override {
    GlReadback* r = readbacks_.find(handle);
    if (r == nullptr || r->marker > completed_) return std::nullopt;
    Image image{r->width, r->height, std::vector<std::uint8_t>(std::size_t{r->width} * r->height * 4)};
    std::size_t row = std::size_t{r->width} * 4;
    // On a lost device the caller still gets an image of the right size, filled with zeros,
    // instead of waiting for one that will never come.
    if (!lost_) {
      std::vector<std::uint8_t> raw(image.rgba.size());
      glGetNamedBufferSubData(r->pbo, 0, static_cast<GLsizeiptr>(raw.size()), raw.data());
      // GL stores the bottom row first and the image wants the top row first. With a height of 4,
      // row 0 is taken from raw row 3 and row 3 from raw row 0.
      for (std::uint32_t y = 0; y < r->height; ++y)
        std::memcpy(image.rgba.data() + y * row, raw.data() + (r->height - 1 - y) * row, row);
    }
    glDeleteBuffers(1, &r->pbo);
    readbacks_.take(handle);
    return image;
  }

 protected:
  // Leaves pass_target_ null when the pass can't run; draw, draw_ranges, mark_pass and end_pass
  // test it, so the rest of such a pass is skipped after a single error. The pointer leads into
  // the target table and is used until end_pass.
  void begin_pass(TargetHandle target, const PassDesc& desc) override {
    if (lost_) return;
    drawn_.known = false;  // other code may have drawn on the context between passes
    GlTarget* t = targets_.find(target);
    if (t == nullptr) {
      report_error("Pass names a destroyed target");
      pass_target_ = nullptr;
      return;
    }
    if (desc.layer >= t->desc.layers) {
      report_error(fmt::format("Pass names layer {} of a target with {}", desc.layer, t->desc.layers));
      pass_target_ = nullptr;
      return;
    }
    pass_target_ = t;
    pass_triangles_ = 0;  // a new target starts a new part on the device anyway
    pass_handed_ = false;
    begin_timed(what_of(*t, desc.layer));
    // One framebuffer serves all layers of a layered depth target, so the layer to draw is
    // attached anew for each pass. This comes before the clear, which must hit that layer and not
    // the last pass's.
    if (t->desc.layers > 1)
      if (GlTexture* layered = textures_.find(t->texture))
        glNamedFramebufferTextureLayer(t->fbo, GL_DEPTH_ATTACHMENT, layered->name, 0, static_cast<GLint>(desc.layer));
    glBindFramebuffer(GL_FRAMEBUFFER, t->screen ? 0 : t->fbo);
    glViewport(0, 0, static_cast<GLsizei>(t->desc.width), static_cast<GLsizei>(t->desc.height));
    // With encoding off, the shader's values go into an sRGB target unchanged. end_pass turns it
    // on again, so a pass that wants the default needs no call.
    if (!desc.encode_srgb) glDisable(GL_FRAMEBUFFER_SRGB);
    pass_encodes_ = desc.encode_srgb;
    // Clears obey the write masks. If the last draw of an earlier pass had colour or depth writes
    // off, the clear below would leave that buffer as it was. The mirror is marked unknown at the
    // top, so the first draw sets its own masks again.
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
    // A copy is kept because bind_uniforms may replace the ring in mid-pass and must then write
    // this block again, when the caller's bytes need not exist any more.
    pass_uniforms_.assign(desc.uniforms);
    if (!desc.uniforms.empty()) bind_uniforms(1, desc.uniforms);
  }

  // Looks everything up before it touches the context, so a draw with a stale handle is reported
  // and leaves no half-set state. A draw of zero vertices is skipped silently. The order after
  // that is pipeline, inputs, uniforms, call; set_inputs also turns the byte offsets into the
  // first vertex and instance that the call needs.
  void draw(const PipelineState& state, const DrawItem& item) override {
    if (lost_ || pass_target_ == nullptr || item.count == 0) return;
    GlProgram* program = programs_.find(state.program);
    GlBuffer* vertices = buffers_.find(item.vertices);
    if (program == nullptr || vertices == nullptr) {
      report_error("Draw names a destroyed program or buffer");
      return;
    }
    GlBuffer* indices = item.index_type == IndexType::None ? nullptr : buffers_.find(item.indices);
    if (item.index_type != IndexType::None && indices == nullptr) {
      report_error("Draw names a destroyed index buffer");
      return;
    }
    if (item.scissor && (item.scissor->width < 0 || item.scissor->height < 0)) {
      report_error("Draw's scissor has a negative size");
      return;
    }
    // A pass's draws mostly share their state, and every change makes the
    // driver validate the draw again (a software device pays for that on the
    // thread that records the frame), so only what differs is set.
    GlBuffer* instanced = buffers_.find(item.instances);
    const GLuint indices_name = indices != nullptr ? indices->name : 0;
    set_pipeline(state, program->name);
    const DrawBase base = set_inputs(item, vertices->name, instanced != nullptr ? instanced->name : 0, indices_name);
    // Only now does the mirror hold in full: set_pipeline and set_inputs each filled their half,
    // and both had to see the old value to decide whether to set everything.
    drawn_.known = true;
    GLenum primitive = state.primitive == Primitive::Lines ? GL_LINES : GL_TRIANGLES;
    if (!item.uniforms.empty()) bind_uniforms(0, item.uniforms);
    // An instance count of 0 still draws once, so a plain mesh needs no count.
    auto instances = static_cast<GLsizei>(std::max<std::uint32_t>(item.instance_count, 1));
    if (indices != nullptr) {
      GLenum type = item.index_type == IndexType::U16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
      // With an index buffer in the vertex array, the pointer argument is a byte offset into it.
      // The base vertex is added to each index, so meshes that share one buffer can keep indices
      // that start at 0.
      glDrawElementsInstancedBaseVertexBaseInstance(
          primitive, static_cast<GLsizei>(item.count), type,
          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(item.index_offset)), instances, base.vertex, base.instance);
    } else {
      glDrawArraysInstancedBaseInstance(primitive, base.vertex, static_cast<GLsizei>(item.count), instances, base.instance);
    }
    ++frame_draws_;
    frame_triangles_ += std::uint64_t{item.count} / 3 * static_cast<std::uint64_t>(instances);
    hand_over_after(std::uint64_t{item.count} / 3 * static_cast<std::uint64_t>(instances));
  }

  void draw_ranges(const PipelineState& state, const DrawItem& item, std::span<const DrawRange> ranges) override {
    const std::uint64_t stride = item.layout.stride;
    if (lost_ || pass_target_ == nullptr || ranges.empty()) return;
    // Runs that gain nothing take the base class's path: unindexed draws, which the indexed
    // indirect call can't express, a zero stride, by which no offset can be divided, and a single
    // range.
    if (item.index_type == IndexType::None || stride == 0 || ranges.size() == 1) {
      Device::draw_ranges(state, item, ranges);
      return;
    }
    // One indirect call per run of ranges whose vertices lie a whole number
    // of vertices apart (the call names each range's first vertex, not its
    // byte offset); a software device then validates the state once for the
    // run instead of once a draw.
    const std::uint64_t index_size = item.index_type == IndexType::U16 ? 2 : 4;
    // Offsets must divide evenly because an indirect command counts in vertices, indices and
    // instances, not bytes. With a stride of 32, vertex offsets 64 and 160 both leave 0 and join;
    // 168 leaves 8 and starts another run.
    auto joins = [&](const DrawRange& r, std::uint64_t base) {
      return r.vertex_offset % stride == base && r.index_offset % index_size == 0 && r.instance_offset % kInstanceStride == 0;
    };
    for (std::size_t i = 0; i < ranges.size();) {
      const std::uint64_t base = ranges[i].vertex_offset % stride;
      std::size_t end = i;
      while (end < ranges.size() && joins(ranges[end], base)) ++end;
      // A run of one isn't worth a command buffer. The first range may also fail the test itself,
      // on its index or instance offset; the run is then empty, and taking at least one range
      // keeps the loop moving forward.
      if (end - i < 2) {
        Device::draw_ranges(state, item, ranges.subspan(i, std::max<std::size_t>(end - i, 1)));
        i = std::max(end, i + 1);
        continue;
      }
      draw_indirect(state, item, base, ranges.subspan(i, end - i));
      i = end;
    }
  }

  // Splits the running pass's timing: what was drawn so far keeps the old name and what follows is
  // timed under the new one. The query must end before the next begins, as GL allows one active
  // query of a kind at a time.
  void mark_pass(std::string_view what) override {
    if (!profiling_ || pass_target_ == nullptr) return;
    end_timed();
    begin_timed(std::string(what));
  }

  // The state is put back before the early return, so that a pass on a destroyed target or a lost
  // device doesn't leave its scissor, samplers or encoding to the next one. Multisampled targets
  // are then resolved, still within the pass's timing, so the resolve counts towards its cost.
  void end_pass() override {
    // What only some passes set goes back to what every other pass expects.
    if (std::exchange(scissor_on_, false)) glDisable(GL_SCISSOR_TEST);
    if (std::exchange(samplers_on_, false))
      for (std::size_t unit = 0; unit < kMaxTextures; ++unit) glBindSampler(static_cast<GLuint>(unit), 0);
    if (!std::exchange(pass_encodes_, true)) glEnable(GL_FRAMEBUFFER_SRGB);
    drawn_.known = false;
    if (lost_ || pass_target_ == nullptr) return;
    GlTarget* t = pass_target_;
    // Kept for the next pass on this target, which uses half of it as the point for its early
    // flush.
    t->pass_triangles = pass_triangles_;
    if (t->resolve_fbo != 0) {
      GLint w = static_cast<GLint>(t->desc.width), h = static_cast<GLint>(t->desc.height);
      std::size_t colors = t->desc.color ? 1 + t->extra.size() : 0;
      // One attachment at a time: a blit copies only the read buffer.
      for (std::size_t i = 0; i < colors; ++i) {
        auto attachment = static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i);
        glNamedFramebufferReadBuffer(t->fbo, attachment);
        glNamedFramebufferDrawBuffer(t->resolve_fbo, attachment);
        glBlitNamedFramebuffer(t->fbo, t->resolve_fbo, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
      if (t->depth) glBlitNamedFramebuffer(t->fbo, t->resolve_fbo, 0, 0, w, h, 0, 0, w, h, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
      // The loop left both framebuffers pointing at the last attachment. They are set back to what
      // create_target chose: reading from the first and drawing to the full list.
      if (colors > 0) {
        glNamedFramebufferReadBuffer(t->fbo, GL_COLOR_ATTACHMENT0);
        std::vector<GLenum> buffers;
        for (std::size_t i = 0; i < colors; ++i) buffers.push_back(static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i));
        glNamedFramebufferDrawBuffers(t->resolve_fbo, static_cast<GLsizei>(colors), buffers.data());
      }
    }
    end_timed();
    pass_target_ = nullptr;
  }

  void dispatch(const DispatchItem& item) override {
    // The program and the texture units change below, so a draw after this must not trust the
    // mirror.
    drawn_.known = false;
    if (lost_) return;
    GlProgram* program = computes_.find(item.program);
    if (program == nullptr) {
      report_error("Dispatch names a destroyed compute program");
      return;
    }
    glUseProgram(program->name);
    for (std::size_t unit = 0; unit < kMaxTextures; ++unit) {
      GlTexture* t = textures_.find(item.textures[unit]);
      glBindTextureUnit(static_cast<GLuint>(unit), t != nullptr ? t->name : 0);
    }
    for (std::size_t unit = 0; unit < kMaxImages; ++unit) {
      const ImageBinding& b = item.images[unit];
      GlTexture* t = textures_.find(b.texture);
      // An empty image slot is skipped, not unbound, so what an earlier dispatch put there stays.
      // Texture units, in contrast, are set to 0 when empty.
      if (t == nullptr) continue;
      GLenum access = b.access == ImageBinding::Access::Read ? GL_READ_ONLY
                      : b.access == ImageBinding::Access::Write ? GL_WRITE_ONLY : GL_READ_WRITE;
      // Without a layer, an array, cube or volume is bound whole and the shader picks the layer.
      // With one, just that layer is bound, as if it were a 2D image.
      bool layered = !b.layer && t->desc.kind != TextureKind::D2;
      glBindImageTexture(static_cast<GLuint>(unit), t->name, static_cast<GLint>(b.level), layered ? GL_TRUE : GL_FALSE,
                         static_cast<GLint>(b.layer.value_or(0)), access, image_format(t->desc.format));
    }
    for (std::size_t slot = 0; slot < kMaxStorageBuffers; ++slot) {
      const StorageBinding& b = item.buffers[slot];
      GlBuffer* buffer = buffers_.find(b.buffer);
      if (buffer == nullptr || b.offset >= buffer->size) continue;
      // A size of 0 means the rest of the buffer, and a larger size is cut to it. For a buffer of
      // 1024 bytes at offset 256, sizes 0 and 1000 both bind 768 bytes. An offset at or past the
      // end was skipped above, since GL refuses an empty range.
      std::uint64_t size = b.size == 0 ? buffer->size - b.offset : std::min(b.size, buffer->size - b.offset);
      glBindBufferRange(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(slot), buffer->name, static_cast<GLintptr>(b.offset),
                        static_cast<GLsizeiptr>(size));
    }
    if (!item.uniforms.empty()) bind_uniforms(0, item.uniforms);
    begin_timed("dispatch");
    glDispatchCompute(item.groups[0], item.groups[1], item.groups[2]);
    // Shader writes to images and storage buffers aren't ordered against later use by themselves.
    // The full barrier lets the next draw, dispatch or copy read the results without knowing what
    // this one wrote.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    end_timed();
  }

  // Copies colour only and scales with linear filtering when the sizes differ. A multisampled
  // source is read from its resolved copy, which end_pass fills, so its pass must have ended
  // first.
  void blit(TargetHandle source, TargetHandle destination) override {
    if (lost_) return;
    GlTarget* s = targets_.find(source);
    GlTarget* d = targets_.find(destination);
    if (s == nullptr || d == nullptr || !s->desc.color) return;
    GLuint from = s->resolve_fbo != 0 ? s->resolve_fbo : s->fbo;
    GLuint to = d->screen ? 0 : d->fbo;
    begin_timed("copy to " + what_of(*d, 0));
    glBlitNamedFramebuffer(from, to, 0, 0, static_cast<GLint>(s->desc.width), static_cast<GLint>(s->desc.height), 0, 0,
                           static_cast<GLint>(d->desc.width), static_cast<GLint>(d->desc.height), GL_COLOR_BUFFER_BIT,
                           GL_LINEAR);
    end_timed();
  }

  // Starts a copy into a buffer and returns without waiting for the pixels, which take_readback
  // collects later. Whatever the target's format, the result is 8-bit RGBA, so 4 bytes a pixel:
  // 640 x 480 needs 1228800 bytes.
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
    // As long as a pack buffer is bound, GL takes destination pointers as offsets into it. Left
    // bound, it would break read_texture, which passes a real address.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The copy is part of the frame being recorded, which will carry the next marker. If submit is
    // never called, the read-back never becomes ready.
    return readbacks_.insert<ReadbackHandle>({submitted_ + 1, pbo, t->desc.width, t->desc.height});
  }

  // Closes the frame: publishes its counters and starts them afresh, files its timing queries
  // under the new marker, then places the fence. The fence must come after all of the frame's
  // commands, as its signal is taken to mean that they are done. On a lost device the marker still
  // rises, and poll treats it as completed.
  std::uint64_t submit() override {
    ++submitted_;
    counters_.draws = frame_draws_;
    counters_.triangles = frame_triangles_;
    counters_.handovers = frame_handovers_;
    frame_draws_ = frame_triangles_ = frame_handovers_ = 0;
    // Uniforms written from here on belong to the next frame. bind_uniforms uses this count to
    // decide between wrapping the ring and growing it.
    ubo_frame_bytes_ = 0;
    if (!frame_timed_.empty()) timed_frames_.emplace_back(submitted_, std::exchange(frame_timed_, {}));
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

  // Change this between passes: begin_timed and end_timed both look at the flag, and a query begun
  // must also be ended.
  void set_profiling(bool on) override { profiling_ = on && !lost_; }
  FrameProfile profile() const override { return profile_; }

 private:
  // Opens a time query, and a fragment count where the driver has one, and files them with the
  // frame. Only one of each kind may be active, so end_timed has to come before the next call.
  void begin_timed(std::string what) {
    if (!profiling_) return;
    Timed t{std::move(what)};
    glGenQueries(1, &t.time);
    glBeginQuery(GL_TIME_ELAPSED, t.time);
    if (statistics_) {
      glGenQueries(1, &t.fragments);
      glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, t.fragments);
    }
    frame_timed_.push_back(std::move(t));
  }
  void end_timed() {
    if (!profiling_ || frame_timed_.empty()) return;
    glEndQuery(GL_TIME_ELAPSED);
    if (statistics_) glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
  }
  // Reads the queries of completed frames; the newest becomes the profile.
  void read_timed() {
    // Only completed frames are read, so asking for a result doesn't stall. Frames are taken in
    // order and each overwrites profile_, so the last one stays. A time of 2500000 nanoseconds
    // becomes 2.5 ms.
    while (!timed_frames_.empty() && timed_frames_.front().first <= completed_) {
      std::vector<PassTime> out;
      for (Timed& t : timed_frames_.front().second) {
        PassTime p{std::move(t.what)};
        GLuint64 ns = 0;
        glGetQueryObjectui64v(t.time, GL_QUERY_RESULT, &ns);
        p.ms = static_cast<double>(ns) / 1e6;
        glDeleteQueries(1, &t.time);
        if (t.fragments != 0) {
          GLuint64 n = 0;
          glGetQueryObjectui64v(t.fragments, GL_QUERY_RESULT, &n);
          p.fragments = n;
          glDeleteQueries(1, &t.fragments);
        }
        out.push_back(std::move(p));
      }
      profile_ = {timed_frames_.front().first, std::move(out)};
      timed_frames_.erase(timed_frames_.begin());
    }
  }
  std::string what_of(const GlTarget& t, std::uint32_t layer) const {
    std::string what = t.desc.label.empty() ? std::string("target") : t.desc.label;
    if (t.desc.layers > 1) what += fmt::format(" [{}]", layer);
    return what;
  }

  // The uniform ring starts small: the driver clears a buffer's storage when
  // it is made, and a software one pays for every page of it at start-up. It
  // doubles (up to the largest size) when one frame's uniforms outgrow it.
  static constexpr GLsizeiptr kUboRingFirst = 64 << 10;
  static constexpr GLsizeiptr kUboRingLargest = 8 << 20;

  std::unexpected<GpuError> lost_error() const { return fail(ErrorKind::Lost, "Graphics device was lost"); }
  std::uint64_t buffers_live() const { return const_cast<GlDevice*>(this)->buffers_.live(); }

  // Deletes the framebuffers and renderbuffers but not the textures. The names are set to 0
  // afterwards, which makes a second call harmless. The screen is left alone because its
  // framebuffer isn't the device's own.
  static void free_target(GlTarget& t) {
    if (t.screen) return;
    if (t.fbo != 0) glDeleteFramebuffers(1, &t.fbo);
    if (t.resolve_fbo != 0) glDeleteFramebuffers(1, &t.resolve_fbo);
    for (GLuint rb : t.color_rbs) glDeleteRenderbuffers(1, &rb);
    if (t.depth_rb != 0) glDeleteRenderbuffers(1, &t.depth_rb);
    t.color_rbs.clear();
    t.fbo = t.resolve_fbo = t.depth_rb = 0;
  }

  // Handles that were never filled, such as the depth of a target without readable depth, simply
  // find nothing. It needs no change to the counters, which hold the target's total as one sum.
  void release_target_textures(GlTarget& t) {
    for (TextureHandle h : {t.texture, t.depth})
      if (auto tex = drop_texture(h)) glDeleteTextures(1, &tex->name);
    for (TextureHandle h : t.extra)
      if (auto tex = drop_texture(h)) glDeleteTextures(1, &tex->name);
    t.extra.clear();
  }

  // One level of one layer (all slices of a volume level).
  static void upload(const GlTexture& t, std::uint32_t level, std::uint32_t layer, std::span<const std::byte> bytes) {
    const TextureDesc& desc = t.desc;
    // Each level halves the size, rounded down and never below 1: a texture 20 texels wide has
    // levels of 20, 10, 5, 2 and 1. The bytes must fit exactly this size, which the callers check
    // first.
    auto w = static_cast<GLsizei>(std::max<std::uint32_t>(desc.width >> level, 1));
    auto h = static_cast<GLsizei>(std::max<std::uint32_t>(desc.height >> level, 1));
    auto lvl = static_cast<GLint>(level);
    GLenum internal = internal_format(desc.format);
    bool compressed = format_info(desc.format).compressed;
    auto size = static_cast<GLsizei>(bytes.size());
    auto [format, type] = transfer(desc.format);
    if (desc.kind == TextureKind::D2) {
      if (compressed) glCompressedTextureSubImage2D(t.name, lvl, 0, 0, w, h, internal, size, bytes.data());
      else glTextureSubImage2D(t.name, lvl, 0, 0, w, h, format, type, bytes.data());
      return;
    }
    // A volume starts at slice 0 and sends all slices of the level at once. The other kinds send
    // one layer, and for a cube GL's direct state access treats the face number as that layer.
    GLint z = desc.kind == TextureKind::D3 ? 0 : static_cast<GLint>(layer);
    auto d = desc.kind == TextureKind::D3 ? static_cast<GLsizei>(std::max<std::uint32_t>(desc.depth >> level, 1)) : 1;
    if (compressed) glCompressedTextureSubImage3D(t.name, lvl, 0, 0, z, w, h, d, internal, size, bytes.data());
    else glTextureSubImage3D(t.name, lvl, 0, 0, z, w, h, d, format, type, bytes.data());
  }

  void set_sampler(GLuint name, const TextureDesc& desc) {
    GLint wrap = desc.repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, wrap);
    // The vertical wrap follows the horizontal one unless repeat_v holds a value, which then
    // decides alone, in either direction.
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, desc.repeat_v ? (*desc.repeat_v ? GL_REPEAT : GL_CLAMP_TO_EDGE) : wrap);
    glTextureParameteri(name, GL_TEXTURE_WRAP_R, desc.kind == TextureKind::D3 ? wrap : GL_CLAMP_TO_EDGE);
    bool mips = desc.levels > 1;
    // A mipmap filter is chosen only when there are levels to filter between. With linear
    // filtering it blends two levels, otherwise it takes the nearest.
    GLint min = desc.linear ? (mips ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR) : (mips ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, min);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, desc.linear ? GL_LINEAR : GL_NEAREST);
    glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(desc.levels - 1));
    if (desc.anisotropy > 1) glTextureParameterf(name, GL_TEXTURE_MAX_ANISOTROPY, static_cast<float>(desc.anisotropy));
    // Sampling then returns the result of a comparison instead of the depth: it passes where the
    // reference is greater than or equal to the stored value. Shaders must use a shadow sampler
    // for such a texture.
    if (desc.depth_compare) {
      glTextureParameteri(name, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
      glTextureParameteri(name, GL_TEXTURE_COMPARE_FUNC, GL_GEQUAL);
    }
  }

  void make_uniform_ring(GLsizeiptr capacity) {
    // A replaced ring stays alive in the driver while draws still read it.
    if (ubo_ != 0) glDeleteBuffers(1, &ubo_);
    glCreateBuffers(1, &ubo_);
    glNamedBufferStorage(ubo_, capacity, nullptr, GL_DYNAMIC_STORAGE_BIT);
    ubo_capacity_ = capacity;
    ubo_offset_ = 0;
  }

  // Copies a block to the ring's next free place and binds that range. Each call takes a fresh
  // range, so earlier draws keep reading their own bytes. The offset moves by the size rounded up
  // to the alignment: 100 bytes with an alignment of 256 use 256.
  void bind_uniforms(GLuint binding, std::string_view bytes) {
    auto size = static_cast<GLsizeiptr>(bytes.size());
    auto align = static_cast<GLsizeiptr>(ubo_align_);
    if (ubo_offset_ + size > ubo_capacity_) {
      // Wrapping inside one frame would overwrite uniforms its own earlier
      // draws still read, which makes the driver wait for them: grow instead.
      if (ubo_frame_bytes_ + size > ubo_capacity_ / 2 && ubo_capacity_ < kUboRingLargest) {
        GLsizeiptr capacity = ubo_capacity_;
        while (capacity < kUboRingLargest && capacity < 2 * (ubo_frame_bytes_ + size)) capacity *= 2;
        make_uniform_ring(std::max(capacity, size));
        // Deleting the old ring unbound the pass's own block: the pass's
        // later draws would read no pass uniforms at all.
        if (binding != 1 && !pass_uniforms_.empty() && pass_target_ != nullptr) bind_uniforms(1, pass_uniforms_);
      } else {
        // Below the largest size, wrapping happens only if the frame's uniforms fit in half the
        // ring. The frame then began past the middle and the new block ends before it, so the two
        // can't overlap. A ring already at its largest wraps regardless.
        ubo_offset_ = 0;
      }
    }
    glNamedBufferSubData(ubo_, ubo_offset_, size, bytes.data());
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, ubo_, ubo_offset_, size);
    const GLsizeiptr used = (size + align - 1) / align * align;
    ubo_offset_ += used;
    ubo_frame_bytes_ += used;
  }

  // The field order and sizes are laid down by GL for indexed indirect draws. The five 4-byte
  // fields are packed without gaps, which is why the multi-draw call can pass a stride of 0.
  struct IndirectCommand {
    GLuint count, instances, first_index;
    GLint base_vertex;
    GLuint base_instance;
  };
  // Draws the ranges (indexed, each a whole number of vertices past `base`)
  // with one multi-draw call.
  void draw_indirect(const PipelineState& state, const DrawItem& item, std::uint64_t base, std::span<const DrawRange> ranges) {
    GlProgram* program = programs_.find(state.program);
    GlBuffer* vertices = buffers_.find(item.vertices);
    GlBuffer* indices = buffers_.find(item.indices);
    if (program == nullptr || vertices == nullptr || indices == nullptr) {
      report_error("Draw names a destroyed program or buffer");
      return;
    }
    const std::uint64_t stride = item.layout.stride, index_size = item.index_type == IndexType::U16 ? 2 : 4;
    GlBuffer* instanced = buffers_.find(item.instances);
    std::vector<IndirectCommand> commands;
    commands.reserve(ranges.size());
    std::uint64_t triangles = 0;
    for (const DrawRange& r : ranges) {
      // Empty ranges are left out here, and if none is left the method returns before it touches
      // the context.
      if (r.count == 0) continue;
      const std::uint32_t instances = std::max<std::uint32_t>(r.instance_count, 1);
      // With a stride of 32, a base of 8 and a vertex offset of 104, the base vertex is (104 - 8)
      // / 32 = 3. With 16-bit indices, index offset 600 becomes first index 300.
      commands.push_back({r.count, instances, static_cast<GLuint>(r.index_offset / index_size),
                          static_cast<GLint>((r.vertex_offset - base) / stride),
                          instanced != nullptr ? static_cast<GLuint>(r.instance_offset / kInstanceStride) : 0});
      triangles += std::uint64_t{r.count} / 3 * instances;
    }
    if (commands.empty()) return;
    DrawItem shared = item;
    // The array gets the remainder shared by all ranges as its start, and the whole vertices go
    // into the commands. Passing 0 as the instance offset likewise leaves the instance position to
    // each command.
    shared.vertex_offset = base;
    shared.instance_offset = 0;
    set_pipeline(state, program->name);
    (void)set_inputs(shared, vertices->name, instanced != nullptr ? instanced->name : 0, indices->name);
    drawn_.known = true;
    if (!item.uniforms.empty()) bind_uniforms(0, item.uniforms);
    const auto bytes = static_cast<GLsizeiptr>(commands.size() * sizeof(IndirectCommand));
    // The buffer is filled from front to back, then started again. 100 commands take 2000 bytes:
    // the first call makes a buffer of 16384, eight calls fit, and the ninth starts at 0 again. It
    // is replaced only when a batch exceeds a quarter of it, so that restarts stay rare.
    if (indirect_offset_ + bytes > indirect_capacity_) {
      indirect_offset_ = 0;
      if (bytes * 4 > indirect_capacity_) {
        // A replaced buffer stays alive in the driver while draws still read it.
        if (indirect_ != 0) glDeleteBuffers(1, &indirect_);
        indirect_capacity_ = std::max<GLsizeiptr>(bytes * 8, 16 << 10);
        glCreateBuffers(1, &indirect_);
        glNamedBufferStorage(indirect_, indirect_capacity_, nullptr, GL_DYNAMIC_STORAGE_BIT);
      }
    }
    glNamedBufferSubData(indirect_, indirect_offset_, bytes, commands.data());
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, indirect_);
    glMultiDrawElementsIndirect(state.primitive == Primitive::Lines ? GL_LINES : GL_TRIANGLES,
                                item.index_type == IndexType::U16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                reinterpret_cast<const void*>(static_cast<std::uintptr_t>(indirect_offset_)),
                                static_cast<GLsizei>(commands.size()), 0);
    indirect_offset_ += bytes;
    ++frame_draws_;
    frame_triangles_ += triangles;
    hand_over_after(triangles);
  }

  // A software device sets up and sorts a pass's triangles into its tiles on
  // this thread, and its rasterizer threads start on them only when they are
  // handed over: by a flush, a change of target or the frame's end. A large
  // pass is handed over once half way (by what the target's last pass drew),
  // so that the rasterizer threads fill the tiles with its first half while
  // this thread sets up the second, instead of the two running one after the
  // other. Only once: each part ends with the rasterizer threads waiting for
  // each other, which costs a busy processor more than a part gains. Draws
  // keep their order and the target keeps what the first part drew, so the
  // picture is the same.
  void hand_over_after(std::uint64_t triangles) {
    if (!caps_.software || pass_target_ == nullptr) return;
    pass_triangles_ += triangles;
    // The first part must reach half of the target's last pass, and at least the fixed minimum.
    // After a pass of 40000 triangles the flush comes at 20000; after one of 8000 it waits for
    // 6000. A target's first pass has no history, so the minimum alone decides.
    if (pass_handed_ || pass_triangles_ < std::max(kHandOverTriangles, pass_target_->pass_triangles / 2)) return;
    glFlush();
    pass_handed_ = true;
    ++frame_handovers_;
  }

  // The fixed-function state of `state`, where it differs from the last draw's.
  void set_pipeline(const PipelineState& state, GLuint program) {
    DrawState& was = drawn_;
    const bool all = !was.known;
    if (all || was.program != program) glUseProgram(program);
    if (all || was.pipeline.cull != state.cull) {
      state.cull == Cull::None ? glDisable(GL_CULL_FACE) : glEnable(GL_CULL_FACE);
      if (state.cull != Cull::None) glCullFace(state.cull == Cull::Back ? GL_BACK : GL_FRONT);
    }
    if (all || was.pipeline.blend != state.blend) {
      switch (state.blend) {
        case Blend::Opaque: glDisable(GL_BLEND); break;
        case Blend::Alpha:
          glEnable(GL_BLEND);
          // Alpha has its own factors so that the target's alpha collects coverage: drawing alpha
          // 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75. With the colour factors it would be 0.5 *
          // 0.5 + 0.5 * 0.5 = 0.5.
          glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
          break;
        case Blend::Additive:
          glEnable(GL_BLEND);
          glBlendFunc(GL_ONE, GL_ONE);
          break;
        case Blend::Premultiplied:
          glEnable(GL_BLEND);
          glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
          break;
      }
    }
    if (all || was.pipeline.alpha_to_coverage != state.alpha_to_coverage)
      state.alpha_to_coverage ? glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE) : glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    if (all || was.pipeline.depth != state.depth) {
      state.depth == Depth::Off ? glDisable(GL_DEPTH_TEST) : glEnable(GL_DEPTH_TEST);
      glDepthFunc(depth_func(state.depth));
    }
    if (all || was.pipeline.depth_write != state.depth_write) glDepthMask(state.depth_write ? GL_TRUE : GL_FALSE);
    if (all || was.pipeline.color_write != state.color_write) {
      GLboolean c = state.color_write ? GL_TRUE : GL_FALSE;
      glColorMask(c, c, c, c);
    }
    if (all || was.pipeline.depth_bias_slope != state.depth_bias_slope ||
        was.pipeline.depth_bias_constant != state.depth_bias_constant) {
      if (state.depth_bias_slope != 0 || state.depth_bias_constant != 0) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(state.depth_bias_slope, state.depth_bias_constant);
      } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
      }
    }
    was.program = program;
    was.pipeline = state;
  }

  // The vertex array of `layout` over these buffers at these offsets, made
  // and laid out on first use and never changed afterwards. A software
  // device builds the code that fetches a draw's vertices for the way the
  // driver lays the array out, and the driver lays out an array that keeps
  // being changed otherwise than one set once (it stops merging the
  // attributes of one buffer): one array set again for every draw made each
  // program's vertex code be built a second time a frame or two after the
  // first, code the warm-up, drawing from arrays set once, never built.
  GlVertexArray& vertex_array_for(const VertexLayout& layout, GLuint vertices, std::uint64_t vertex_base,
                                  GLuint instances, std::uint64_t instance_base, GLuint indices) {
    for (GlVertexArray& a : vertex_arrays_)
      if (a.vertices == vertices && a.vertex_base == vertex_base && a.instances == instances &&
          a.instance_base == instance_base && a.indices == indices && a.layout == layout)
        return a;
    // Buffers that live long and are drawn at many odd offsets could make
    // arrays without end: past a bound the oldest goes (made again if needed).
    if (vertex_arrays_.size() >= kMaxVertexArrays) {
      // The array bound by the last draw is passed over: deleting it would unbind it while the
      // mirror still names it. The vector keeps the order of creation, so the first other entry is
      // the oldest made, not the least recently used.
      auto oldest = std::find_if(vertex_arrays_.begin(), vertex_arrays_.end(),
                                 [&](const GlVertexArray& a) { return a.name != drawn_.array; });
      glDeleteVertexArrays(1, &oldest->name);
      vertex_arrays_.erase(oldest);
    }
    GlVertexArray& a =
        vertex_arrays_.emplace_back(GlVertexArray{layout, vertices, instances, indices, vertex_base, instance_base, 0});
    glCreateVertexArrays(1, &a.name);
    for (std::uint32_t i = 0; i < layout.count && i < kMaxAttributes; ++i) {
      const VertexAttribute& at = layout.attributes[i];
      glEnableVertexArrayAttrib(a.name, at.location);
      switch (at.format) {
        case VertexFormat::Float2: glVertexArrayAttribFormat(a.name, at.location, 2, GL_FLOAT, GL_FALSE, at.offset); break;
        case VertexFormat::Float3: glVertexArrayAttribFormat(a.name, at.location, 3, GL_FLOAT, GL_FALSE, at.offset); break;
        case VertexFormat::Float4: glVertexArrayAttribFormat(a.name, at.location, 4, GL_FLOAT, GL_FALSE, at.offset); break;
        case VertexFormat::Snorm8x4: glVertexArrayAttribFormat(a.name, at.location, 4, GL_BYTE, GL_TRUE, at.offset); break;
        case VertexFormat::Unorm8x4: glVertexArrayAttribFormat(a.name, at.location, 4, GL_UNSIGNED_BYTE, GL_TRUE, at.offset); break;
      }
      glVertexArrayAttribBinding(a.name, at.location, 0);
    }
    glVertexArrayVertexBuffer(a.name, 0, vertices, static_cast<GLintptr>(vertex_base), static_cast<GLsizei>(layout.stride));
    // Locations 4 to 6 are the instance rows, from binding 1.
    if (instances != 0) {
      // The rows follow one another at offsets 0, 16 and 32, which makes up the 48-byte stride.
      // The divisor set below moves to the next set of rows once per instance instead of once per
      // vertex.
      for (GLuint row = 0; row < 3; ++row) {
        glEnableVertexArrayAttrib(a.name, 4 + row);
        glVertexArrayAttribFormat(a.name, 4 + row, 4, GL_FLOAT, GL_FALSE, row * 16);
        glVertexArrayAttribBinding(a.name, 4 + row, 1);
      }
      glVertexArrayBindingDivisor(a.name, 1, 1);
      glVertexArrayVertexBuffer(a.name, 1, instances, static_cast<GLintptr>(instance_base),
                                static_cast<GLsizei>(kInstanceStride));
    }
    // The index buffer is part of the vertex array's state, so it is also part of the search
    // above. With no index buffer the name is 0 and the array has none.
    glVertexArrayElementBuffer(a.name, indices);
    return a;
  }

  // The vertex arrays that name a buffer go before it does (an array not
  // bound when a buffer is deleted would keep its storage alive, and the
  // name may come back for another buffer).
  void drop_vertex_arrays_of(GLuint buffer) {
    std::erase_if(vertex_arrays_, [&](const GlVertexArray& a) {
      if (a.vertices != buffer && a.instances != buffer && a.indices != buffer) return false;
      // Deleting the bound array makes GL bind 0, and the mirror follows, so the next draw binds
      // its own.
      if (drawn_.array == a.name) drawn_.array = 0;
      glDeleteVertexArrays(1, &a.name);
      return true;
    });
  }

  // The vertex array and the texture units of `item`, where they differ
  // from the last draw's; where the draw starts in its buffers. Offsets of
  // whole vertices (instances) from the array's start go to the draw, so
  // that the meshes of one buffer share one array.
  DrawBase set_inputs(const DrawItem& item, GLuint vertices, GLuint instances, GLuint indices) {
    DrawState& was = drawn_;
    const bool all = !was.known;
    const std::uint64_t stride = item.layout.stride;
    // With a stride of 32 and an offset of 100, the array starts at byte 4 and the draw at vertex
    // 3, since 3 * 32 + 4 = 100. Without a stride there are no whole vertices to take out, and the
    // offset goes into the array as it is.
    const std::uint64_t vertex_base = stride != 0 ? item.vertex_offset % stride : item.vertex_offset;
    const std::uint64_t first_vertex = stride != 0 ? item.vertex_offset / stride : 0;
    const std::uint64_t instance_base = instances != 0 ? item.instance_offset % kInstanceStride : 0;
    const std::uint64_t first_instance = instances != 0 ? item.instance_offset / kInstanceStride : 0;
    const GlVertexArray& array = vertex_array_for(item.layout, vertices, vertex_base, instances, instance_base, indices);
    if (all || was.array != array.name) glBindVertexArray(array.name);
    // Constant attribute values belong to the context and not to the vertex array, so they are set
    // again only after a draw with instance data or when the state is unknown. The shader then
    // reads an identity transform without a translation.
    if (instances == 0 && (all || was.instances != 0)) {
      // Identity rows as constant attributes when no instance buffer is given.
      glVertexAttrib4f(4, 1, 0, 0, 0);
      glVertexAttrib4f(5, 0, 1, 0, 0);
      glVertexAttrib4f(6, 0, 0, 1, 0);
    }
    was.array = array.name;
    was.instances = instances;
    for (std::size_t unit = 0; unit < kMaxTextures; ++unit) {
      GlTexture* t = textures_.find(item.textures[unit]);
      const GLuint name = t != nullptr ? t->name : 0;
      if (all || was.textures[unit] != name) glBindTextureUnit(static_cast<GLuint>(unit), name);
      was.textures[unit] = name;
    }
    const GLuint sampler = item.sampling ? sampler_of(*item.sampling) : 0;
    // When the state is unknown and no sampler is wanted, the unbinding is skipped unless
    // samplers_on_ says that some are bound. end_pass leaves the units without samplers, so the
    // first draw of most passes costs no calls here.
    if ((all && (sampler != 0 || samplers_on_)) || (!all && was.sampler != sampler)) {
      for (std::size_t unit = 0; unit < kMaxTextures; ++unit) glBindSampler(static_cast<GLuint>(unit), sampler);
      samplers_on_ = sampler != 0;
    }
    was.sampler = sampler;
    if (all || was.scissor.has_value() != item.scissor.has_value()) {
      item.scissor ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
      scissor_on_ = item.scissor.has_value();
    }
    // The rectangle is set whenever it differs, also right after the test was switched on. With
    // the test off its value doesn't matter and is left alone.
    if (item.scissor && (all || was.scissor != item.scissor))
      glScissor(item.scissor->x, item.scissor->y, item.scissor->width, item.scissor->height);
    was.scissor = item.scissor;
    return {static_cast<GLint>(first_vertex), static_cast<GLuint>(first_instance)};
  }

  // Textures must enter the table through here and leave it through drop_texture, as this pair
  // keeps by_name_ in step. drop_texture doesn't delete the GL object; its caller does.
  TextureHandle keep_texture(const GlTexture& t) {
    const TextureHandle handle = textures_.insert<TextureHandle>(t);
    by_name_[t.name] = handle;
    return handle;
  }
  std::optional<GlTexture> drop_texture(TextureHandle handle) {
    auto t = textures_.take(handle);
    if (t) by_name_.erase(t->name);
    return t;
  }

  GLuint sampler_of(const Sampling& sampling) {
    // The two flags form the index: 0 is nearest without decoding, 1 linear without, 2 nearest
    // with and 3 linear with. The reference lets the new name be stored straight into the table.
    GLuint& s = samplers_[(sampling.linear ? 1 : 0) + (sampling.decode_srgb ? 2 : 0)];
    if (s != 0) return s;
    glCreateSamplers(1, &s);
    // Neither filter uses mipmaps, so a draw with its own sampling reads the base level even of a
    // texture that has more.
    const GLint filter = sampling.linear ? GL_LINEAR : GL_NEAREST;
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, filter);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, filter);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!sampling.decode_srgb && caps_.srgb_skip_decode) glSamplerParameteri(s, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
    return s;
  }

  static std::string info_log(GLuint name, bool program) {
    GLint length = 0;
    program ? glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length) : glGetShaderiv(name, GL_INFO_LOG_LENGTH, &length);
    // At least one character is allocated, so the pointer is valid even when the driver has no
    // log. The reported length includes the closing zero, which the loop below strips along with
    // trailing newlines.
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    program ? glGetProgramInfoLog(name, length, nullptr, log.data()) : glGetShaderInfoLog(name, length, nullptr, log.data());
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
  }

  // On success the caller owns the shader and must delete it. On failure it is already gone, and
  // the driver's log, read before the deletion, is in the error.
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
                                                  stage == GL_VERTEX_SHADER ? "vertex" : stage == GL_COMPUTE_SHADER ? "compute" : "fragment", log));
    }
    return shader;
  }

  struct Stage {
    // Holds a reference to the source, not a copy, so a Stage is good only as long as the
    // description it was made from, which link's callers keep alive through the call.
    GLenum kind;
    const std::string& source;
  };

  // A linked program of `stages`: the one kept for them when the device
  // keeps programs and the driver takes it back, else compiled and linked
  // here (and kept for the next device).
  Result<GLuint> link(std::initializer_list<Stage> stages, const std::string& label, std::string_view what) {
    std::optional<std::filesystem::path> file;
    std::uint64_t key = 0;
    if (kept_programs_ && binaries_) {
      file = kept_program::file_in(*kept_programs_, label);
      std::vector<std::string_view> sources;
      for (const Stage& stage : stages) sources.emplace_back(stage.source);
      key = kept_program::key(sources);
      // A load that yields 0 falls through to an ordinary build, which then writes the file anew
      // under this key. A driver that refuses an old binary therefore costs time but no error.
      if (GLuint program = kept_program::load(*file, key)) {
        kept_program::used(*file);
        return program;
      }
    }
    std::vector<GLuint> shaders;
    for (const Stage& stage : stages) {
      auto shader = compile(stage.kind, stage.source, label);
      if (!shader) {
        // The shaders of earlier stages compiled and would stay behind; the failing one was
        // deleted by compile.
        for (GLuint s : shaders) glDeleteShader(s);
        return std::unexpected(shader.error());
      }
      shaders.push_back(*shader);
    }
    GLuint program = glCreateProgram();
    // The hint has to be given before linking to have an effect on whether the binary can be
    // fetched afterwards.
    if (file) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    for (GLuint s : shaders) glAttachShader(program, s);
    glLinkProgram(program);
    // GL only marks attached shaders for deletion, so the program keeps them until it is deleted
    // itself. Doing it before the status check covers the failing path too.
    for (GLuint s : shaders) glDeleteShader(s);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_FALSE) {
      std::string log = info_log(program, true);
      glDeleteProgram(program);
      return fail(ErrorKind::Compile, fmt::format("{} {} failed to link: {}", what, label, log));
    }
    if (file) {
      kept_program::keep(program, *file, key);
      kept_program::bound(*kept_programs_);
    }
    return program;
  }

  void run_callbacks() {
    // Each function is moved out and erased before it runs, so it may register another or call
    // poll itself without upsetting this loop, which looks at the front afresh each time. Lower
    // markers go first, and functions with the same marker keep the order in which they were
    // added.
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
  std::string pass_uniforms_;  // the current pass's block 1, bound again when the ring is replaced
  int answering_ = 0;  // creations under way that check the GL error state themselves
  bool binaries_ = false;  // the driver hands out program binaries
  GLuint ubo_ = 0;
  std::vector<GlVertexArray> vertex_arrays_;  // every vertex array a draw used, with live buffers
  // What the last draw of the current pass left set on the context.
  struct DrawState {
    bool known = false;  // nothing below holds until a draw of this pass sets it
    GLuint program = 0;
    PipelineState pipeline;
    GLuint array = 0;      // the vertex array bound
    GLuint instances = 0;  // 0: the identity rows are set as constant attributes
    std::array<GLuint, kMaxTextures> textures{};
    GLuint sampler = 0;  // bound to every unit
    std::optional<Scissor> scissor;
  } drawn_;
  // Set on the context until the pass ends, whatever `drawn_` knows.
  bool scissor_on_ = false, samplers_on_ = false;
  bool pass_encodes_ = true;  // the pass writes sRGB targets encoded
  // Samplers of the draws' own samplings, made when first drawn with.
  std::array<GLuint, 4> samplers_{};
  std::unordered_map<GLuint, TextureHandle> by_name_;  // every live texture by its GL name
  // The next free byte of the uniform ring. It goes back to 0 when the ring wraps or is replaced,
  // not when a frame ends.
  GLsizeiptr ubo_offset_ = 0;
  GLsizeiptr ubo_capacity_ = 0;
  GLsizeiptr ubo_frame_bytes_ = 0;
  // The multi-draw calls' commands, written at rising offsets.
  GLuint indirect_ = 0;
  GLsizeiptr indirect_capacity_ = 0, indirect_offset_ = 0;  // uniforms written since the last submit
  std::uint64_t ubo_align_ = 256;
  detail::Slots<GlBuffer> buffers_;
  detail::Slots<GlTexture> textures_;
  detail::Slots<GlProgram> programs_;
  detail::Slots<GlProgram> computes_;
  detail::Slots<GlTarget> targets_;
  detail::Slots<GlReadback> readbacks_;
  TargetHandle screen_;
  // Null outside a pass and during one that could not begin.
  GlTarget* pass_target_ = nullptr;
  // Sorted by marker, because submit appends with a rising number. poll and wait both rely on this
  // and look only at the front.
  std::vector<std::pair<std::uint64_t, GLsync>> fences_;
  std::multimap<std::uint64_t, std::function<void()>> callbacks_;
  // Markers start at 1, since submit raises the number first, so 0 means that nothing was
  // submitted or completed. In ordinary use completed_ trails submitted_ and catches up in poll.
  std::uint64_t submitted_ = 0, completed_ = 0;
  std::uint64_t frame_draws_ = 0, frame_triangles_ = 0, frame_handovers_ = 0;
  // Triangles drawn in the current pass; a pass smaller than this is not
  // worth a hand-over of its own.
  static constexpr std::uint64_t kHandOverTriangles = 6000;
  std::uint64_t pass_triangles_ = 0;
  bool pass_handed_ = false;
  // Profiling: the queries of the frame being recorded, of submitted frames
  // not yet read, and the last frame's figures.
  struct Timed {
    std::string what;
    GLuint time = 0;
    GLuint fragments = 0;
  };
  bool profiling_ = false;
  bool statistics_ = false;  // the driver counts shaded fragments
  std::vector<Timed> frame_timed_;
  std::vector<std::pair<std::uint64_t, std::vector<Timed>>> timed_frames_;
  FrameProfile profile_;
};

void GLAPIENTRY debug_callback(GLenum source, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void* user) {
  // The pointer is the one that init passed, so the device must stay at its address as long as the
  // context can report. Both factories create it on the heap and move just the owning pointer.
  static_cast<GlDevice*>(const_cast<void*>(user))->on_debug(source, type, message);
}

}  // namespace

Result<std::unique_ptr<Device>> create_headless_device() {
  auto egl = detail::EglContext::create();
  if (!egl) return std::unexpected(egl.error());
  // The context is created before the device because init already makes GL calls. The device takes
  // it over and so controls its lifetime. The missing swap function is what tells init to make no
  // screen target, so the size given below goes unused.
  auto device = std::make_unique<GlDevice>(std::move(*egl), nullptr);
  if (auto s = device->init(1, 1); !s) return std::unexpected(s.error());
  return std::unique_ptr<Device>(std::move(device));
}

// The caller provides the context: it must be current now and outlive the device, whose destructor
// still makes GL calls. The swap function is called at the end of each submit, and the size is
// that of the window's framebuffer until set_screen_size changes it.
Result<std::unique_ptr<Device>> create_context_device(std::function<void()> swap, std::uint32_t width,
                                                      std::uint32_t height) {
  auto device = std::make_unique<GlDevice>(nullptr, std::move(swap));
  if (auto s = device->init(width, height); !s) return std::unexpected(s.error());
  return std::unique_ptr<Device>(std::move(device));
}

}  // namespace vornet::gpu
