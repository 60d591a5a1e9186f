#pragma once
// Value types of the device interface: handles, errors, formats, descriptors.
// Nothing here names a graphics API; GL names stay inside the GL device.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornet::gpu {

// Fixed values: other layers store and compare them.
enum class ErrorKind : std::uint8_t {
  Unsupported = 0,
  OutOfMemory = 1,
  InvalidArgument = 2,
  Compile = 3,
  Lost = 4,
  Driver = 5,
  Destroyed = 6,
};

struct GpuError {
  ErrorKind kind;
  std::string detail{};
  GpuError(ErrorKind k, std::string d) : kind(k), detail(std::move(d)) {}
  // "<Kind>: <detail>"
  [[nodiscard]] std::string display() const;
  friend bool operator==(const GpuError&, const GpuError&) = default;
};

std::string_view to_string(ErrorKind kind);

template <typename T>
using Result = std::expected<T, GpuError>;
using Status = std::expected<void, GpuError>;

// A slot index in the low 20 bits and a generation above it; 0 is null. One
// type per kind so that a texture never passes for a buffer.
template <typename Tag>
struct Handle {
  std::uint32_t v = 0;
  explicit operator bool() const { return v != 0; }
  friend bool operator==(Handle, Handle) = default;
  friend auto operator<=>(Handle, Handle) = default;
};
using BufferHandle = Handle<struct BufferTag>;
using TextureHandle = Handle<struct TextureTag>;
using ProgramHandle = Handle<struct ProgramTag>;
using TargetHandle = Handle<struct TargetTag>;
using ReadbackHandle = Handle<struct ReadbackTag>;
using ComputeHandle = Handle<struct ComputeTag>;

enum class TextureFormat : std::uint8_t {
  Rgba8,
  Rgba8Srgb,
  R8,
  Depth32F,
  Bc1Srgb,
  Bc3Srgb,
  Bc7Srgb,
  Etc2Rgb8Srgb,
  Etc2Rgba8Srgb,
  Astc4x4Srgb,
  R16F,
  R32F,
  Rgba16F,
  Rgba32F,
  Rg11b10F,  // packed unsigned floats, renderable (bloom chains)
  Bc4,       // one channel, RGTC1 unsigned normalised
};

struct FormatInfo {
  std::uint32_t block_width = 1;
  std::uint32_t block_height = 1;
  std::uint32_t block_bytes = 4;
  bool compressed = false;
  bool floating = false;  // half or single floats, or packed floats
};
FormatInfo format_info(TextureFormat format);
// Bytes of one level of `width` x `height`, or nothing on overflow.
std::expected<std::uint64_t, GpuError> level_bytes(TextureFormat format, std::uint32_t width, std::uint32_t height);
// Bytes of `levels` levels starting at the given size.
std::expected<std::uint64_t, GpuError> chain_bytes(TextureFormat format, std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t levels);

struct TextureDesc;
// Bytes of every level and layer of a texture, or an error on overflow.
std::expected<std::uint64_t, GpuError> texture_bytes(const TextureDesc& desc);

// What the device offers, read once when it is created.
struct Caps {
  std::string renderer{};
  std::string vendor{};
  std::string version{};
  std::uint32_t max_texture_2d = 0;
  std::uint32_t max_samples = 1;
  bool bc = false;    // BC1-3 and BC7
  bool etc2 = false;  // ETC2 RGB8 and RGBA8
  bool astc = false;  // ASTC 4x4 LDR
  bool rgtc = false;  // BC4
  std::uint32_t max_texture_3d = 0;
  std::uint32_t max_texture_cube = 0;
  std::uint32_t max_array_layers = 0;
  std::uint32_t max_color_targets = 1;
  std::uint32_t max_texture_units = 16;  // per stage
  std::uint32_t max_image_units = 0;     // storage images per stage
  std::uint32_t max_storage_buffers = 0;
  bool compute = false;
  bool float_targets = false;     // RGBA16F / RGBA32F / R16F / R32F colour-renderable
  bool rg11b10_targets = false;   // RG11B10F colour-renderable
  bool unified_memory = false;
  // A rasterizer that runs on the processor (Mesa's llvmpipe or softpipe):
  // it keeps textures in the machine's memory, unpacks some compressed
  // formats when they are uploaded and others at every texel it samples.
  bool software = false;
  // Samplers can read sRGB texels as stored, without decoding them.
  bool srgb_skip_decode = false;
  std::uint64_t device_memory = 0;  // total bytes, 0 when the driver does not say
  [[nodiscard]] bool supports(TextureFormat format) const;
};

