#pragma once
// UTF-8 stepping for texts made from raw bytes (paths, titles): invalid
// sequences read as U+FFFD instead of failing.
#include <cstddef>
#include <string>
#include <string_view>

#include "vornet-base/utf8.hpp"

namespace vornet::desktop::utf8 {

struct Step {
  char32_t code_point;  // U+FFFD for an invalid sequence
  std::size_t consumed;
  bool valid;
};

// The character at byte `at`; an invalid sequence consumes its lead byte and the
// continuation bytes that follow it, at least one byte.
inline Step decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t minimum = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, cp = lead & 0x07;
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t k = 1;
  for (; k < length; ++k) {
    if (at + k >= text.size() || (byte(at + k) & 0xC0) != 0x80) return {0xFFFD, k, false};
    cp = (cp << 6) | (byte(at + k) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, length, false};
  return {cp, length, true};
}

inline void append(std::string& out, char32_t cp) { append_utf8(out, cp); }

}  // namespace vornet::desktop::utf8
