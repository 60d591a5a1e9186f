/*
 * Converts bytes to padded base64 text and back, with the standard alphabet. Decoding is strict
 * and runs in a fixed order: symbols first, then length, then padding, and only then are bits
 * unpacked, so the unpacking loop can look up each symbol without checking it. A failure carries
 * the offset of the offending position, and no partly decoded bytes are returned.
 */
#include "vornet-base/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace vornet {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse of kAlphabet, -1 for every other byte. '=' is among those, so one that is followed by
// data is reported as an invalid symbol.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

Base64Error fault(std::size_t offset, std::string message) { return Base64Error{offset, std::move(message)}; }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t data_len = n;
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  const std::size_t padding = n - data_len;
  for (std::size_t i = 0; i < data_len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kValues[c] < 0) return std::unexpected(fault(i, fmt::format("Invalid symbol {}, offset {}.", c, i)));
  }
  // One symbol left over holds 6 bits, too few for a byte, so no padding could complete it.
  if (data_len % 4 == 1) return std::unexpected(fault(data_len, "Invalid input length."));
  // Exactly the padding that completes the last group of four.
  if (n % 4 != 0 || padding != (4 - data_len % 4) % 4) {
    return std::unexpected(fault(data_len, "Invalid padding"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps just the bits not yet written, so acc stays small and ends as the unused low bits of
      // the last symbol.
      acc &= (1u << bits) - 1;
    }
  }
  // Unused bits must be zero, so that each byte sequence has one accepted spelling: "Zg==" decodes
  // to "f", while "Zh==" leaves acc at 1 and is refused. Empty input leaves acc at 0, so `last`
  // can't wrap.
  if (acc != 0) {
    const std::size_t last = data_len - 1;
    return std::unexpected(fault(last, fmt::format("Invalid last symbol {}, offset {}.",
                                                   static_cast<unsigned char>(text[last]), last)));
  }
  return out;
}

}  // namespace vornet
