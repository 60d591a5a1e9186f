#pragma once
// Strict JSON reading over nlohmann values.
//
// nlohmann's own parser cannot say where a duplicate key stands, keeps no
// integer/float distinction for "-0", and words its errors its own way. This
// reader is a small recursive-descent parser whose error texts and positions
// are those of the serde_json reader the control protocol and the state files
// were defined against: "trailing characters at line 1 column 5",
// "EOF while parsing an object at line 1 column 1", "recursion limit exceeded
// at line 1 column 128" and so on. A position is the 1-based line and the
// number of bytes of that line already read (so it can be column 0).
//
// Values come out as nlohmann::ordered_json (members in document order) or as
// nlohmann::json (members sorted by name in byte order). Numbers keep the
// reader's kinds: an integer written without fraction or exponent that fits
// 64 bits unsigned is number_unsigned, a negative one that fits 64 bits signed
// is number_integer, everything else (fraction, exponent, "-0", integers out of
// both ranges) is number_float.
//
// Callers that decode typed records position by position (the control
// protocol) walk the text with `Reader` themselves; callers that want a value
// tree use `parse` / `parse_sorted`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vornet::json {

enum class ErrorKind {
  Syntax,          // malformed text, trailing characters, recursion limit, number out of range
  TooLarge,        // the text is longer than Limits::max_bytes
  TooDeep,         // a value deeper than Limits::max_depth
  ArrayTooLong,    // more elements than Limits::max_array_elements
  ObjectTooLarge,  // more members than Limits::max_object_members
  DuplicateKey,    // a member name given twice under Duplicates::Refuse
  NotInteger,      // a fraction, exponent or out-of-range integer under integers_only
  Data,            // a decoder's own message about a well-formed value
};

struct Error {
  ErrorKind kind = ErrorKind::Syntax;
  std::string message;      // the bare message, e.g. "trailing characters"
  std::size_t offset = 0;   // byte offset the position describes
  std::size_t line = 0;     // 1-based; 0 when the error has no position
  std::size_t column = 0;   // bytes of that line read before the position

  // "message at line L column C", or the bare message when there is no position.
  [[nodiscard]] std::string text() const;
};

enum class Duplicates {
  Refuse,  // a repeated member name fails with ErrorKind::DuplicateKey
  Keep,    // ordered values keep every member in document order; sorted values keep the last
};

struct Limits {
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  // Arrays and objects open at most this many levels; the next fails with
  // "recursion limit exceeded". Also bounds the parser's own recursion.
  std::size_t max_nesting = 127;
  // The root value has depth 0, each element or member one more than its
  // container; a value deeper than this is refused before it is read.
  std::size_t max_depth = std::numeric_limits<std::size_t>::max();
  std::size_t max_array_elements = std::numeric_limits<std::size_t>::max();
  std::size_t max_object_members = std::numeric_limits<std::size_t>::max();
  Duplicates duplicates = Duplicates::Refuse;
  bool integers_only = false;  // refuse fractions, exponents and numbers beyond 64 bits
};

// A cursor over one JSON text, with the reader's whitespace, nesting and
// position rules. Positions follow the reader: `error` reports the bytes
// consumed so far, `peek_error` one byte further (the byte just looked at).
class Reader {
 public:
  explicit Reader(std::string_view text, Limits limits = {});

  // Skips spaces, tabs, line feeds and carriage returns; the next byte, if any.
  std::optional<unsigned char> skip_whitespace();
  [[nodiscard]] std::optional<unsigned char> peek() const;
  void eat() { ++pos_; }
  [[nodiscard]] std::size_t offset() const { return pos_; }
  [[nodiscard]] std::string_view text() const { return text_; }

  [[nodiscard]] Error error(ErrorKind kind, std::string message) const;
  [[nodiscard]] Error peek_error(ErrorKind kind, std::string message) const;
  [[nodiscard]] Error error_at(std::size_t offset, ErrorKind kind, std::string message) const;

  // One whole value at the current position (whitespace first), at the given
  // depth below the caller's root.
  std::expected<nlohmann::ordered_json, Error> read_value(std::size_t depth = 0);
  std::expected<nlohmann::json, Error> read_sorted_value(std::size_t depth = 0);

  // The string whose opening quote is the next byte; eats the quote itself.
  std::expected<std::string, Error> read_string();

  // Opening one more array or object level; fails with "recursion limit
  // exceeded" when that would pass Limits::max_nesting. Call before eating
  // the bracket; `leave` after its closing bracket.
  std::expected<void, Error> enter();
  void leave() { --nesting_; }

  // Container walking as the reader does it. `first` starts true and is
  // updated. next_element/next_key: true when another element or member
  // follows (for a key, the next byte is its opening quote).
  std::expected<bool, Error> next_element(bool& first);
  std::expected<bool, Error> next_key(bool& first);
  std::expected<void, Error> colon();
  std::expected<void, Error> end_array();
  std::expected<void, Error> end_object();

  // Only whitespace may follow: otherwise "trailing characters".
  std::expected<void, Error> end();

 private:
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind = Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  template <typename Json>
  std::expected<Json, Error> value(std::size_t depth);
  std::expected<Number, Error> number();
  std::expected<double, Error> float_from(std::size_t start, bool negative);
  std::expected<void, Error> ident(std::string_view rest);

  std::string_view text_;
  Limits limits_;
  std::size_t pos_ = 0;
  std::size_t nesting_ = 0;
};

// A value as decoders name what they found instead of what they expected:
// "null", "boolean `true`", "integer `3`", "floating point `1.5`",
// "string \"text\"" (with `{:?}` escapes), "sequence", "map".
std::string describe_found(const nlohmann::ordered_json& value);
std::string describe_found(const nlohmann::json& value);

// Compact JSON text (no whitespace) with the number forms of json_f64: 1.0,
// 1e16, 1.5e-7 where nlohmann's dump writes 1e+16 and 1.5e-07; a float that is
// not finite is written as null. Members in the value's own order (sorted for
// nlohmann::json). Text that is not UTF-8 has its bad bytes replaced by U+FFFD.
std::string write_compact(const nlohmann::json& value);
std::string write_compact(const nlohmann::ordered_json& value);

// Reads one whole text: the size limit, one value, then only whitespace.
std::expected<nlohmann::ordered_json, Error> parse(std::string_view text, const Limits& limits = {});
std::expected<nlohmann::json, Error> parse_sorted(std::string_view text, const Limits& limits = {});

}  // namespace vornet::json
