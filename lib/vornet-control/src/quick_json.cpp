/*
 * Parses a plain subset of JSON in one forward pass and gives up, without an error message, on
 * whatever it does not handle. An empty result therefore does not mean the text is invalid:
 * escaped strings, very large integers and deep nesting are legal JSON that is declined too, and a
 * caller needs a full parser to settle those. The value, array and object methods call one another
 * recursively and share one read position and one nesting count.
 */
#include "vornet-control/quick_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vornet-base/utf8.hpp"

namespace vornet::control {

namespace {

// Opened arrays and objects, as the strict reader's default bound.
constexpr std::size_t kQuickMaxNesting = 127;

// Serves a single parse. After a failure the position, the nesting count and the output are left
// as they were at that point, so nothing may be resumed or reused.
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : text_(text) {}

  bool root(nlohmann::json& out) {
    if (!value(out)) return false;
    // Only whitespace may follow the value, so "1 2" is refused.
    skip();
    return pos_ == text_.size();
  }

 private:
  void skip() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++pos_;
    }
  }
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool word(std::string_view w) {
    // Does not look at the character after the word: "nullx" matches here and fails later, when x
    // is found where a separator or the end is due.
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  // A string without escapes, valid UTF-8; `pos_` is on the opening quote.
  bool string(std::string_view& out) {
    const std::size_t start = ++pos_;
    while (pos_ < text_.size()) {
      // Compared as unsigned, since a signed char would make the bytes of multi-byte UTF-8
      // characters look like control characters below 0x20.
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        // The result is a view into the input, without the quotes; callers copy it before storing
        // it.
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return is_valid_utf8(out);
      }
      if (c == '\\' || c < 0x20) return false;
      ++pos_;
    }
    return false;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Integers are accumulated exactly in significand, while a number with a fraction or exponent is
  // converted again from its text, so no digits are lost on the way to a double.
  bool number(nlohmann::json& out) {
    const std::size_t start = pos_;
    const bool negative = at('-');
    if (negative) ++pos_;
    if (pos_ >= text_.size() || !digit(text_[pos_])) return false;
    std::uint64_t significand = 0;
    // A leading zero must stand alone: "0" and "0.5" go on, "01" is refused.
    if (text_[pos_] == '0') {
      ++pos_;
      if (pos_ < text_.size() && digit(text_[pos_])) return false;
    } else {
      while (pos_ < text_.size() && digit(text_[pos_])) {
        const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
        // Tests before multiplying so the sum cannot wrap. With 1844674407370955161 read so far, a
        // next digit of 5 gives exactly the 64-bit maximum and passes, while 6 is declined.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        significand = significand * 10 + d;
        ++pos_;
      }
    }
    bool fraction = false;
    if (at('.')) {
      ++pos_;
      if (pos_ >= text_.size() || !digit(text_[pos_])) return false;
      while (pos_ < text_.size() && digit(text_[pos_])) ++pos_;
      fraction = true;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      const std::size_t digits = pos_;
      while (pos_ < text_.size() && digit(text_[pos_])) ++pos_;
      // Very long exponents take the strict reader's own rules.
      if (pos_ == digits || pos_ - digits > 9) return false;
      // An exponent alone also makes the number a float, so 1e2 is stored as 100.0 and not as an
      // integer.
      fraction = true;
    }
    if (fraction) {
      double v = 0;
      const auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, v);
      // The conversion must end exactly where the scan above ended. A value out of range for a
      // double, such as 1e999, is declined.
      if (ec != std::errc() || ptr != text_.data() + pos_ || !std::isfinite(v)) return false;
      out = v;
      return true;
    }
    if (!negative) {
      out = significand;
      return true;
    }
    // The magnitude of the lowest 64-bit signed integer. It has no positive signed counterpart to
    // negate, so that case is chosen directly; one step further, -9223372036854775809, becomes a
    // double.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (significand == 0) {
      out = -0.0;  // "-0" reads as a float
    } else if (significand > kMinMagnitude) {
      out = -static_cast<double>(significand);
    } else {
      out = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(significand);
    }
    return true;
  }

  // Skips leading whitespace itself, then picks the parser from the first character. Anything
  // unknown goes to number, which refuses it unless it starts with a digit or a minus sign.
  bool value(nlohmann::json& out) {
    skip();
    if (pos_ >= text_.size()) return false;
    switch (text_[pos_]) {
      case 'n': out = nullptr; return word("null");
      case 't': out = true; return word("true");
      case 'f': out = false; return word("false");
      case '"': {
        std::string_view s;
        if (!string(s)) return false;
        out = std::string(s);
        return true;
      }
      case '[': return array(out);
      case '{': return object(out);
      default: return number(out);
    }
  }

  bool array(nlohmann::json& out) {
    // Counts the containers open at once, not the total, as each successful exit lowers the count
    // again.
    if (++nesting_ > kQuickMaxNesting) return false;
    ++pos_;
    out = nlohmann::json::array();
    auto& items = out.get_ref<nlohmann::json::array_t&>();
    skip();
    if (at(']')) {
      ++pos_;
      --nesting_;
      return true;
    }
    for (;;) {
      items.emplace_back();
      // Parses straight into the new element. Nested values grow their own containers and never
      // this one, so the reference stays valid. In "[1,]" the call meets the bracket and fails,
      // which rules out trailing commas.
      if (!value(items.back())) return false;
      skip();
      if (at(',')) {
        ++pos_;
        continue;
      }
      if (!at(']')) return false;
      ++pos_;
      --nesting_;
      return true;
    }
  }

  bool object(nlohmann::json& out) {
    if (++nesting_ > kQuickMaxNesting) return false;
    ++pos_;
    out = nlohmann::json::object();
    auto& members = out.get_ref<nlohmann::json::object_t&>();
    skip();
    if (at('}')) {
      ++pos_;
      --nesting_;
      return true;
    }
    for (;;) {
      skip();
      // Also reached after a comma, so a trailing comma before the closing brace is refused.
      if (!at('"')) return false;
      std::string_view key;
      if (!string(key)) return false;
      skip();
      if (!at(':')) return false;
      ++pos_;
      // Replies write their members in ascending order: each goes at the end.
      nlohmann::json::object_t::iterator slot;
      if (members.empty() || members.rbegin()->first < key) {
        slot = members.emplace_hint(members.end(), std::string(key), nlohmann::json());
      } else {
        // Keys out of order still work through a normal lookup, just more slowly: after a, b and
        // d, the key c comes here. So does an equal key, which is how duplicates are found.
        auto [it, fresh] = members.emplace(std::string(key), nlohmann::json());
        if (!fresh) return false;  // a repeated member: the strict reader refuses it
        slot = it;
      }
      if (!value(slot->second)) return false;
      skip();
      if (at(',')) {
        ++pos_;
        continue;
      }
      if (!at('}')) return false;
      ++pos_;
      --nesting_;
      return true;
    }
  }

  // Not owned: the text must outlive the reader, though the finished values keep no reference to
  // it.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t nesting_ = 0;
};

}  // namespace

// Sorted members are a matter of speed and not a condition. A partly built value is dropped on
// failure, so the caller gets the whole document or nothing.
std::optional<nlohmann::json> quick_parse_sorted(std::string_view text) {
  nlohmann::json out;
  QuickReader reader(text);
  if (!reader.root(out)) return std::nullopt;
  return out;
}

}  // namespace vornet::control
