#include "validate.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vornet::gpu::detail {

namespace {
std::unexpected<GpuError> invalid(std::string text) { return std::unexpected(GpuError(ErrorKind::InvalidArgument, std::move(text))); }
}  // namespace

// Far above any model buffer; refuses sizes that only a corrupt count produces.
inline constexpr std::uint64_t kMaxBufferBytes = std::uint64_t{1} << 32;

Status check_buffer(const BufferDesc& desc, std::span<const std::byte> data) {
  if (desc.size == 0) return invalid("Buffer size is zero");
  if (desc.size > kMaxBufferBytes) return invalid(fmt::format("Buffer of {} bytes exceeds the device limit", desc.size));
  if (!data.empty() && data.size() != desc.size) return invalid("Buffer data does not match its size");
  return {};
}

Status check_texture(const TextureDesc& desc, std::span<const std::byte> data, const Caps& caps) {
  if (desc.width == 0 || desc.height == 0 || desc.depth == 0) return invalid("Texture size is zero");
  switch (desc.kind) {
    case TextureKind::D2:
      if (desc.width > caps.max_texture_2d || desc.height > caps.max_texture_2d)
        return invalid(fmt::format("Texture extent [{}, {}] exceeds device limit {}", desc.width, desc.height, caps.max_texture_2d));
      break;
    case TextureKind::D3:
      if (desc.width > caps.max_texture_3d || desc.height > caps.max_texture_3d || desc.depth > caps.max_texture_3d)
        return invalid(fmt::format("Volume extent [{}, {}, {}] exceeds device limit {}", desc.width, desc.height, desc.depth,
                                   caps.max_texture_3d));
      if (format_info(desc.format).compressed) return invalid("Volumes cannot be block-compressed");
      break;
    case TextureKind::Cube:
    case TextureKind::CubeArray:
      if (desc.width != desc.height) return invalid("Cube faces must be square");
      if (desc.width > caps.max_texture_cube)
        return invalid(fmt::format("Cube face {} exceeds device limit {}", desc.width, caps.max_texture_cube));
      if (desc.kind == TextureKind::CubeArray && desc.depth > caps.max_array_layers / 6)
        return invalid(fmt::format("Cube array of {} exceeds device limit {}", desc.depth, caps.max_array_layers / 6));
      break;
    case TextureKind::Array2D:
      if (desc.width > caps.max_texture_2d || desc.height > caps.max_texture_2d || desc.depth > caps.max_array_layers)
        return invalid(fmt::format("Array extent [{}, {}, {}] exceeds device limits", desc.width, desc.height, desc.depth));
      break;
  }
  if (desc.kind == TextureKind::Cube && desc.depth != 1) return invalid("A cube has one depth");
  if (!caps.supports(desc.format)) return std::unexpected(GpuError(ErrorKind::Unsupported, "Texture format is not supported by the device"));
  if (desc.format == TextureFormat::Depth32F && !data.empty()) return invalid("Depth textures take no data");
  if (desc.format == TextureFormat::Depth32F && desc.kind != TextureKind::D2) return invalid("Depth textures are plain images");
  auto bytes = texture_bytes(desc);
  if (!bytes) return std::unexpected(bytes.error());
  if (!data.empty() && data.size() != *bytes)
    return invalid(fmt::format("Texture data holds {} bytes; its levels need {}", data.size(), *bytes));
  if (data.empty() && format_info(desc.format).compressed) return invalid("Compressed textures need their data");
  return {};
}

