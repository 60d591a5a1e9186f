#pragma once
// UTF-8 validation with a description of the first bad sequence.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vornet::xml {

struct Utf8Error {
  std::size_t valid_up_to = 0;          // bytes before the bad sequence
  std::optional<std::size_t> length;    // length of the bad sequence, none when the input ends early
  // "invalid utf-8 sequence of 1 bytes from index 5" or "incomplete utf-8 byte sequence from index 5"
  [[nodiscard]] std::string describe() const;
};

[[nodiscard]] std::optional<Utf8Error> check_utf8(std::string_view bytes);

// Whether the code point is an XML 1.0 character.
[[nodiscard]] constexpr bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace vornet::xml
