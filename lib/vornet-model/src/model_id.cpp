/*
 * Converts identities between 16 bytes and their 36-character text; both directions put the high
 * half of a byte first, so parsing a written identity gives back the same bytes.
 */
#include "vornet-model/model_id.hpp"

#include "vornet-base/text.hpp"

namespace vornet::model {

namespace {
constexpr std::size_t kTextLength = 36;

bool separator_at(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::expected<ModelId, std::string> ModelId::parse(std::string_view text) {
  if (text.size() != kTextLength) {
    return std::unexpected("invalid GUID " + vornet::debug_quote(text) + ": need 8-4-4-4-12 hexadecimal form");
  }
  ModelId id;
  // Counts digits without the separators, so digit / 2 is the byte index: at text position 9,
  // after one dash, digit is 8 and selects bytes[4].
  std::size_t digit = 0;
  for (std::size_t i = 0; i < kTextLength; ++i) {
    const char c = text[i];
    if (separator_at(i)) {
      if (c != '-') return std::unexpected("invalid GUID separator in " + vornet::debug_quote(text));
      continue;
    }
    const int value = hex_value(c);
    if (value < 0) return std::unexpected("invalid GUID digit in " + vornet::debug_quote(text));
    auto& byte = id.bytes[digit / 2];
    // An even digit sets the high half and the next one fills the low half: 'a' then 'b' gives
    // 0xa0, then 0xab.
    byte = static_cast<std::uint8_t>(digit % 2 == 0 ? value << 4 : byte | value);
    ++digit;
  }
  return id;
}

std::string ModelId::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kTextLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace vornet::model