enum class BufferUsage : std::uint8_t { Vertex, Index, Uniform, Instance, Storage };

struct BufferDesc {
  BufferUsage usage = BufferUsage::Vertex;
  std::uint64_t size = 0;
  std::string label{};
};

// How a texture's texels are laid out: a plain image, a volume of `depth`
// slices, six square faces (+X -X +Y -Y +Z -Z), `depth` layers of images, or
// `depth` cubes of six faces each.
enum class TextureKind : std::uint8_t { D2, D3, Cube, Array2D, CubeArray };

struct TextureDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t levels = 1;
  TextureFormat format = TextureFormat::Rgba8Srgb;
  bool repeat = true;       // wrap on every axis; else clamp to edge
  bool linear = true;       // linear filtering (and between levels)
  std::uint32_t anisotropy = 1;
  bool depth_compare = false;  // a shadow map sampled with comparison
  std::string label{};
  TextureKind kind = TextureKind::D2;
  std::uint32_t depth = 1;     // volume slices, array layers, or cubes of a cube array
  std::optional<bool> repeat_v{};  // overrides `repeat` on the vertical axis (panoramas)
};
// Images (2D) or slices/layers/faces: 1 for D2, 6 for a cube, 6 * depth for a cube array.
std::uint32_t texture_layers(const TextureDesc& desc);

inline constexpr std::size_t kMaxColorTargets = 4;

struct TargetDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t samples = 1;
  bool color = true;          // a colour attachment of `color_format`, resolved into a texture
  bool depth = true;          // Depth32F depth; readable as a texture when `color` is false
  std::string label{};
  TextureFormat color_format = TextureFormat::Rgba8Srgb;
  // Further colour attachments 1..n (multiple render targets), each resolved
  // into a texture of its own (`Device::target_texture(target, index)`).
  std::vector<TextureFormat> extra_colors{};
  bool depth_texture = false;  // with `color`: the depth is also readable as a texture
  // A depth-only, single-sampled target may hold several images of one size
  // as one array texture (sampled with one binding); each pass draws into
  // the image `PassDesc::layer` names.
  std::uint32_t layers = 1;
};

struct ProgramDesc {
  std::string vertex{};
  std::string fragment{};
  std::string label{};
};

enum class VertexFormat : std::uint8_t { Float2, Float3, Float4, Snorm8x4, Unorm8x4 };

struct VertexAttribute {
  std::uint32_t location = 0;
  VertexFormat format = VertexFormat::Float3;
  std::uint32_t offset = 0;
  friend bool operator==(const VertexAttribute&, const VertexAttribute&) = default;
};

inline constexpr std::size_t kMaxAttributes = 4;

struct VertexLayout {
  std::uint32_t stride = 0;
  std::uint32_t count = 0;  // attributes used
  std::array<VertexAttribute, kMaxAttributes> attributes{};
  friend bool operator==(const VertexLayout&, const VertexLayout&) = default;
};

enum class Primitive : std::uint8_t { Triangles, Lines };
enum class IndexType : std::uint8_t { None, U16, U32 };
enum class Cull : std::uint8_t { None, Back, Front };
// Alpha: straight alpha over; Additive: source + destination (counts,
// light); Premultiplied: source + destination x (1 - source alpha).
enum class Blend : std::uint8_t { Opaque, Alpha, Additive, Premultiplied };
enum class Depth : std::uint8_t { Off, Greater, GreaterEqual, Less, LessEqual, Always };

// The whole state of one draw; nothing carries over from the previous one.
struct PipelineState {
  ProgramHandle program;
  Primitive primitive = Primitive::Triangles;
  Cull cull = Cull::Back;
  Blend blend = Blend::Opaque;
  Depth depth = Depth::Greater;  // reversed depth: 1 nearest
  bool depth_write = true;
  bool color_write = true;
  float depth_bias_slope = 0;
  float depth_bias_constant = 0;
  bool alpha_to_coverage = false;  // multisampled targets: alpha becomes sample coverage
};

inline constexpr std::size_t kMaxTextures = 16;

// A draw's own way of sampling its textures instead of each texture's:
// clamped to the edge, one level, nearest or linear, and sRGB texels read as
// stored when `decode_srgb` is off (where the device can, see Caps).
struct Sampling {
  bool linear = true;
  bool decode_srgb = true;
  friend bool operator==(const Sampling&, const Sampling&) = default;
};

