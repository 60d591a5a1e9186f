#pragma once
// Pieces shared by the in-memory and the streaming decoder.
#include <cstdint>
#include <string>

#include "vornet-qlz/qlz.hpp"

namespace vornet::qlz::detail {

inline Error malformed(std::string message) { return Error{ErrorKind::Malformed, std::move(message)}; }
inline Error truncated() { return malformed("truncated binary field"); }
inline Error allocation_error(const char* reason) {
  return Error{ErrorKind::ResourceLimit, std::string("cannot allocate QuickLZ output: ") + reason};
}
inline Error bad_reference() { return malformed("invalid QuickLZ reference range"); }

inline constexpr std::uint32_t kSentinel = 0x8000'0000u;

// Length in bytes of the back-reference item that starts with `b`.
inline std::size_t reference_bytes(std::uint8_t b) {
  switch (b & 3) {
    case 0: return 1;
    case 1:
    case 2: return 2;
    default: return (b & 0x7F) == 3 ? 4 : 3;
  }
}

struct Reference {
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
};

// Decodes a back-reference item of `reference_bytes(first byte)` bytes read
// little-endian into `v`.
inline Reference reference(std::uint32_t v) {
  const std::uint8_t b = static_cast<std::uint8_t>(v);
  switch (b & 3) {
    case 0: return {3, v >> 2};
    case 1: return {3, v >> 2};
    case 2: return {((v >> 2) & 15) + 3, v >> 6};
    default:
      if ((b & 0x7F) == 3) return {((v >> 7) & 255) + 3, v >> 15};
      return {((v >> 2) & 31) + 2, v >> 7};
  }
}

// A back-reference item decoded from the four bytes at its start, of which it
// uses `bytes`; one dispatch on the first byte gives all three fields.
struct Item {
  std::uint32_t bytes = 0;
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
};

inline Item item(std::uint32_t v) {
  switch (v & 3) {
    case 0: return {1, 3, (v & 0xFFu) >> 2};
    case 1: return {2, 3, (v & 0xFFFFu) >> 2};
    case 2: return {2, ((v >> 2) & 15) + 3, (v & 0xFFFFu) >> 6};
    default:
      if ((v & 0x7F) == 3) return {4, ((v >> 7) & 255) + 3, v >> 15};
      return {3, ((v >> 2) & 31) + 2, (v & 0xFFFFFFu) >> 7};
  }
}

}  // namespace vornet::qlz::detail
