/*
 * Trims white space from both ends of a UTF-8 view, decoding one code point at a time, first from
 * the front and then from the back. The result points into the caller's text, which must outlive
 * it.
 */
#include "text.hpp"

#include <cstdint>

namespace vornet::bimx {

namespace {

bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `i` of valid UTF-8, returning its length.
std::size_t decode(std::string_view s, std::size_t i, char32_t& c) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + n > s.size()) n = 1;
  // The mask keeps the lead byte's payload bits. For E3 80 80 it leaves 3, and two six-bit steps
  // make that 0x3000.
  c = n == 1 ? b : static_cast<char32_t>(b & (0x7F >> n));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    const auto n = decode(s, begin, c);
    if (!white(c)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c;
    decode(s, start, c);
    if (!white(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace vornet::bimx
