#include "vornet-base/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace vornet {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// The sequence starting at `i`: its length when it is well formed; otherwise 0,
// with `broken_end` set past its longest well-formed prefix (at least one byte).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& broken_end) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = byte(i);
  if (c < 0x80) return 1;
  // Lengths and the narrowed second-byte ranges of well-formed UTF-8.
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  broken_end = i + 1;
  if (len == 0) return 0;
  std::size_t k = i + 1;
  if (k >= s.size() || byte(k) < lo || byte(k) > hi) return 0;
  ++k;
  while (k < i + len && k < s.size() && (byte(k) & 0xC0) == 0x80) ++k;
  if (k == i + len) return len;
  broken_end = k;
  return 0;
}

}  // namespace

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  std::size_t broken_end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = sequence_at(s, i, broken_end);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t broken_end = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = sequence_at(bytes, i, broken_end);
    if (len != 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // The longest well-formed prefix of a broken sequence becomes one replacement.
      out += "\xEF\xBF\xBD";
      i = broken_end;
    }
  }
  return out;
}

}  // namespace vornet
