#pragma once
// Base64 with the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/") and
// "=" padding, no line breaks. Decoding is strict: padding is required, and
// stray symbols, misplaced padding or unused bits that are not zero are refused.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornet {

std::string base64_encode(std::span<const std::uint8_t> bytes);

struct Base64Error {
  std::size_t offset = 0;  // where in the text the fault was found
  std::string message;     // e.g. "Invalid symbol 45, offset 3."
};

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace vornet
