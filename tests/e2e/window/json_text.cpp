// The drives' JSON value written as text and read from it, as the JSON library
// the checks' scripts and the viewer's replies were written with does: the
// same escapes, number forms and refusals.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "json_value.hpp"
#include "vornet-base/utf8.hpp"

namespace drive_json {
namespace {

void write_string(std::string& out, std::string_view s) {
  if (!vornet::is_valid_utf8(s)) {
    std::fprintf(stderr, "drive JSON: cannot write a string that is not UTF-8\n");
    std::abort();
  }
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          out += code;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// A float's shortest digits, placed as the library places them: plainly while
// the decimal point stands within 15 digits of the first (at least "d.0"),
// else with an exponent of at least two digits ("1e+20", "1.5e-05").
void write_float(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  if (std::signbit(x)) {
    out += '-';
    x = -x;
  }
  if (x == 0) {
    out += "0.0";
    return;
  }
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
  const std::string_view sci(text, static_cast<std::size_t>(written.ptr - text));
  const auto e_at = sci.find('e');
  std::string digits(sci.substr(0, e_at));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  int exponent = 0;
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // where the point stands after the digits' first
  if (k <= n && n <= 15) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 15) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-4 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    const int e = n - 1;
    char tail[16];
    std::snprintf(tail, sizeof tail, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    out += tail;
  }
}

void write(std::string& out, const Json& v) {
  switch (v.kind()) {
    case Json::Kind::null: out += "null"; return;
    case Json::Kind::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::Kind::integer: out += std::to_string(v.get<long long>()); return;
    case Json::Kind::unsigned_integer: out += std::to_string(v.get<unsigned long long>()); return;
    case Json::Kind::floating: write_float(out, v.get<double>()); return;
    case Json::Kind::string: write_string(out, v.get<std::string>()); return;
    case Json::Kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        write(out, e);
      }
      out += ']';
      return;
    }
    case Json::Kind::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write(out, member);
      }
      out += '}';
      return;
    }
  }
}

// A reader of one JSON text; each step leaves `at` past what it read and
// answers false where the text is not JSON.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool whole(Json& out) {
    if (!value(out, 0)) return false;
    space();
    return at_ == text_.size();
  }

 private:
  // Nesting deeper than any reply the drives read is refused rather than
  // taken down the stack.
  static constexpr int kMaxDepth = 1000;

  // Steps past the closing character just seen.
  bool step() {
    ++at_;
    return true;
  }
  [[nodiscard]] char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool value(Json& out, int depth) {
    space();
    switch (peek()) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = Json(std::move(s));
        return true;
      }
      case 't': out = true; return word("true");
      case 'f': out = false; return word("false");
      case 'n': out = nullptr; return word("null");
      default: return number(out);
    }
  }

  bool object(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    out = Json::object();
    space();
    if (peek() == '}') return step();
    for (;;) {
      space();
      std::string key;
      if (peek() != '"' || !string(key)) return false;
      space();
      if (peek() != ':') return false;
      ++at_;
      // A name given twice keeps its last value.
      if (!value(out[key], depth)) return false;
      space();
      if (peek() == '}') return step();
      if (peek() != ',') return false;
      ++at_;
    }
  }

  bool array(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    out = Json::array();
    space();
    if (peek() == ']') return step();
    for (;;) {
      Json e;
      if (!value(e, depth)) return false;
      out.push_back(std::move(e));
      space();
      if (peek() == ']') return step();
      if (peek() != ',') return false;
      ++at_;
    }
  }

  bool hex4(unsigned& code) {
    if (at_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') code |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= unsigned(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool string(std::string& s) {
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      // What escapes make is well formed, so the whole is where its
      // unescaped bytes are.
      if (c == '"') return step() && vornet::is_valid_utf8(s);
      if (c < 0x20) return false;
      ++at_;
      if (c != '\\') {
        s += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      switch (text_[at_++]) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low half alone
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          vornet::append_utf8(s, static_cast<char32_t>(code));
          break;
        }
        default: return false;
      }
    }
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?: an integer that fits 64
  // bits (unsigned, or signed when negative) keeps its kind; any other number
  // is a float, and one past the float's range is refused.
  bool number(Json& out) {
    const std::size_t start = at_;
    const auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    const bool negative = peek() == '-';
    if (negative) ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (digits() == 0) {
      return false;
    }
    bool integral = true;
    if (peek() == '.') {
      ++at_;
      integral = false;
      if (digits() == 0) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      integral = false;
      if (peek() == '+' || peek() == '-') ++at_;
      if (digits() == 0) return false;
    }
    const std::string literal(text_.substr(start, at_ - start));
    if (integral) {
      errno = 0;
      char* end = nullptr;
      if (negative) {
        const long long n = std::strtoll(literal.c_str(), &end, 10);
        if (errno == 0) {
          out = Json(n);
          return true;
        }
      } else {
        const unsigned long long n = std::strtoull(literal.c_str(), &end, 10);
        if (errno == 0) {
          out = Json(n);
          return true;
        }
      }
    }
    const double d = std::strtod(literal.c_str(), nullptr);
    if (!std::isfinite(d)) return false;
    out = Json(d);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::string Json::dump() const {
  std::string out;
  write(out, *this);
  return out;
}

std::optional<Json> Json::parse(std::string_view text) {
  Json out;
  if (!Reader(text).whole(out)) return std::nullopt;
  return out;
}

}  // namespace drive_json
