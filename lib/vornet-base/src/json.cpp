#include "vornet-base/json.hpp"

#include "vornet-base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace vornet::json {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";

// Member insertion for the two value kinds.
void add_member(nlohmann::ordered_json& object, std::string&& key, nlohmann::ordered_json&& value) {
  // Appending to the underlying vector keeps a repeated name as its own member.
  object.get_ref<nlohmann::ordered_json::object_t&>().emplace_back(std::move(key), std::move(value));
}
void add_member(nlohmann::json& object, std::string&& key, nlohmann::json&& value) {
  object.get_ref<nlohmann::json::object_t&>()[std::move(key)] = std::move(value);
}

// Whether a member name is already in the object being read. Sorted objects
// look it up; ordered ones scan while small and index their names once larger.
template <typename Json>
struct DuplicateCheck {
  std::unordered_set<std::string> names;
  bool repeated(const Json& object, const std::string& key) {
    if constexpr (std::is_same_v<Json, nlohmann::json>) {
      return object.contains(key);
    } else {
      const auto& members = object.template get_ref<const typename Json::object_t&>();
      constexpr std::size_t kScanLimit = 16;
      if (members.size() < kScanLimit) {
        for (const auto& member : members) {
          if (member.first == key) return true;
        }
        return false;
      }
      if (names.empty()) {
        for (const auto& member : members) names.insert(member.first);
      }
      return !names.insert(key).second;
    }
  }
};

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Reader::Reader(std::string_view text, Limits limits) : text_(text), limits_(limits) {}

std::optional<unsigned char> Reader::peek() const {
  if (pos_ < text_.size()) return static_cast<unsigned char>(text_[pos_]);
  return std::nullopt;
}

std::optional<unsigned char> Reader::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return std::nullopt;
}

Error Reader::error_at(std::size_t offset, ErrorKind kind, std::string message) const {
  offset = std::min(offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  return Error{kind, std::move(message), offset, 1 + lines, offset - line_start};
}

Error Reader::error(ErrorKind kind, std::string message) const { return error_at(pos_, kind, std::move(message)); }

Error Reader::peek_error(ErrorKind kind, std::string message) const {
  return error_at(pos_ + 1, kind, std::move(message));
}

std::expected<void, Error> Reader::enter() {
  if (nesting_ + 1 > limits_.max_nesting) {
    return std::unexpected(peek_error(ErrorKind::Syntax, "recursion limit exceeded"));
  }
  ++nesting_;
  return {};
}

std::expected<bool, Error> Reader::next_element(bool& first) {
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error(ErrorKind::Syntax, "EOF while parsing a list"));
  if (*c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*c != ',') return std::unexpected(peek_error(ErrorKind::Syntax, "expected `,` or `]`"));
  eat();
  const auto next = skip_whitespace();
  if (!next) return std::unexpected(peek_error(ErrorKind::Syntax, std::string(kEofValue)));
  if (*next == ']') return std::unexpected(peek_error(ErrorKind::Syntax, "trailing comma"));
  return true;
}

std::expected<bool, Error> Reader::next_key(bool& first) {
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error(ErrorKind::Syntax, "EOF while parsing an object"));
  if (*c == '}') return false;
  if (first) {
    first = false;
    if (*c == '"') return true;
    return std::unexpected(peek_error(ErrorKind::Syntax, "key must be a string"));
  }
  if (*c != ',') return std::unexpected(peek_error(ErrorKind::Syntax, "expected `,` or `}`"));
  eat();
  const auto next = skip_whitespace();
  if (!next) return std::unexpected(peek_error(ErrorKind::Syntax, std::string(kEofValue)));
  if (*next == '"') return true;
  if (*next == '}') return std::unexpected(peek_error(ErrorKind::Syntax, "trailing comma"));
  return std::unexpected(peek_error(ErrorKind::Syntax, "key must be a string"));
}

std::expected<void, Error> Reader::colon() {
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error(ErrorKind::Syntax, "EOF while parsing an object"));
  if (*c != ':') return std::unexpected(peek_error(ErrorKind::Syntax, "expected `:`"));
  eat();
  return {};
}

