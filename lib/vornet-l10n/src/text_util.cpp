/*
 * Walks UTF-8 text one well-formed character at a time. char_length() does the validation, and the
 * decoding, whitespace, trimming and splitting code relies on its answer, with 0 meaning
 * ill-formed or empty. Callers that must move on step over a bad byte singly, so loops always end.
 * Returned views point into the caller's text.
 */
#include "text_util.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vornet::localization::text_util {
namespace {

// The code point at the front, or -1 when the text is empty or ill-formed there.
char32_t decode(std::string_view text, std::size_t& length) {
  // Validation comes first, so the bit masks below need no checks of their own.
  length = char_length(text);
  if (length == 0) return static_cast<char32_t>(-1);
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  switch (length) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1FU) << 6) | (b(1) & 0x3FU);
    case 3: return ((b(0) & 0x0FU) << 12) | ((b(1) & 0x3FU) << 6) | (b(2) & 0x3FU);
    default: return ((b(0) & 0x07U) << 18) | ((b(1) & 0x3FU) << 12) | ((b(2) & 0x3FU) << 6) | (b(3) & 0x3FU);
  }
}

// `length` is set even when the answer is false, and words() uses it to step over the character.
bool is_space(std::string_view text, std::size_t& length) {
  const char32_t c = decode(text, length);
  return length != 0 && u_isUWhiteSpace(static_cast<UChar32>(c));
}

}  // namespace

std::size_t char_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t n = 0;
  char32_t min = 0;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < n) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  char32_t cp = b0 & (0x7FU >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0U) != 0x80U) return 0;
    cp = (cp << 6) | (b & 0x3FU);
  }
  // Rejects overlong forms, surrogates and values above the Unicode range. E0 80 80 decodes to 0,
  // below the minimum 0x800 for three bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    const std::size_t n = char_length(text);
    // An ill-formed byte counts as one character, which also keeps the loop moving.
    text.remove_prefix(n == 0 ? 1 : n);
    ++count;
  }
  return count;
}

// Looks only at whether the byte continues a character and does not validate the text. Both ends
// count as boundaries, and offsets past the end do not.
bool is_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xC0U) != 0x80U;
}

std::string_view trim(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && is_space(text, length)) text.remove_prefix(length);
  // From the back: step to the start of the last character and test it.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0U) == 0x80U) --start;
    // The length test makes sure that the character found reaches the end. A space followed by a
    // stray continuation byte is therefore not trimmed.
    if (!is_space(text.substr(start), length) || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    if (is_space(text.substr(at), length)) {
      // At a second space in a row `at` equals `start`, so no empty piece is added.
      if (at > start) out.push_back(text.substr(start, at - start));
      at += length;
      start = at;
    } else {
      at += length == 0 ? 1 : length;
    }
  }
  if (at > start) out.push_back(text.substr(start, at - start));
  return out;
}

std::string lower(std::string_view text) {
  // Ill-formed bytes become U+FFFD in this conversion. The root locale keeps the mapping
  // independent of language, so "I" becomes "i" under Turkish settings as well.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace vornet::localization::text_util
