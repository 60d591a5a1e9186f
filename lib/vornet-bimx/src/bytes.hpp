/*
 * Assembles integers and doubles from single bytes, so a field may sit at any alignment, and
 * compares spans with text.
 */
#pragma once
// Little-endian field access for the container readers (callers check bounds).
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vornet::bimx {

inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before shifting, so a high top byte never reaches the sign bit of an int.
  // Bytes 01 02 00 00 give 513.
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
}

inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Any bit pattern comes through, including NaN and infinity, so callers must test the value
// themselves.
inline double lef64(std::span<const std::uint8_t> b, std::size_t at) {
  const std::uint64_t bits = le64(b, at);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline bool equals(std::span<const std::uint8_t> b, std::string_view text) {
  return b.size() == text.size() && std::memcmp(b.data(), text.data(), text.size()) == 0;
}

inline bool starts_with(std::span<const std::uint8_t> b, std::string_view text) {
  // The size test must come first to keep the comparison inside the span.
  return b.size() >= text.size() && std::memcmp(b.data(), text.data(), text.size()) == 0;
}

}  // namespace vornet::bimx
