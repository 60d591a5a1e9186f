#pragma once
// Pieces shared by the in-memory and the streaming decoder.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// A little-endian word as loaded from memory.
inline std::uint32_t le32(std::uint32_t raw) {
  if constexpr (std::endian::native == std::endian::little) return raw;
  return __builtin_bswap32(raw);
}

// Room the fast loop keeps on both sides: a control word's items read at most
// 31 four-byte references or 31 literals, each followed by a 32-byte read.
inline constexpr std::size_t kInputSlack = 4 + 31 * 4 + 32;
inline constexpr std::size_t kOutputSlack = 32;

// For a period under eight: the largest multiple of it not over eight.
inline constexpr std::uint8_t kPatternStep[8] = {8, 8, 8, 6, 8, 5, 6, 7};

struct Cursor {
  std::size_t pos = 0;
  std::size_t produced = 0;
  std::uint32_t cword = 1;
};

// Decodes items while every read and write is known to stay inside the block
// and the output, copying in fixed 32- and 16-byte pieces that may spill past
// the item into bytes written later. It stops before any item it cannot
// decode this way (near either end, at `limit` output bytes, or at anything
// invalid) and leaves that item to the careful loop, which then reports the
// same error it always did.
// With `kBounded`, a reference also reaches back at most `history` bytes.
template <bool kBounded>
[[gnu::always_inline]] inline void decode_fast(const std::uint8_t* src, std::size_t avail, std::uint8_t* dst,
                                               std::size_t size, std::size_t limit, std::size_t history, Cursor& at) {
  if (size < kOutputSlack || limit > size - kOutputSlack) limit = size < kOutputSlack ? 0 : size - kOutputSlack;
  // The input check covers one control word with all its items; a word the
  // careful loop began needs the same room.
  if (avail - at.pos < kInputSlack) return;
  std::size_t pos = at.pos;
  std::size_t produced = at.produced;
  std::uint32_t cword = at.cword;
  while (produced < limit) {
    if (cword == 1) {
      if (avail - pos < kInputSlack) break;
      std::uint32_t w;
      std::memcpy(&w, src + pos, 4);
      w = le32(w);
      if ((w & kSentinel) == 0) break;
      cword = w;
      pos += 4;
    }
    if ((cword & 1) == 0) {
      // A run of literals, copied as one 32-byte piece: the sentinel bit
      // keeps a run under 32.
      const unsigned run = static_cast<unsigned>(std::countr_zero(cword));
      std::memcpy(dst + produced, src + pos, 16);
      std::memcpy(dst + produced + 16, src + pos + 16, 16);
      produced += run;
      pos += run;
      cword >>= run;
      continue;
    }
    std::uint32_t v;
    std::memcpy(&v, src + pos, 4);
    v = le32(v);
    const Item ref = item(v);
    const std::size_t reach = kBounded ? std::min(produced, history) : produced;
    if (ref.offset - 1 >= reach || ref.length > limit - produced) break;
    std::uint8_t* to = dst + produced;
    const std::uint8_t* from = to - ref.offset;
    if (ref.offset >= 16) {
      // Every 16-byte piece reads only bytes written before it.
      std::memcpy(to, from, 16);
      std::memcpy(to + 16, from + 16, 16);
      for (std::uint32_t i = 32; i < ref.length; i += 16) std::memcpy(to + i, from + i, 16);
    } else if (ref.offset >= 8) {
      for (std::uint32_t i = 0; i < ref.length; i += 8) std::memcpy(to + i, from + i, 8);
    } else {
      // A short period: the first eight bytes one by one, then that pattern
      // repeated at the largest multiple of the period that fits in eight.
      for (std::uint32_t i = 0; i < 8; ++i) to[i] = from[i];
      const std::uint32_t step = kPatternStep[ref.offset];
      std::uint64_t pattern;
      std::memcpy(&pattern, to, 8);
      for (std::uint32_t i = step; i < ref.length; i += step) std::memcpy(to + i, &pattern, 8);
    }
    // The item's size straight from its first byte (one, plus one per set
    // bit of the low two, plus one for the four-byte form): the next item's
    // position waits on it, and this is shorter than the table lookup.
    pos += 1 + (v & 1) + ((v >> 1) & 1) + ((v & 0x7F) == 3);
    produced += ref.length;
    cword >>= 1;
  }
  at = {pos, produced, cword};
}

}  // namespace vornet::qlz::detail
