#pragma once
// A Fluent resolver for the part of the syntax our catalogs use: messages
// without attributes, text, string and number literals, variable references,
// function calls with positional arguments, and select expressions keyed by
// plural category or by an exact number. Terms, attributes and message
// references are refused by the parser.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vornet::localization::fluent {

// ---- syntax tree --------------------------------------------------------

struct Expression;

struct Element {
  std::string text;                        // used when `expression` is null
  std::unique_ptr<Expression> expression;  // a placeable
};
using Pattern = std::vector<Element>;

struct Variant {
  std::string key;               // identifier key, or the number's source text
  std::optional<double> number;  // set for numeric keys
  bool is_default = false;
  Pattern value;
};

struct Expression {
  enum class Kind : std::uint8_t { String, Number, Variable, Function, Select };
  Kind kind = Kind::String;
  std::string name;                  // literal text, number source, variable or function name
  std::vector<Expression> arguments; // function arguments; for Select the selector
  std::vector<Variant> variants;
};

struct Message {
  std::string id;
  std::optional<Pattern> value;
};

struct ParseError {
  std::size_t line = 0;  // 1-based line of the entry
  std::string message;
};

struct Resource {
  std::vector<Message> messages;
  std::vector<ParseError> errors;
};

Resource parse(std::string_view source);

// The listing of parse or bundle errors used in failure texts:
// [ParseError { line: 3, kind: "Expected token: \"=\"" }, ...]
std::string debug_listing(std::span<const ParseError> errors);

// ---- values -------------------------------------------------------------

struct Number {
  double value = 0;
  std::optional<std::uint8_t> minimum_fraction_digits;
};
struct ErrorValue {};
using Value = std::variant<ErrorValue, std::string, Number>;
using Argument = std::pair<std::string_view, Value>;
using Function = std::function<Value(std::span<const Value>)>;

// The resolver's own number text: "." as decimal point, no grouping, the
// shortest digits that read back, padded to the minimum fraction digits.
std::string plain_number(const Number& number);

// ---- bundles ------------------------------------------------------------

constexpr char32_t kFirstStrongIsolate = U'\u2068';
constexpr char32_t kPopDirectionalIsolate = U'\u2069';

class Bundle {
 public:
  // `locale` is a canonical language tag; it chooses the plural rules.
  static std::optional<Bundle> create(std::string locale, std::string* error);
  Bundle(Bundle&&) noexcept;
  Bundle& operator=(Bundle&&) noexcept;
  ~Bundle();

  // Enters every message; an identifier already present stays and yields an
  // "overriding" error. Returns the errors.
  std::vector<ParseError> add_resource(std::shared_ptr<const Resource> resource);
  // False when the name is taken.
  bool add_function(std::string name, Function function);
  void set_use_isolating(bool on) { use_isolating_ = on; }

  [[nodiscard]] const Message* message(std::string_view id) const;
  // Writes the pattern; resolution errors are appended to `errors`.
  [[nodiscard]] std::string format(const Pattern& pattern, std::span<const Argument> arguments,
                                   std::vector<std::string>& errors) const;
  [[nodiscard]] const std::string& locale() const { return locale_; }
  // The plural category of a number under this bundle's locale ("one", "other"...).
  [[nodiscard]] std::string plural_category(const Number& number) const;

 private:
  Bundle();
  struct Scope;
  void write_pattern(Scope& scope, const Pattern& pattern, std::string& out) const;
  void write_expression(Scope& scope, const Expression& expression, std::string& out) const;
  Value resolve(Scope& scope, const Expression& expression) const;
  const Pattern& select(Scope& scope, const Expression& expression) const;

  std::string locale_;
  bool use_isolating_ = true;
  std::vector<std::shared_ptr<const Resource>> resources_;
  std::unordered_map<std::string_view, const Message*> messages_;
  std::unordered_map<std::string, Function> functions_;
  struct Plurals;
  std::unique_ptr<Plurals> plurals_;
};

}  // namespace vornet::localization::fluent