Status check_target(const TargetDesc& desc, const Caps& caps) {
  if (desc.width == 0 || desc.height == 0) return invalid("Target size is zero");
  if (desc.width > caps.max_texture_2d || desc.height > caps.max_texture_2d)
    return invalid(fmt::format("Target extent [{}, {}] exceeds device limit {}", desc.width, desc.height, caps.max_texture_2d));
  if (desc.samples != 1 && desc.samples != 2 && desc.samples != 4 && desc.samples != 8) return invalid("Sample count must be 1, 2, 4 or 8");
  if (desc.samples > caps.max_samples) return std::unexpected(GpuError(ErrorKind::Unsupported, "Sample count is not supported by the device"));
  if (!desc.color && !desc.depth) return invalid("Target has neither colour nor depth");
  if (!desc.color && !desc.extra_colors.empty()) return invalid("Extra colour attachments need a first colour");
  if (desc.layers == 0) return invalid("Target has no layers");
  if (desc.layers > 1 && (desc.color || !desc.depth || desc.samples != 1))
    return invalid("Only single-sampled depth targets hold layers");
  if (desc.layers > 1 && desc.layers > caps.max_array_layers)
    return std::unexpected(GpuError(ErrorKind::Unsupported, fmt::format("{} layers exceed the device limit {}", desc.layers, caps.max_array_layers)));
  if (desc.color && desc.extra_colors.size() + 1 > std::min<std::size_t>(caps.max_color_targets, kMaxColorTargets))
    return std::unexpected(GpuError(ErrorKind::Unsupported, "Too many colour attachments for the device"));
  auto renderable = [&](TextureFormat f) -> Status {
    FormatInfo info = format_info(f);
    if (info.compressed || f == TextureFormat::Depth32F) return invalid("Colour attachments cannot be compressed or depth");
    if (f == TextureFormat::Rg11b10F && !caps.rg11b10_targets)
      return std::unexpected(GpuError(ErrorKind::Unsupported, "Packed float targets are not supported by the device"));
    if (info.floating && f != TextureFormat::Rg11b10F && !caps.float_targets)
      return std::unexpected(GpuError(ErrorKind::Unsupported, "Float targets are not supported by the device"));
    return {};
  };
  if (desc.color) {
    if (auto s = renderable(desc.color_format); !s) return s;
    for (TextureFormat f : desc.extra_colors)
      if (auto s = renderable(f); !s) return s;
  }
  return {};
}

std::uint64_t level_size(const TextureDesc& desc, std::uint32_t level) {
  std::uint32_t w = std::max<std::uint32_t>(desc.width >> level, 1), h = std::max<std::uint32_t>(desc.height >> level, 1);
  std::uint64_t one = level_bytes(desc.format, w, h).value_or(0);
  std::uint64_t layers = desc.kind == TextureKind::D3 ? std::max<std::uint32_t>(desc.depth >> level, 1) : texture_layers(desc);
  return one * layers;
}

Status check_update(const TextureDesc& desc, std::uint32_t level, std::uint32_t layer, std::span<const std::byte> data) {
  if (level >= desc.levels) return invalid("Texture update names a missing level");
  std::uint32_t layers = desc.kind == TextureKind::D3 ? 1 : texture_layers(desc);
  if (layer >= layers) return invalid("Texture update names a missing layer");
  std::uint64_t want = level_size(desc, level) / (desc.kind == TextureKind::D3 ? 1 : layers);
  if (data.size() != want) return invalid(fmt::format("Texture update holds {} bytes; the level needs {}", data.size(), want));
  return {};
}

Status check_region(const TextureDesc& desc, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                    std::span<const std::byte> data) {
  if (desc.kind != TextureKind::D2 || format_info(desc.format).compressed || desc.format == TextureFormat::Depth32F)
    return invalid("Only plain uncompressed images take a rectangle");
  if (x > desc.width || width > desc.width - x || y > desc.height || height > desc.height - y)
    return invalid(fmt::format("Rectangle {} x {} at {}, {} lies outside the {} x {} texture", width, height, x, y, desc.width,
                               desc.height));
  const auto want = level_bytes(desc.format, width, height);
  if (!want) return std::unexpected(want.error());
  if (data.size() != *want) return invalid(fmt::format("Texture update holds {} bytes; the rectangle needs {}", data.size(), *want));
  return {};
}

}  // namespace vornet::gpu::detail
