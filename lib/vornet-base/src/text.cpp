#include "vornet-base/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace vornet {

namespace {

// The shortest round-trip digits d1..dn of |value| and the exponent kk with
// |value| = 0.d1..dn * 10^kk. Held in place: numbers are written by the
// hundred for every control reply, and none of them needs the heap.
struct Shortest {
  bool negative = false;
  char digits[24];
  int n = 0;
  int kk = 0;
  [[nodiscard]] bool zero() const { return n == 1 && digits[0] == '0'; }
};

template <typename F>
Shortest shortest(F value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  Shortest s;
  s.negative = std::signbit(value);
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') s.digits[s.n++] = *p;
  }
  int exponent = 0;
  (void)std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exponent);
  s.kk = exponent + 1;
  return s;
}

void positional(std::string& out, const Shortest& s, bool keep_fraction) {
  if (s.negative) out += '-';
  const std::string_view digits(s.digits, static_cast<std::size_t>(s.n));
  if (s.zero()) {
    out += keep_fraction ? "0.0" : "0";
  } else if (s.kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-s.kk), '0');
    out += digits;
  } else if (s.kk < s.n) {
    out += digits.substr(0, static_cast<std::size_t>(s.kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(s.kk));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(s.kk - s.n), '0');
    if (keep_fraction) out += ".0";
  }
}

void exponential(std::string& out, const Shortest& s) {
  if (s.negative) out += '-';
  out += s.digits[0];
  if (s.n > 1) {
    out += '.';
    out.append(s.digits + 1, static_cast<std::size_t>(s.n - 1));
  }
  out += 'e';
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, s.kk - 1);
  out.append(buf, r.ptr);
}

template <typename F>
std::string special(F value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

template <typename F>
std::string display(F value) {
  if (!std::isfinite(value)) return special(value);
  std::string out;
  positional(out, shortest(value), false);
  return out;
}

template <typename F>
std::string debug(F value) {
  if (!std::isfinite(value)) return special(value);
  const F magnitude = std::fabs(value);
  const bool exp_form = (magnitude != F(0) && magnitude < F(1e-4)) || magnitude >= F(1e16);
  const Shortest s = shortest(value);
  std::string out;
  if (exp_form)
    exponential(out, s);
  else
    positional(out, s, true);
  return out;
}

// Positional between 10^low (exclusive of the lower decade) and 10^high.
template <typename F>
void json_number(std::string& out, F value, int low, int high) {
  const Shortest s = shortest(value);
  if (s.zero() || (s.kk > low && s.kk <= high))
    positional(out, s, true);
  else
    exponential(out, s);
}

}  // namespace

std::string display_f64(double value) { return display(value); }
std::string display_f32(float value) { return display(value); }
std::string debug_f64(double value) { return debug(value); }
std::string debug_f32(float value) { return debug(value); }

void append_json_f64(std::string& out, double value) {
  if (std::isfinite(value))
    json_number(out, value, -5, 16);
  else
    out += "null";
}

void append_json_f32(std::string& out, float value) {
  if (std::isfinite(value))
    json_number(out, value, -6, 13);
  else
    out += "null";
}

std::string json_f64(double value) {
  std::string out;
  append_json_f64(out, value);
  return out;
}

std::string json_f32(float value) {
  std::string out;
  append_json_f32(out, value);
  return out;
}

std::string json_f64_or_special(double value) {
  if (!std::isfinite(value)) return special(value);
  return json_f64(value);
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
