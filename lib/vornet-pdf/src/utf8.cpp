/*
 * Decodes UTF-8 one sequence at a time. One function judges the bytes at a position, and the
 * checks and the repair walk a text by the length it returns, with 0 marking a bad byte.
 */
#include "utf8.hpp"

namespace vornet_pdf::utf8 {

std::size_t sequence_length(std::span<const std::uint8_t> bytes, std::size_t i) {
  std::uint8_t b = bytes[i];
  if (b < 0x80) return 1;
  std::size_t len;
  std::uint32_t cp;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  // Tested before the loop reads ahead, so a sequence cut off by the end gives 0.
  if (i + len > bytes.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((bytes[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (bytes[i + k] & 0x3F);
  }
  // Indexed by len: C0 80 decodes to 0, below 0x80, so it is refused.
  static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool valid(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool valid(std::string_view text) {
  return valid(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string lossy(std::string_view text) {
  std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = sequence_length(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping one byte keeps what follows: E2 82 41 gives two U+FFFD, then "A".
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace vornet_pdf::utf8
