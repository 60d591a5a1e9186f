#pragma once
// Checks every device shares, made before anything is allocated.
#include <span>

#include "vornet-gpu/types.hpp"

namespace vornet::gpu::detail {

Status check_buffer(const BufferDesc& desc, std::span<const std::byte> data);
Status check_texture(const TextureDesc& desc, std::span<const std::byte> data, const Caps& caps);
Status check_target(const TargetDesc& desc, const Caps& caps);

}  // namespace vornet::gpu::detail
