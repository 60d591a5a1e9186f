// Pattern formatting: placeables, isolation marks, functions and plural
// selection through ICU's plural rules.
#include <cmath>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include "vornet-base/text.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-l10n/fluent.hpp"

namespace vornet::localization::fluent {

// Holds the ICU objects of one bundle: the rules that pick a plural category, and the locale
// needed to format a number before asking them.
struct Bundle::Plurals {
  std::unique_ptr<icu::PluralRules> rules;
  icu::Locale locale;
};

// State of one format call, passed down through the nested patterns. It only refers to the
// caller's arguments and error list, so it must not outlive that call.
struct Bundle::Scope {
  std::span<const Argument> arguments;
  std::vector<std::string>& errors;
};

std::string plain_number(const Number& number) {
  if (number.minimum_fraction_digits && std::isfinite(number.value)) {
    std::string text = display_f64(number.value);
    const auto point = text.find('.');
    const std::size_t have = point == std::string::npos ? 0 : text.size() - point - 1;
    // Missing places are filled with zeros but extra ones are not rounded away: "1.5" with a
    // minimum of 2 becomes "1.50", while "1.234" stays as it is.
    if (have < *number.minimum_fraction_digits) {
      if (point == std::string::npos) text.push_back('.');
      text.append(*number.minimum_fraction_digits - have, '0');
    }
    return text;
  }
  return display_f64(number.value);
}

// Defined here, where Plurals is a complete type; other sources can move and destroy bundles with
// only its declaration.
Bundle::Bundle() = default;
Bundle::Bundle(Bundle&&) noexcept = default;
Bundle& Bundle::operator=(Bundle&&) noexcept = default;
Bundle::~Bundle() = default;

std::optional<Bundle> Bundle::create(std::string locale, std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  auto plurals = std::make_unique<Plurals>();
  plurals->locale = icu::Locale::forLanguageTag(locale, status);
  if (U_SUCCESS(status)) {
    plurals->rules.reset(icu::PluralRules::forLocale(plurals->locale, status));
  }
  // The rules are fetched only if the language tag was accepted, so one test covers both steps.
  // The error pointer may be null.
  if (U_FAILURE(status) || !plurals->rules) {
    if (error) *error = fmt::format("Plural rules for {}: {}", locale, u_errorName(status));
    return std::nullopt;
  }
  Bundle bundle;
  bundle.locale_ = std::move(locale);
  bundle.plurals_ = std::move(plurals);
  return bundle;
}

std::vector<ParseError> Bundle::add_resource(std::shared_ptr<const Resource> resource) {
  std::vector<ParseError> errors;
  for (const auto& m : resource->messages) {
    // The map stores pointers into the resource, and the push_back below keeps that resource alive
    // for them. On a duplicate id the first message stays, the clash is reported, and the
    // remaining messages are still added.
    if (!messages_.emplace(m.id, &m).second) {
      errors.push_back({0, fmt::format("Overriding(kind: Message, id: \"{}\")", m.id)});
    }
  }
  resources_.push_back(std::move(resource));
  return errors;
}

bool Bundle::add_function(std::string name, Function function) {
  // A name that is already registered keeps its first function and gives false.
  return functions_.emplace(std::move(name), std::move(function)).second;
}

const Message* Bundle::message(std::string_view id) const {
  const auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : it->second;
}

std::string Bundle::plural_category(const Number& number) const {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString keyword;
  if (number.minimum_fraction_digits) {
    // Fraction digits that are shown count for the category ("1.0" is not "one").
    const auto formatted = icu::number::NumberFormatter::withLocale(plurals_->locale)
                               .precision(icu::number::Precision::minFraction(*number.minimum_fraction_digits))
                               .grouping(UNUM_GROUPING_OFF)
                               .formatDouble(number.value, status);
    if (U_SUCCESS(status)) keyword = plurals_->rules->select(formatted, status);
  }
  // Used when no digits are requested or the formatted route failed. The status is reset and the
  // bare value decides: in English, 1 is "one", while 1 shown as "1.0" is "other".
  if (!number.minimum_fraction_digits || U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    keyword = plurals_->rules->select(number.value);
  }
  std::string out;
  keyword.toUTF8String(out);
  return out;
}

// Returns text even when something could not be resolved, with a placeholder in its place and an
// entry appended to errors. The caller decides whether such text is usable.
std::string Bundle::format(const Pattern& pattern, std::span<const Argument> arguments,
                           std::vector<std::string>& errors) const {
  Scope scope{arguments, errors};
  std::string out;
  write_pattern(scope, pattern, out);
  return out;
}

void Bundle::write_pattern(Scope& scope, const Pattern& pattern, std::string& out) const {
  // Isolation marks keep a value's writing direction from reordering the text around it. A pattern
  // of one element has no such neighbours, and string literals are left unmarked because they come
  // from the catalog itself.
  const bool isolate_all = use_isolating_ && pattern.size() > 1;
  for (const auto& element : pattern) {
    if (!element.expression) {
      out += element.text;
      continue;
    }
    const bool isolate = isolate_all && element.expression->kind != Expression::Kind::String;
    if (isolate) append_utf8(out, kFirstStrongIsolate);
    write_expression(scope, *element.expression, out);
    if (isolate) append_utf8(out, kPopDirectionalIsolate);
  }
}

void Bundle::write_expression(Scope& scope, const Expression& expression, std::string& out) const {
  if (expression.kind == Expression::Kind::Select) {
    // The chosen variant is a pattern of its own and is written in place, so its placeables are
    // isolated by its own length, not by that of the outer pattern.
    write_pattern(scope, select(scope, expression), out);
    return;
  }
  const Value value = resolve(scope, expression);
  if (const auto* text = std::get_if<std::string>(&value)) {
    out += *text;
  } else if (const auto* number = std::get_if<Number>(&value)) {
    out += plain_number(*number);
  } else if (expression.kind == Expression::Kind::Variable) {
    out += "{$" + expression.name + "}";
  } else if (expression.kind == Expression::Kind::Function) {
    out += expression.name + "()";
  } else {
    out += "{???}";
  }
}

Value Bundle::resolve(Scope& scope, const Expression& expression) const {
  switch (expression.kind) {
    case Expression::Kind::String:
      return expression.name;
    case Expression::Kind::Number:
      // A number literal carries no minimum of fraction digits, so "1.0" in a catalog acts as
      // plain 1.
      return Number{std::strtod(expression.name.c_str(), nullptr), std::nullopt};
    case Expression::Kind::Variable:
      for (const auto& [name, value] : scope.arguments) {
        if (name == expression.name) return value;
      }
      scope.errors.push_back("Unknown variable: $" + expression.name);
      return ErrorValue{};
    case Expression::Kind::Function: {
      const auto it = functions_.find(expression.name);
      if (it == functions_.end()) {
        scope.errors.push_back("Unknown function: " + expression.name + "()");
        return ErrorValue{};
      }
      std::vector<Value> arguments;
      arguments.reserve(expression.arguments.size());
      // Arguments are resolved first, and an unknown variable among them still adds to errors. The
      // message then counts as failed, whatever the function returns for it.
      for (const auto& argument : expression.arguments) arguments.push_back(resolve(scope, argument));
      // A function's own error value is written as "NAME()" without counting
      // as a resolution error.
      return it->second(arguments);
    }
    case Expression::Kind::Select: {
      // As a function argument, a selection is rendered to text, so the function receives a string
      // even if the variant shows just a number.
      std::string text;
      write_expression(scope, expression, text);
      return text;
    }
  }
  return ErrorValue{};
}

// Needs a selector as the first argument and a variant marked as default, since the result is
// dereferenced without a further check. The reference points into the expression.
const Pattern& Bundle::select(Scope& scope, const Expression& expression) const {
  const Value selector = resolve(scope, expression.arguments.front());
  const Variant* chosen = nullptr;
  if (const auto* number = std::get_if<Number>(&selector)) {
    // Exact numbers are tried in a pass of their own before plural categories, so for 1 the
    // variant [1] wins over [one], whichever is written first.
    for (const auto& v : expression.variants) {
      if (v.number && *v.number == number->value) {
        chosen = &v;
        break;
      }
    }
    if (!chosen) {
      const std::string category = plural_category(*number);
      for (const auto& v : expression.variants) {
        if (!v.number && v.key == category) {
          chosen = &v;
          break;
        }
      }
    }
  } else if (const auto* text = std::get_if<std::string>(&selector)) {
    for (const auto& v : expression.variants) {
      if (!v.number && v.key == *text) {
        chosen = &v;
        break;
      }
    }
  }
  // Reached when no key matched or the selector gave an error value, which matches neither kind of
  // key.
  if (!chosen) {
    for (const auto& v : expression.variants) {
      if (v.is_default) chosen = &v;
    }
  }
  return chosen->value;
}

}  // namespace vornet::localization::fluent