std::expected<void, Error> Reader::end_array() {
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error(ErrorKind::Syntax, "EOF while parsing a list"));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    if (skip_whitespace() == std::optional<unsigned char>(']')) {
      return std::unexpected(peek_error(ErrorKind::Syntax, "trailing comma"));
    }
  }
  return std::unexpected(peek_error(ErrorKind::Syntax, "trailing characters"));
}

std::expected<void, Error> Reader::end_object() {
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error(ErrorKind::Syntax, "EOF while parsing an object"));
  if (*c == '}') {
    eat();
    return {};
  }
  if (*c == ',') return std::unexpected(peek_error(ErrorKind::Syntax, "trailing comma"));
  return std::unexpected(peek_error(ErrorKind::Syntax, "trailing characters"));
}

std::expected<void, Error> Reader::end() {
  if (skip_whitespace()) return std::unexpected(peek_error(ErrorKind::Syntax, "trailing characters"));
  return {};
}

std::expected<void, Error> Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error(ErrorKind::Syntax, std::string(kEofValue)));
    if (text_[pos_++] != expected) return std::unexpected(error(ErrorKind::Syntax, "expected ident"));
  }
  return {};
}

std::expected<std::string, Error> Reader::read_string() {
  eat();  // the opening quote
  std::string out;
  const std::size_t n = text_.size();
  std::size_t start = pos_;
  const auto hex4 = [&]() -> std::expected<std::uint32_t, Error> {
    if (pos_ + 4 > n) {
      pos_ = n;
      return std::unexpected(error(ErrorKind::Syntax, std::string(kEofString)));
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(static_cast<unsigned char>(text_[pos_++]));
      if (h < 0) return std::unexpected(error(ErrorKind::Syntax, "invalid escape"));
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return v;
  };
  const auto expect_byte = [&](char wanted) -> std::expected<void, Error> {
    if (pos_ >= n) return std::unexpected(error(ErrorKind::Syntax, std::string(kEofString)));
    if (text_[pos_++] != wanted) return std::unexpected(error(ErrorKind::Syntax, "unexpected end of hex escape"));
    return {};
  };
  for (;;) {
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ == n) return std::unexpected(error(ErrorKind::Syntax, std::string(kEofString)));
    const char c = text_[pos_];
    out.append(text_.substr(start, pos_ - start));
    ++pos_;
    if (c == '"') {
      if (!is_valid_utf8(out)) return std::unexpected(error(ErrorKind::Syntax, "invalid unicode code point"));
      return out;
    }
    if (c != '\\') {
      return std::unexpected(
          error(ErrorKind::Syntax, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (pos_ >= n) return std::unexpected(error(ErrorKind::Syntax, std::string(kEofString)));
    switch (text_[pos_++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto first = hex4();
        if (!first) return std::unexpected(first.error());
        std::uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error(ErrorKind::Syntax, "lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (auto r = expect_byte('\\'); !r) return std::unexpected(r.error());
          if (auto r = expect_byte('u'); !r) return std::unexpected(r.error());
          auto second = hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error(ErrorKind::Syntax, "lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: return std::unexpected(error(ErrorKind::Syntax, "invalid escape"));
    }
    start = pos_;
  }
}

// The digits after an integer part that did not stay an integer: more integer
// digits (a u64 overflow), a fraction, an exponent. Consumes them with the
// reader's error rules and converts the whole number text, correctly rounded.
std::expected<double, Error> Reader::float_from(std::size_t start, bool negative) {
  while (peek() && is_digit(*peek())) eat();
  if (peek() == std::optional<unsigned char>('.')) {
    eat();
    std::size_t digits = 0;
    while (peek() && is_digit(*peek())) {
      eat();
      ++digits;
    }
    if (digits == 0) {
      return std::unexpected(peek_error(ErrorKind::Syntax, std::string(peek() ? kInvalidNumber : kEofValue)));
    }
  }
  const std::size_t mantissa_end = pos_;
  const std::string_view mantissa = text_.substr(start, mantissa_end - start);
  const bool zero_mantissa = mantissa.find_first_of("123456789") == std::string_view::npos;
  std::int64_t exponent = 0;
  if (peek() == std::optional<unsigned char>('e') || peek() == std::optional<unsigned char>('E')) {
    eat();
    bool positive_exp = true;
    if (peek() == std::optional<unsigned char>('+')) {
      eat();
    } else if (peek() == std::optional<unsigned char>('-')) {
      eat();
      positive_exp = false;
    }
    if (pos_ >= text_.size()) return std::unexpected(error(ErrorKind::Syntax, std::string(kEofValue)));
    const auto first = static_cast<unsigned char>(text_[pos_++]);
    if (!is_digit(first)) return std::unexpected(error(ErrorKind::Syntax, std::string(kInvalidNumber)));
    exponent = first - '0';
    while (peek() && is_digit(*peek())) {
      exponent = exponent * 10 + (*peek() - '0');
      eat();
      if (exponent > std::numeric_limits<std::int32_t>::max()) {
        // An exponent beyond 32 bits: infinity is an error, anything else zero.
        if (!zero_mantissa && positive_exp) {
          return std::unexpected(error(ErrorKind::Syntax, std::string(kOutOfRange)));
        }
        while (peek() && is_digit(*peek())) eat();
        return negative ? -0.0 : 0.0;
      }
    }
    if (!positive_exp) exponent = -exponent;
  }
  double value = 0;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && std::isinf(value))) {
    // Decide between overflow and underflow from the decimal magnitude.
    const std::string_view digits = mantissa.substr(negative ? 1 : 0);
    const std::size_t point = std::min(digits.find('.'), digits.size());
    const std::size_t first_nonzero = digits.find_first_of("123456789");
    if (first_nonzero == std::string_view::npos) return negative ? -0.0 : 0.0;
    const auto leading = static_cast<std::int64_t>(point) -
                         static_cast<std::int64_t>(first_nonzero) - (first_nonzero > point ? -1 : 0);
    if (leading + exponent > 0) return std::unexpected(error(ErrorKind::Syntax, std::string(kOutOfRange)));
    return negative ? -0.0 : 0.0;
  }
  if (ec != std::errc() || ptr != last) {
    return std::unexpected(error(ErrorKind::Syntax, std::string(kInvalidNumber)));
  }
  return value;
}

std::expected<Reader::Number, Error> Reader::number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (peek() == std::optional<unsigned char>('-')) {
    eat();
    negative = true;
  }
  if (pos_ >= text_.size()) return std::unexpected(error(ErrorKind::Syntax, std::string(kEofValue)));
  const auto lead = static_cast<unsigned char>(text_[pos_++]);
  std::uint64_t significand = 0;
  if (lead == '0') {
    if (peek() && is_digit(*peek())) return std::unexpected(peek_error(ErrorKind::Syntax, std::string(kInvalidNumber)));
  } else if (lead >= '1' && lead <= '9') {
    significand = lead - '0';
    while (peek() && is_digit(*peek())) {
      const std::uint64_t digit = *peek() - '0';
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        auto f = float_from(start, negative);
        if (!f) return std::unexpected(f.error());
        return Number{Number::Float, 0, 0, *f};
      }
      eat();
      significand = significand * 10 + digit;
    }
  } else {
    return std::unexpected(error(ErrorKind::Syntax, std::string(kInvalidNumber)));
  }
  const auto next = peek();
  if (next == std::optional<unsigned char>('.') || next == std::optional<unsigned char>('e') ||
      next == std::optional<unsigned char>('E')) {
    auto f = float_from(start, negative);
    if (!f) return std::unexpected(f.error());
    return Number{Number::Float, 0, 0, *f};
  }
  if (!negative) return Number{Number::Unsigned, significand, 0, 0};
  // "-0" and negatives below the signed range are floats, as the reader has them.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (significand == 0 || significand > kMinMagnitude) {
    return Number{Number::Float, 0, 0, -static_cast<double>(significand)};
  }
  const std::int64_t v = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(significand);
  return Number{Number::Signed, 0, v, 0};
}

template <typename Json>
std::expected<Json, Error> Reader::value(std::size_t depth) {
  if (depth > limits_.max_depth) {
    return std::unexpected(error(ErrorKind::TooDeep, fmt::format("value nested deeper than {} levels", limits_.max_depth)));
  }
  const auto c = skip_whitespace();
  if (!c) return std::unexpected(peek_error(ErrorKind::Syntax, std::string(kEofValue)));
  switch (*c) {
    case 'n': {
      eat();
      if (auto r = ident("ull"); !r) return std::unexpected(r.error());
      return Json(nullptr);
    }
    case 't': {
      eat();
      if (auto r = ident("rue"); !r) return std::unexpected(r.error());
      return Json(true);
    }
    case 'f': {
      eat();
      if (auto r = ident("alse"); !r) return std::unexpected(r.error());
      return Json(false);
    }
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(s.error());
      return Json(std::move(*s));
    }
    case '[': {
      if (auto r = enter(); !r) return std::unexpected(r.error());
      eat();
      Json array = Json::array();
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (array.size() >= limits_.max_array_elements) {
          return std::unexpected(error(ErrorKind::ArrayTooLong,
                                       fmt::format("array holds more than {} elements", limits_.max_array_elements)));
        }
        auto element = value<Json>(depth + 1);
        if (!element) return std::unexpected(element.error());
        array.template get_ref<typename Json::array_t&>().push_back(std::move(*element));
      }
      leave();
      if (auto r = end_array(); !r) return std::unexpected(r.error());
      return array;
    }
    case '{': {
      if (auto r = enter(); !r) return std::unexpected(r.error());
      eat();
      Json object = Json::object();
      DuplicateCheck<Json> seen;
      std::size_t members = 0;
      bool first = true;
      for (;;) {
        auto more = next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto key = read_string();
        if (!key) return std::unexpected(key.error());
        if (limits_.duplicates == Duplicates::Refuse && seen.repeated(object, *key)) {
          return std::unexpected(error(ErrorKind::DuplicateKey, fmt::format("duplicate key `{}`", *key)));
        }
        if (members >= limits_.max_object_members) {
          return std::unexpected(error(ErrorKind::ObjectTooLarge,
                                       fmt::format("object holds more than {} members", limits_.max_object_members)));
        }
        if (auto r = colon(); !r) return std::unexpected(r.error());
        auto member = value<Json>(depth + 1);
        if (!member) return std::unexpected(member.error());
        add_member(object, std::move(*key), std::move(*member));
        ++members;
      }
      leave();
      if (auto r = end_object(); !r) return std::unexpected(r.error());
      return object;
    }
    default: break;
  }
  if (*c == '-' || is_digit(*c)) {
    auto n = number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
      case Number::Unsigned: return Json(n->u);
      case Number::Signed: return Json(n->i);
      case Number::Float:
        if (limits_.integers_only) {
          return std::unexpected(error(ErrorKind::NotInteger, "number is not an integer within 64 bits"));
        }
        return Json(n->f);
    }
  }
  return std::unexpected(peek_error(ErrorKind::Syntax, "expected value"));
}

