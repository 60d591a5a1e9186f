#include "vornet-skp/decoded/strconv.hpp"

#include "vornet-base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vornet_skp::decoded::strconv {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool starts_folded(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != word[i]) return false;
  }
  return true;
}
double with_sign(double value, bool negative) { return negative ? -value : value; }

// Overflow, underflow and subnormal results are absent; an all-zero mantissa is a signed zero.
std::optional<double> range_checked(double value, bool mantissa_zero, bool negative) {
  if (mantissa_zero) return with_sign(0.0, negative);
  if (std::isinf(value) || value == 0.0 || std::fpclassify(value) == FP_SUBNORMAL) return std::nullopt;
  return value;
}

std::optional<double> hexadecimal(std::string_view s, bool negative) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 60;
  std::uint64_t mantissa = 0;
  std::int64_t binary_exponent = 0;
  bool any_digit = false;
  bool nonzero_digit = false;
  std::size_t i = 0;
  for (; i < s.size() && hex_value(s[i]) >= 0; ++i) {
    any_digit = true;
    const int d = hex_value(s[i]);
    nonzero_digit |= d != 0;
    if (mantissa < kLimit) {
      mantissa = mantissa * 16 + static_cast<std::uint64_t>(d);
    } else {
      binary_exponent += 4;
    }
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && hex_value(s[i]) >= 0; ++i) {
      any_digit = true;
      const int d = hex_value(s[i]);
      nonzero_digit |= d != 0;
      if (mantissa < kLimit) {
        mantissa = mantissa * 16 + static_cast<std::uint64_t>(d);
        binary_exponent -= 4;
      }
    }
  }
  if (!any_digit) return with_sign(0.0, negative);
  constexpr std::int64_t kExponentLimit = 1'048'576;
  if (auto part = exponent(s.substr(i), 'p', 'P')) {
    std::int64_t value = 0;
    for (char c : part->digits) {
      value = std::min<std::int64_t>(value * 10 + (c - '0'), kExponentLimit);
    }
    binary_exponent += part->negative ? -value : value;
    binary_exponent = std::clamp<std::int64_t>(binary_exponent, -kExponentLimit, kExponentLimit);
  }
  double scale;
  if (binary_exponent < -1023) {
    scale = 0.0;
  } else if (binary_exponent > 1023) {
    scale = std::numeric_limits<double>::infinity();
  } else {
    scale = std::ldexp(1.0, static_cast<int>(binary_exponent));
  }
  const double value = with_sign(static_cast<double>(mantissa) * scale, negative);
  return range_checked(value, !nonzero_digit, negative);
}

}  // namespace

std::optional<std::int64_t> decimal_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !is_digit(text[i])) return std::nullopt;
  std::int64_t value = 0;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  for (; i < text.size() && is_digit(text[i]); ++i) {
    const int d = text[i] - '0';
    if (negative) {
      if (value < (kMin + d) / 10) return std::nullopt;
      value = value * 10 - d;
    } else {
      if (value > (kMax - d) / 10) return std::nullopt;
      value = value * 10 + d;
    }
  }
  return value;
}

std::optional<ExponentPart> exponent(std::string_view text, char marker_a, char marker_b) {
  if (text.empty() || (text[0] != marker_a && text[0] != marker_b)) return std::nullopt;
  std::size_t i = 1;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == start) return std::nullopt;
  return ExponentPart{text.substr(start, i - start), negative, text.substr(i)};
}

std::optional<double> c_stod(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view s = text.substr(i);
  if (s.size() >= 3) {
    if (starts_folded(s, "inf")) return with_sign(std::numeric_limits<double>::infinity(), negative);
    if (starts_folded(s, "nan")) {
      const std::uint64_t bits = negative ? 0xFFF8000000000000ULL : 0x7FF8000000000000ULL;
      double nan;
      std::memcpy(&nan, &bits, sizeof nan);
      return nan;
    }
  }
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return hexadecimal(s.substr(2), negative);

  std::size_t j = 0;
  bool nonzero_digit = false;
  std::size_t digit_count = 0;
  for (; j < s.size() && is_digit(s[j]); ++j, ++digit_count) nonzero_digit |= s[j] != '0';
  if (j < s.size() && s[j] == '.') {
    for (++j; j < s.size() && is_digit(s[j]); ++j, ++digit_count) nonzero_digit |= s[j] != '0';
  }
  if (digit_count == 0) return std::nullopt;
  if (auto part = exponent(s.substr(j), 'e', 'E')) j = s.size() - part->rest.size();
  const std::string_view prefix = s.substr(0, j);
  if (!nonzero_digit) return with_sign(0.0, negative);
  double value = 0.0;
  auto [end, ec] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), value);
  if (ec != std::errc() || end != prefix.data() + prefix.size()) return std::nullopt;
  return range_checked(with_sign(value, negative), false, negative);
}

}  // namespace vornet_skp::decoded::strconv

namespace vornet_skp::decoded {

std::string text(Bytes bytes) {
  return vornet::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vornet_skp::decoded
