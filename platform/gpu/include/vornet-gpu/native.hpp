#pragma once
// The GL name behind a device texture, for drawing code that shares the
// device's GL context (the interface toolkit's renderer draws the 3D view and
// sheet tiles through it). The name stays valid until the texture is destroyed.
#include <cstdint>

#include "vornet-gpu/device.hpp"

namespace vornet::gpu {

// 0 for a device that is not the GL device, a stale handle or a lost device.
std::uint32_t native_texture(Device& device, TextureHandle texture);

}  // namespace vornet::gpu
