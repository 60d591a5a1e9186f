#pragma once
// A JSON value as the control decoders see it.
//
// Members keep their document order and a repeated member name is kept twice,
// so that the record readers, not the text reader, decide what a repeat means.
// Numbers keep the reader's three kinds: an integer without fraction or
// exponent that fits 64 bits unsigned, a negative integer that fits 64 bits
// signed, and every other number as a double.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vornet::control {

struct Member;

struct Content {
  enum class Type : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Seq, Map };

  Type type = Type::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string text;
  std::vector<Content> items;
  std::vector<Member> members;

  [[nodiscard]] bool is_null() const { return type == Type::Null; }
  [[nodiscard]] bool is_map() const { return type == Type::Map; }
  [[nodiscard]] bool is_seq() const { return type == Type::Seq; }

  static Content null() { return {}; }
  static Content from_bool(bool b);
  static Content from_unsigned(std::uint64_t v);
  static Content from_signed(std::int64_t v);  // non-negative values become Unsigned
  static Content from_float(double v);
  static Content from_string(std::string s);
};

struct Member {
  std::string name;
  Content value;
};

// Arrays and objects nest at most this many levels in a value handed to the
// decoders, as in request text.
inline constexpr std::size_t max_nesting = 127;

// Converts a value tree. Fails with "recursion limit exceeded" beyond
// `max_nesting` levels (value trees built in memory have no such bound).
std::expected<Content, std::string> from_json(const nlohmann::json& value);
std::expected<Content, std::string> from_json(const nlohmann::ordered_json& value);

// Converts back to a value tree (members sorted by name; a repeated name keeps the last).
nlohmann::json to_json(const Content& value);

// The reader's description of a found value in "invalid type" messages:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"text\"", "sequence", "map".
std::string unexpected(const Content& value);

}  // namespace vornet::control
