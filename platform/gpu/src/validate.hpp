#pragma once
// Checks every device shares, made before anything is allocated.
#include <span>

#include "vornet-gpu/types.hpp"

namespace vornet::gpu::detail {

Status check_buffer(const BufferDesc& desc, std::span<const std::byte> data);
Status check_texture(const TextureDesc& desc, std::span<const std::byte> data, const Caps& caps);
Status check_target(const TargetDesc& desc, const Caps& caps);
// Bytes of one level of every layer (a volume: every slice of that level).
std::uint64_t level_size(const TextureDesc& desc, std::uint32_t level);
// An update of one level of one layer: in range and exactly that level's bytes.
Status check_update(const TextureDesc& desc, std::uint32_t level, std::uint32_t layer, std::span<const std::byte> data);
// An update of a rectangle of the top level of a plain uncompressed image:
// inside it and exactly the rectangle's bytes.
Status check_region(const TextureDesc& desc, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                    std::span<const std::byte> data);

}  // namespace vornet::gpu::detail
