#include "vornet-gpu/types.hpp"

#include <fmt/format.h>

namespace vornet::gpu {

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Unsupported: return "Unsupported";
    case ErrorKind::OutOfMemory: return "OutOfMemory";
    case ErrorKind::InvalidArgument: return "InvalidArgument";
    case ErrorKind::Compile: return "Compile";
    case ErrorKind::Lost: return "Lost";
    case ErrorKind::Driver: return "Driver";
    case ErrorKind::Destroyed: return "Destroyed";
  }
  return "Unknown";
}

std::string GpuError::display() const { return fmt::format("{}: {}", to_string(kind), detail); }

FormatInfo format_info(TextureFormat format) {
  switch (format) {
    case TextureFormat::Rgba8:
    case TextureFormat::Rgba8Srgb:
    case TextureFormat::Depth32F: return {1, 1, 4, false};
    case TextureFormat::R8: return {1, 1, 1, false};
    case TextureFormat::R16F: return {1, 1, 2, false, true};
    case TextureFormat::R32F: return {1, 1, 4, false, true};
    case TextureFormat::Rgba16F: return {1, 1, 8, false, true};
    case TextureFormat::Rgba32F: return {1, 1, 16, false, true};
    case TextureFormat::Rg11b10F: return {1, 1, 4, false, true};
    case TextureFormat::Bc4: return {4, 4, 8, true};
    case TextureFormat::Bc1Srgb:
    case TextureFormat::Etc2Rgb8Srgb: return {4, 4, 8, true};
    case TextureFormat::Bc3Srgb:
    case TextureFormat::Bc7Srgb:
    case TextureFormat::Etc2Rgba8Srgb:
    case TextureFormat::Astc4x4Srgb: return {4, 4, 16, true};
  }
  return {};
}

std::expected<std::uint64_t, GpuError> level_bytes(TextureFormat format, std::uint32_t width, std::uint32_t height) {
  FormatInfo info = format_info(format);
  std::uint64_t across = (std::uint64_t{width} + info.block_width - 1) / info.block_width;
  std::uint64_t down = (std::uint64_t{height} + info.block_height - 1) / info.block_height;
  // Both factors are below 2^32 and the block size is at most 16: no overflow.
  return across * down * info.block_bytes;
}

std::expected<std::uint64_t, GpuError> chain_bytes(TextureFormat format, std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t levels) {
  if (levels == 0 || levels > 32) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Texture level count out of range"));
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < levels; ++i) {
    std::uint32_t w = std::max<std::uint32_t>(width >> i, 1);
    std::uint32_t h = std::max<std::uint32_t>(height >> i, 1);
    auto bytes = level_bytes(format, w, h);
    if (!bytes) return bytes;
    if (total > UINT64_MAX - *bytes) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Texture size overflow"));
    total += *bytes;
  }
  return total;
}

std::expected<std::uint64_t, GpuError> texture_bytes(const TextureDesc& desc) {
  if (desc.levels == 0 || desc.levels > 32) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Texture level count out of range"));
  if (desc.kind != TextureKind::D3) {
    auto chain = chain_bytes(desc.format, desc.width, desc.height, desc.levels);
    if (!chain) return chain;
    std::uint64_t layers = texture_layers(desc);
    if (layers != 0 && *chain > UINT64_MAX / layers) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Texture size overflow"));
    return *chain * layers;
  }
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < desc.levels; ++i) {
    auto bytes = level_bytes(desc.format, std::max<std::uint32_t>(desc.width >> i, 1), std::max<std::uint32_t>(desc.height >> i, 1));
    if (!bytes) return bytes;
    std::uint64_t slices = std::max<std::uint32_t>(desc.depth >> i, 1);
    if (*bytes > UINT64_MAX / slices || total > UINT64_MAX - *bytes * slices)
      return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Texture size overflow"));
    total += *bytes * slices;
  }
  return total;
}

std::uint32_t texture_layers(const TextureDesc& desc) {
  switch (desc.kind) {
    case TextureKind::D2: return 1;
    case TextureKind::D3:
    case TextureKind::Array2D: return desc.depth;
    case TextureKind::Cube: return 6;
    case TextureKind::CubeArray: return desc.depth > UINT32_MAX / 6 ? UINT32_MAX : 6 * desc.depth;
  }
  return 1;
}

bool Caps::supports(TextureFormat format) const {
  switch (format) {
    case TextureFormat::Bc1Srgb:
    case TextureFormat::Bc3Srgb:
    case TextureFormat::Bc7Srgb: return bc;
    case TextureFormat::Etc2Rgb8Srgb:
    case TextureFormat::Etc2Rgba8Srgb: return etc2;
    case TextureFormat::Astc4x4Srgb: return astc;
    case TextureFormat::Bc4: return rgtc;
    default: return true;
  }
}

}  // namespace vornet::gpu
