/*
 * Finds the first ill-formed UTF-8 sequence in a text and words the result as a message. An error
 * without a length means that the text ended inside a sequence that was well formed so far.
 */
#include "vornet-xml/utf8.hpp"

#include <fmt/core.h>

namespace vornet::xml {

std::string Utf8Error::describe() const {
  if (length) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *length, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      // The narrowed second byte rules out overlong forms such as E0 80 80 and surrogates such as
      // ED A0 80.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence.
      return Utf8Error{i, 1};
    }
    // Count the well-formed prefix of the sequence; a bad byte ends it.
    std::size_t good = 1;
    for (; good < width; ++good) {
      if (i + good >= n) return Utf8Error{i, std::nullopt};
      const unsigned char c = s[i + good];
      const unsigned char l = good == 1 ? lo : 0x80;
      const unsigned char h = good == 1 ? hi : 0xBF;
      // E2 82 41 gives length 2: the bad byte is not counted.
      if (c < l || c > h) return Utf8Error{i, good};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace vornet::xml
