#pragma once
// Pieces shared by the in-memory and the streaming decoder.
#include <array>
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
// uses `bytes`. The item's form follows from its low seven bits; one table
// lookup gives the form's field layout, so decoding takes no branch.
struct Item {
  std::uint32_t bytes = 0;
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
};

struct ItemForm {
  std::uint8_t bytes;
  std::uint8_t offset_shift;
  std::uint8_t length_shift;
  std::uint8_t length_add;
  std::uint32_t offset_mask;
  std::uint32_t length_mask;
};

// The five forms: one byte, two bytes with a fixed length, two bytes with a
// length field, three bytes, four bytes.
inline constexpr ItemForm kItemForms[5] = {
    {1, 2, 0, 3, 0xFFu, 0},        {2, 2, 0, 3, 0xFFFFu, 0},        {2, 6, 2, 3, 0xFFFFu, 15},
    {3, 7, 2, 2, 0xFFFFFFu, 31},   {4, 15, 7, 3, 0xFFFFFFFFu, 255},
};

// The form of every possible low seven bits, so decoding an item takes one
// table lookup and no branch.
inline constexpr auto kItemFormOf = [] {
  std::array<ItemForm, 128> forms{};
  for (std::uint32_t b = 0; b < 128; ++b) {
    switch (b & 3) {
      case 0: forms[b] = kItemForms[0]; break;
      case 1: forms[b] = kItemForms[1]; break;
      case 2: forms[b] = kItemForms[2]; break;
      default: forms[b] = kItemForms[b == 3 ? 4 : 3]; break;
    }
  }
  return forms;
}();

inline Item item(std::uint32_t v) {
  const ItemForm& f = kItemFormOf[v & 0x7F];
  return {f.bytes, ((v >> f.length_shift) & f.length_mask) + f.length_add, (v & f.offset_mask) >> f.offset_shift};
}

}  // namespace vornet::qlz::detail