std::expected<nlohmann::ordered_json, Error> Reader::read_value(std::size_t depth) {
  return value<nlohmann::ordered_json>(depth);
}

std::expected<nlohmann::json, Error> Reader::read_sorted_value(std::size_t depth) {
  return value<nlohmann::json>(depth);
}

namespace {
template <typename Json, typename Read>
std::expected<Json, Error> parse_whole(std::string_view text, const Limits& limits, Read read) {
  if (text.size() > limits.max_bytes) {
    return std::unexpected(Error{ErrorKind::TooLarge,
                                 fmt::format("JSON text of {} bytes exceeds the limit of {} bytes", text.size(),
                                             limits.max_bytes),
                                 0, 0, 0});
  }
  Reader reader(text, limits);
  auto value = read(reader);
  if (!value) return value;
  if (auto end = reader.end(); !end) return std::unexpected(end.error());
  return value;
}
}  // namespace

std::expected<nlohmann::ordered_json, Error> parse(std::string_view text, const Limits& limits) {
  return parse_whole<nlohmann::ordered_json>(text, limits, [](Reader& r) { return r.read_value(); });
}

std::expected<nlohmann::json, Error> parse_sorted(std::string_view text, const Limits& limits) {
  return parse_whole<nlohmann::json>(text, limits, [](Reader& r) { return r.read_sorted_value(); });
}

}  // namespace vornet::json
