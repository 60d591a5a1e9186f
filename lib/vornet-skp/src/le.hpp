#pragma once
// Little-endian field reads; callers check bounds first.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vornet-skp/error.hpp"

namespace vornet_skp::le {

inline std::uint16_t u16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t u32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint64_t u64(Bytes b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
}
inline double f64(Bytes b, std::size_t at) {
  std::uint64_t bits = u64(b, at);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline bool sig(Bytes b, std::size_t at, std::uint8_t c, std::uint8_t d) {
  return at + 4 <= b.size() && b[at] == 0x50 && b[at + 1] == 0x4B && b[at + 2] == c && b[at + 3] == d;
}

}  // namespace vornet_skp::le
