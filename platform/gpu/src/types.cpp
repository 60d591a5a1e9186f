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

bool Caps::supports(TextureFormat format) const {
  switch (format) {
    case TextureFormat::Bc1Srgb:
    case TextureFormat::Bc3Srgb:
    case TextureFormat::Bc7Srgb: return bc;
    case TextureFormat::Etc2Rgb8Srgb:
    case TextureFormat::Etc2Rgba8Srgb: return etc2;
    case TextureFormat::Astc4x4Srgb: return astc;
    default: return true;
  }
}

}  // namespace vornet::gpu
