#pragma once
// Decimal number texts as the package's XML writes them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace vornet::bimx {

// The power of ten of the first significant digit of an unsigned decimal
// text that std::from_chars accepted ("1234.5" is 3, "0.001e-2" is -5),
// saturated far beyond any double's range. Whether a value out of range is
// too large or too small depends on this, not on the exponent's sign alone:
// 1000...0e-5 with four hundred zeros is huge, 0.000...01 tiny.
inline std::int64_t decimal_magnitude(std::string_view text) {
  constexpr std::int64_t kFar = std::int64_t{1} << 40;
  const auto e = text.find_first_of("eE");
  const std::string_view digits = text.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view power = text.substr(e + 1);
    const bool minus = !power.empty() && power.front() == '-';
    if (!power.empty() && (power.front() == '-' || power.front() == '+')) power.remove_prefix(1);
    for (char c : power) exponent = std::min(kFar, exponent * 10 + (c - '0'));
    if (minus) exponent = -exponent;
  }
  const auto point = digits.find('.');
  const std::int64_t whole = static_cast<std::int64_t>(point == std::string_view::npos ? digits.size() : point);
  std::int64_t place = 0;  // digits seen so far, the point not counted
  for (char c : digits) {
    if (c == '.') continue;
    if (c != '0') return std::clamp(whole - place - 1 + exponent, -kFar, kFar);
    ++place;
  }
  return -kFar;  // all zeros: never out of range, but zero is the tiny side
}

// A decimal floating-point text (one optional sign, an exponent allowed, "inf"
// and "NaN" read as such); nothing when the whole text does not parse.
inline std::optional<double> parse_f64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity (which every reader refuses as out of range)
    // and underflow as zero, as a correctly rounded parse would.
    const bool negative = text.front() == '-';
    if (decimal_magnitude(negative ? text.substr(1) : text) < 0) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Decimal digits with one optional leading plus sign, no overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// All ASCII digits, at least one.
inline bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace vornet::bimx
