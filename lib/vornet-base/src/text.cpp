#include "vornet-base/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace vornet {

namespace {

// The shortest round-trip digits d1..dn of |value| and the exponent kk with
// |value| = 0.d1..dn * 10^kk.
struct Shortest {
  bool negative = false;
  std::string digits;
  int kk = 0;
};

template <typename F>
Shortest shortest(F value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = text.find('e');
  Shortest s;
  s.negative = std::signbit(value);
  for (char c : text.substr(0, e)) {
    if (c != '.') s.digits += c;
  }
  s.kk = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return s;
}

std::string positional(const Shortest& s, bool keep_fraction) {
  std::string out = s.negative ? "-" : "";
  const int n = static_cast<int>(s.digits.size());
  if (s.digits == "0") {
    out += keep_fraction ? "0.0" : "0";
  } else if (s.kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.kk), '0');
    out += s.digits;
  } else if (s.kk < n) {
    out += s.digits.substr(0, static_cast<std::size_t>(s.kk));
    out += '.';
    out += s.digits.substr(static_cast<std::size_t>(s.kk));
  } else {
    out += s.digits;
    out.append(static_cast<std::size_t>(s.kk - n), '0');
    if (keep_fraction) out += ".0";
  }
  return out;
}

std::string exponential(const Shortest& s) {
  std::string out = s.negative ? "-" : "";
  out += s.digits[0];
  if (s.digits.size() > 1) {
    out += '.';
    out += s.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(s.kk - 1);
  return out;
}

template <typename F>
std::string special(F value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

template <typename F>
std::string display(F value) {
  if (!std::isfinite(value)) return special(value);
  return positional(shortest(value), false);
}

template <typename F>
std::string debug(F value) {
  if (!std::isfinite(value)) return special(value);
  const F magnitude = std::fabs(value);
  const bool exp_form = (magnitude != F(0) && magnitude < F(1e-4)) || magnitude >= F(1e16);
  const Shortest s = shortest(value);
  return exp_form ? exponential(s) : positional(s, true);
}

// Positional between 10^low (exclusive of the lower decade) and 10^high.
template <typename F>
std::string json_number(F value, int low, int high) {
  const Shortest s = shortest(value);
  if (s.digits == "0" || (s.kk > low && s.kk <= high)) return positional(s, true);
  return exponential(s);
}

}  // namespace

std::string display_f64(double value) { return display(value); }
std::string display_f32(float value) { return display(value); }
std::string debug_f64(double value) { return debug(value); }
std::string debug_f32(float value) { return debug(value); }

std::string json_f64(double value) { return std::isfinite(value) ? json_number(value, -5, 16) : "null"; }
std::string json_f32(float value) { return std::isfinite(value) ? json_number(value, -6, 13) : "null"; }

std::string json_f64_or_special(double value) {
  return std::isfinite(value) ? json_number(value, -5, 16) : special(value);
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; anything malformed is written byte by byte.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    std::uint32_t cp = len == 4 ? c & 0x07u : len == 3 ? c & 0x0Fu : c & 0x1Fu;
    bool ok = len != 0 && c >= 0xC2 && c <= 0xF4 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto ck = static_cast<unsigned char>(text[i + k]);
      ok = (ck & 0xC0) == 0x80;
      cp = (cp << 6) | (ck & 0x3Fu);
    }
    const std::uint32_t min_for_len = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    ok = ok && cp >= min_for_len && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!ok) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (cp <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace vornet
