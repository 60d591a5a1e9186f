/*
 * Turns message ids with typed arguments into interface text, trying the selected language first
 * and English second. Catalogs::create parses every bundled source once and builds the English
 * bundle; changed then makes a new Catalogs that shares those parsed resources and adds a bundle
 * for the chosen language. Each bundle gets a DECIMAL function tied to one Regional, so a change
 * of region or language means new bundles, not edits to old ones. text maps an id to named
 * arguments, format walks the bundles, and report writes each failing id to stderr once.
 */
#include "vornet-l10n/catalogs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "vornet-base/text.hpp"
#include "vornet-l10n/locale.hpp"
#include "vornet-l10n/resources.hpp"

namespace vornet::localization::messages {
namespace {

// Upper bound for fixed-point output. It is applied both when text builds a Fraction argument and
// again in decimal_text, which also receives numbers built elsewhere.
constexpr std::uint8_t kMaxFractionDigits = 8;

// Plain decimal text of a Fluent number for the regional formatter.
std::optional<std::string> decimal_text(const fluent::Number& number) {
  // Without a digit count the number keeps its natural display form. With one, the fixed format
  // both rounds and pads to exactly that many places: 8.5 with 2 gives "8.50", and 8.126 with 2
  // gives "8.13".
  if (!number.minimum_fraction_digits) return display_f64(number.value);
  const int digits = std::min(*number.minimum_fraction_digits, kMaxFractionDigits);
  // Fixed notation of the largest double takes 309 integer digits; with a sign, the point and 8
  // decimals that is 319 characters, so 400 holds any finite value.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number.value, std::chars_format::fixed, digits);
  if (ec != std::errc()) return std::nullopt;
  return std::string(buffer, end);
}

// Merges several lambdas into one visitor for std::visit. The using declaration brings all call
// operators into one overload set; without it the calls would be ambiguous.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Fluent numbers are doubles, so 64-bit counts are exact up to 2^53 and are rounded to a nearby
// double above that.
fluent::Number count(std::uint64_t v) { return {static_cast<double>(v), std::nullopt}; }
fluent::Number count32(std::uint32_t v) { return {static_cast<double>(v), std::nullopt}; }
fluent::Number real(double v) { return {v, std::nullopt}; }

}  // namespace

// Builds one language's bundle over an already parsed resource. Any failure, including a message
// id defined twice in the resource, rejects the whole bundle.
std::expected<fluent::Bundle, std::string> bundle_for(std::string_view code, SharedResource resource,
                                                      std::shared_ptr<const Regional> regional) {
  const auto id = locale::parse_identifier(code);
  if (!id) return std::unexpected("Catalog locale: " + id.error());
  std::string error;
  auto bundle = fluent::Bundle::create(id->text(), &error);
  if (!bundle) return std::unexpected("Catalog locale: " + error);
  bundle->set_use_isolating(true);
  const auto errors = bundle->add_resource(std::move(resource));
  if (!errors.empty()) return std::unexpected("English resource: " + fluent::debug_listing(errors));
  // The lambda holds its own shared_ptr to the Regional, so the bundle keeps the formats alive for
  // as long as it can be called. An argument that is missing, not a number or not finite gives an
  // error value, which a pattern shows as "DECIMAL()".
  const bool added = bundle->add_function("DECIMAL", [regional](std::span<const fluent::Value> args) -> fluent::Value {
    if (args.empty()) return fluent::ErrorValue{};
    const auto* number = std::get_if<fluent::Number>(&args.front());
    if (!number || !std::isfinite(number->value)) return fluent::ErrorValue{};
    const auto text = decimal_text(*number);
    if (!text) return fluent::ErrorValue{};
    auto local = regional->numbers.decimal(*text, true);
    if (!local) return fluent::ErrorValue{};
    return std::move(*local);
  });
  if (!added) return std::unexpected(std::string("Attempted to override an existing function: DECIMAL"));
  return std::move(*bundle);
}

Catalogs::Catalogs(fluent::Bundle english, std::shared_ptr<const Regional> regional, SharedResource english_resource,
                   std::shared_ptr<const std::vector<std::pair<std::string, SharedResource>>> resources)
    : english_(std::move(english)),
      regional_(std::move(regional)),
      english_resource_(std::move(english_resource)),
      resources_(std::move(resources)) {}

std::expected<std::shared_ptr<const Catalogs>, std::string> Catalogs::create(std::shared_ptr<const Regional> regional) {
  const auto table = resources::catalogs();
  // English has to be the first table entry, because it is read by position here while the loop
  // below skips it by code.
  auto english_resource = std::make_shared<const fluent::Resource>(fluent::parse(std::string(table[0].source)));
  if (!english_resource->errors.empty()) {
    return std::unexpected("Invalid bundled English catalog: " + fluent::debug_listing(english_resource->errors));
  }
  auto english = bundle_for("en", english_resource, regional);
  if (!english) return std::unexpected(english.error());
  auto resources = std::make_shared<std::vector<std::pair<std::string, SharedResource>>>();
  // All other languages are parsed up front, so a syntax error in one of them fails creation even
  // if that language is not selected.
  for (const auto& catalog : table) {
    if (catalog.code == "en") continue;
    auto resource = std::make_shared<const fluent::Resource>(fluent::parse(catalog.source));
    if (!resource->errors.empty()) {
      return std::unexpected(fmt::format("Invalid bundled {} catalog: {}", catalog.code,
                                         fluent::debug_listing(resource->errors)));
    }
    resources->emplace_back(std::string(catalog.code), std::move(resource));
  }
  return std::make_shared<const Catalogs>(std::move(*english), std::move(regional), std::move(english_resource),
                                          std::move(resources));
}

// Builds the result beside the current object, which stays as it is when an error is returned. For
// "en", or a code absent from resources_, selected_ stays empty and format uses English alone.
std::expected<std::shared_ptr<const Catalogs>, std::string> Catalogs::changed(std::shared_ptr<const Regional> regional,
                                                                              std::string_view code) const {
  auto english = bundle_for("en", english_resource_, regional);
  if (!english) return std::unexpected(english.error());
  std::optional<fluent::Bundle> selected;
  if (code != "en") {
    for (const auto& [entry_code, resource] : *resources_) {
      if (entry_code != code) continue;
      auto bundle = bundle_for(entry_code, resource, regional);
      if (!bundle) return std::unexpected(bundle.error());
      selected = std::move(*bundle);
      break;
    }
  }
  // regional is moved only here, after both calls to bundle_for have taken their copies.
  auto out = std::make_shared<Catalogs>(std::move(*english), std::move(regional), english_resource_, resources_);
  out->selected_ = std::move(selected);
  return out;
}

// Returns nothing when the message is absent, has no value or hits a resolution error, so a
// half-filled text is dropped and the caller can go on to the next bundle.
std::optional<std::string> Catalogs::try_bundle(const fluent::Bundle& bundle, std::string_view id,
                                                std::span<const fluent::Argument> arguments) const {
  const auto* message = bundle.message(id);
  if (!message || !message->value) return std::nullopt;
  const auto& pattern = *message->value;
  // A pattern of one plain text element needs no arguments and no isolation marks, so its text is
  // returned without running the formatter.
  if (pattern.size() == 1 && !pattern.front().expression) return pattern.front().text;
  std::vector<std::string> errors;
  std::string out = bundle.format(pattern, arguments, errors);
  if (!errors.empty()) return std::nullopt;
  return out;
}

void Catalogs::report(std::string_view id) const {
  bool first = false;
  {
    // The lock covers only the set insertion, whose result picks the one thread that prints. The
    // line is then written in a single call, outside the lock.
    const std::lock_guard lock(reported_lock_);
    first = reported_.emplace(id).second;
  }
  if (first) {
    const std::string line = std::string(kReportPrefix) + std::string(id) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

std::string Catalogs::format(std::string_view id, std::span<const fluent::Argument> arguments) const {
  // If both bundles fail, report runs twice for the same id, but the second call finds it in the
  // set and prints nothing.
  for (const fluent::Bundle* bundle : {selected_ ? &*selected_ : nullptr, &english_}) {
    if (!bundle) continue;
    if (auto text = try_bundle(*bundle, id, arguments)) return std::move(*text);
    report(id);
  }
  return std::string(kUnavailable);
}

std::string Catalogs::text(const msg::MessageId& id) const {
  using fluent::Argument;
  using fluent::Number;
  const std::string_view name = msg::identifier(id);
  // The braced argument list lives until the call to run ends, so the span over it stays valid
  // while format works.
  const auto run = [&](std::initializer_list<Argument> args) {
    return format(name, std::span<const Argument>(args.begin(), args.size()));
  };
  return std::visit(
      Overload{
          [&](const msg::Text& v) { return run({{"value", v.value}}); },
          [&](const msg::Fraction& v) {
            // The digit count travels with the value: 0.5 with 3 digits reaches DECIMAL as a
            // number it writes from "0.500".
            return run({{"value", Number{v.value, std::min(v.digits, kMaxFractionDigits)}}});
          },
          [&](const msg::Count& v) { return run({{"value", count(v.value)}}); },
          [&](const msg::Number& v) { return run({{"value", real(v.value)}}); },
          [&](const msg::Size& v) { return run({{"width", count32(v.width)}, {"height", count32(v.height)}}); },
          [&](const msg::Progress& v) { return run({{"done", count32(v.done)}, {"total", count32(v.total)}}); },
          [&](const msg::Named& v) {
            return run({{"count", count(v.count)}, {"name", v.name}, {"value", v.value}});
          },
          [&](const msg::PaperSize& v) {
            return run({{"width", Number{v.width, 2}}, {"height", Number{v.height, 2}}});
          },
          [&](const msg::StillSamples& v) {
            return run({{"done", count32(v.done)}, {"total", count32(v.total)}});
          },
          [&](const msg::DateInputHelp& v) { return run({{"example", v.example}}); },
          [&](const msg::NumberInputHelp& v) { return run({{"example", v.example}}); },
          [&](const msg::EffectiveLocales& v) { return run({{"language", v.language}, {"region", v.region}}); },
          [&](const msg::LanguageUnavailable& v) { return run({{"tag", v.tag}}); },
          [&](const msg::RegionalExample& v) { return run({{"value", real(v.value)}, {"date", v.date}}); },
          [&](const msg::FailureReason& v) {
            const auto argument = msg::failure_message(v.code).argument;
            // The failure code decides the argument's name. A code without one gets no arguments,
            // and a missing text is passed as an empty string, so the variable still resolves.
            if (argument.empty()) return run({});
            return run({{argument, v.text.value_or(std::string())}});
          },
          [&](const msg::FailureSubject& v) { return run({{"subject", v.subject}, {"reason", v.reason}}); },
          [&](const msg::RowPage& v) {
            return run({{"page", count(v.page)}, {"count", count(v.count)}, {"text", v.text}});
          },
          [&](const auto&) { return run({}); },
      },
      id);
}

}  // namespace vornet::localization::messages
