#pragma once
// Our own block encoders: one 4x4 RGBA8 block (64 bytes, rows top to bottom) in,
// one 16-byte block out.
#include <cstdint>

namespace vornet::image {

// effort: 0 fastest .. 5 slowest; `opaque` ignores the alpha channel (encodes 255).
void encode_bc7_block(const std::uint8_t* rgba, std::uint8_t* out, int effort, bool opaque);
void encode_etc2_rgba_block(const std::uint8_t* rgba, std::uint8_t* out, int effort, bool opaque);

}  // namespace vornet::image
