#include "validate.hpp"

#include <fmt/format.h>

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
  if (desc.width == 0 || desc.height == 0) return invalid("Texture size is zero");
  if (desc.width > caps.max_texture_2d || desc.height > caps.max_texture_2d)
    return invalid(fmt::format("Texture extent [{}, {}] exceeds device limit {}", desc.width, desc.height, caps.max_texture_2d));
  if (!caps.supports(desc.format)) return std::unexpected(GpuError(ErrorKind::Unsupported, "Texture format is not supported by the device"));
  if (desc.format == TextureFormat::Depth32F && !data.empty()) return invalid("Depth textures take no data");
  auto bytes = chain_bytes(desc.format, desc.width, desc.height, desc.levels);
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
  return {};
}

}  // namespace vornet::gpu::detail
