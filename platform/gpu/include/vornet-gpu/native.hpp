#pragma once
// The GL name behind a device texture, for drawing code that shares the
// device's GL context (the interface toolkit's renderer draws the 3D view and
// sheet tiles through it). The name stays valid until the texture is destroyed.
#include <cstdint>

#include "vornet-gpu/device.hpp"

namespace vornet::gpu {

// 0 for a device without native names (the null device) or a stale handle.
inline std::uint32_t native_texture(const Device& device, TextureHandle texture) {
  return device.native_texture(texture);
}

}  // namespace vornet::gpu