// The part of the target a draw may change, in its pixels, counted from the
// bottom-left corner as the target stores its rows.
struct Scissor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Scissor&, const Scissor&) = default;
};

struct DrawItem {
  BufferHandle vertices;
  std::uint64_t vertex_offset = 0;
  VertexLayout layout;
  BufferHandle indices;
  std::uint64_t index_offset = 0;
  IndexType index_type = IndexType::None;
  std::uint32_t count = 0;  // indices, or vertices when unindexed
  // Per-instance 3 x 4 row-major transforms (48 bytes each) at locations 4, 5, 6.
  BufferHandle instances;
  std::uint64_t instance_offset = 0;
  std::uint32_t instance_count = 1;
  std::array<TextureHandle, kMaxTextures> textures{};
  std::string_view uniforms{};  // bytes of uniform block 0 (std140), copied
  std::optional<Scissor> scissor{};    // the whole target when absent
  std::optional<Sampling> sampling{};  // each texture's own when absent
};

// One draw of several that share everything of a `DrawItem` but where their
// indices, vertices and instances lie in its buffers.
struct DrawRange {
  std::uint64_t vertex_offset = 0;
  std::uint64_t index_offset = 0;
  std::uint32_t count = 0;  // indices, or vertices when unindexed
  std::uint64_t instance_offset = 0;
  std::uint32_t instance_count = 1;
};

struct PassDesc {
  std::array<float, 4> clear_color{0, 0, 0, 1};
  bool clear_colour = true;
  float clear_depth = 0;  // reversed depth: far plane is 0
  bool clear_depth_buffer = true;
  std::string_view uniforms{};  // bytes of uniform block 1 (std140), copied
  std::uint32_t layer = 0;      // the image drawn into, of a target with layers
  // Off: colours (the clear's too) are written as they are into an sRGB
  // target, so that blending happens in the encoded space.
  bool encode_srgb = true;
};

// A compute program's resources for one dispatch. Textures bind to sampler
// units, images to image units, storage buffers to storage bindings, all by
// array position; `uniforms` is uniform block 0.
struct ImageBinding {
  TextureHandle texture;
  std::uint32_t level = 0;
  std::optional<std::uint32_t> layer{};  // one layer or face; all (layered) when absent
  enum class Access : std::uint8_t { Read, Write, ReadWrite } access = Access::ReadWrite;
};
struct StorageBinding {
  BufferHandle buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;  // 0: to the end of the buffer
};
inline constexpr std::size_t kMaxImages = 8;
inline constexpr std::size_t kMaxStorageBuffers = 8;

struct ComputeDesc {
  std::string source{};
  std::string label{};
};

struct DispatchItem {
  ComputeHandle program;
  std::array<std::uint32_t, 3> groups{1, 1, 1};
  std::array<TextureHandle, kMaxTextures> textures{};
  std::array<ImageBinding, kMaxImages> images{};
  std::array<StorageBinding, kMaxStorageBuffers> buffers{};
  std::string_view uniforms{};
};

// RGBA8 pixels, rows from the top.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class LossReason : std::uint8_t { Guilty, Innocent, Unknown, Destroyed };

struct Counters {
  std::uint64_t draws = 0;       // draw calls in the last submitted frame
  std::uint64_t triangles = 0;   // triangles in the last submitted frame
  // Parts of its passes the last submitted frame handed to the device before
  // the frame's end (a software device rasterises what it has been handed
  // while the frame goes on drawing).
  std::uint64_t handovers = 0;
  std::uint64_t live_buffers = 0;
  std::uint64_t live_textures = 0;
  std::uint64_t live_programs = 0;
  std::uint64_t live_targets = 0;
  std::uint64_t buffer_bytes = 0;
  std::uint64_t texture_bytes = 0;
};

// What one pass (or copy, or dispatch) of a profiled frame cost the device:
// its time from start to end as the device measured it, and the fragments
// its programs shaded when the device counts them.
struct PassTime {
  std::string what;  // the target's label (and layer), or "copy to ...", "dispatch"
  double ms = 0;
  std::optional<std::uint64_t> fragments{};
};
struct FrameProfile {
  std::uint64_t frame = 0;  // the frame's submission marker; 0 before any
  std::vector<PassTime> passes{};
};

}  // namespace vornet::gpu
