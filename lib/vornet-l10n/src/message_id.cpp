/*
 * Gives a MessageId variant its catalog identifier and its hash. An alternative either carries its
 * own identifier, maps to a fixed string, or, for a failure, is looked up by code in one constant
 * table whose last row catches unknown codes. The hash starts from the variant index and that same
 * identifier, then folds in the argument fields one by one. Nothing here is mutable, so calls need
 * no particular order.
 */
#include "vornet-l10n/message_id.hpp"

#include <array>
#include <bit>
#include <functional>

namespace vornet::localization::msg {
namespace {

// The last row must stay "internal", because failure_message() returns the back of the table for a
// code it does not find. The declared size must match the number of rows: a larger size would
// leave an empty row at the back, and that row would become the fallback. The third field is set
// in just two rows, "extension" and "program", and is empty in the others.
constexpr std::array<FailureMessage, 27> kFailures = {{
    {"source.unavailable", "ui-failure-source-unavailable", {}},
    {"source.changed", "ui-failure-source-changed", {}},
    {"content.unsupported", "ui-failure-content-unsupported", {}},
    {"content.damaged", "ui-failure-content-damaged", {}},
    {"content.password_required", "ui-failure-password-required", {}},
    {"content.reader_unavailable", "ui-failure-reader-unavailable", {}},
    {"limit.too_large", "ui-failure-too-large", {}},
    {"limit.resource", "ui-failure-resource-limit", {}},
    {"cancelled", "ui-failure-cancelled", {}},
    {"viewer.failed", "ui-failure-viewer-failed", {}},
    {"show_in_3d.unavailable", "ui-failure-not-showable-in-3d", {}},
    {"export.nothing", "ui-failure-nothing-to-export", {}},
    {"export.no_paper_size", "ui-failure-export-no-paper-size", {}},
    {"export.destination.extension", "ui-failure-destination-extension", "extension"},
    {"export.destination.unavailable", "ui-failure-destination-unavailable", {}},
    {"export.not_saved", "ui-failure-export-not-saved", {}},
    {"picker.missing", "ui-failure-picker-missing", "program"},
    {"picker.failed", "ui-failure-picker-failed", {}},
    {"sun.data_missing", "ui-failure-sun-data-missing", {}},
    {"sun.date_unusable", "ui-failure-sun-date-unusable", {}},
    {"still.unavailable", "ui-failure-still-unavailable", {}},
    {"flight.unavailable", "ui-failure-flight-unavailable", {}},
    {"state.unreadable", "ui-failure-state-unreadable", {}},
    {"state.newer", "ui-failure-state-newer", {}},
    {"state.write", "ui-failure-state-write", {}},
    {"cache.unavailable", "ui-failure-cache-unavailable", {}},
    {"internal", "ui-failure-internal", {}},
}};

// Merges the call operators of several lambdas into one visitor. Overload resolution prefers an
// exact non-template parameter to `const auto&`, so a generic lambda in the same set serves as the
// fallback, whatever its position in the list.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// The shifts and the sum make the result depend on order, so mixing 2 then 3 is not the same as 3
// then 2. The added constant makes a zero count: seed 0 with value 0 becomes the constant, not 0.
// Unsigned overflow wraps and is harmless.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
std::size_t hash_of(std::string_view s) { return std::hash<std::string_view>{}(s); }
std::size_t hash_of(double d) { return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d)); }
std::size_t hash_of(std::uint64_t v) { return std::hash<std::uint64_t>{}(v); }

}  // namespace

// Scans the table linearly and compares whole codes, case included. The returned reference points
// into static storage, so it stays valid for the life of the program. An unknown or empty code
// yields the "internal" row and no error.
const FailureMessage& failure_message(std::string_view code) {
  for (const auto& message : kFailures) {
    if (message.code == code) return message;
  }
  return kFailures.back();
}

std::span<const FailureMessage> failure_messages() { return kFailures; }

// For an alternative with its own `id` the view refers to that member, so treat the result as
// borrowed from the argument. The other branches return literals or table entries. A FailureReason
// with an unlisted code resolves to "ui-failure-internal".
std::string_view identifier(const MessageId& id) {
  return std::visit(
      Overload{
          [](const auto& v) -> std::string_view {
            // The check happens at compile time for each alternative. One that has neither an `id`
            // member nor its own lambda below still compiles and resolves to an empty identifier,
            // so a new alternative of that kind needs a lambda here.
            if constexpr (requires { v.id; }) {
              return v.id;
            } else {
              return {};
            }
          },
          [](const PaperSize&) -> std::string_view { return "ui-pdf-paper-size"; },
          [](const StillSamples&) -> std::string_view { return "ui-still-samples"; },
          [](const LanguageRegionHeading&) -> std::string_view { return "language-region-heading"; },
          [](const UiLanguage&) -> std::string_view { return "ui-language"; },
          [](const RegionalFormat&) -> std::string_view { return "regional-format"; },
          [](const SystemDefault&) -> std::string_view { return "system-default"; },
          [](const SettingsApply&) -> std::string_view { return "settings-apply"; },
          [](const SettingsClose&) -> std::string_view { return "settings-close"; },
          [](const SettingsApplyHelp&) -> std::string_view { return "settings-apply-help"; },
          [](const SettingsCloseHelp&) -> std::string_view { return "settings-close-help"; },
          [](const RegionHelp&) -> std::string_view { return "region-help"; },
          [](const RegionUnavailable&) -> std::string_view { return "region-unavailable"; },
          [](const DateInputHelp&) -> std::string_view { return "date-input-help"; },
          [](const NumberInputHelp&) -> std::string_view { return "number-input-help"; },
          [](const EffectiveLocales&) -> std::string_view { return "effective-locales"; },
          [](const LanguageUnavailable&) -> std::string_view { return "language-unavailable"; },
          [](const RegionalExample&) -> std::string_view { return "regional-example"; },
          [](const FailureReason& f) -> std::string_view { return failure_message(f.code).id; },
          [](const FailureSubject&) -> std::string_view { return "ui-failure-subject"; },
      },
      id);
}

// Seeding with the variant index keeps alternatives with equal fields apart, for example Size and
// Progress holding the same two numbers. Because the operator is noexcept, a variant left without
// a value ends the program when std::visit throws.
std::size_t Hash::operator()(const MessageId& id) const noexcept {
  std::size_t seed = id.index();
  // This covers the `id` of the alternatives that carry one, which is why their overloads below
  // mix only the arguments.
  mix(seed, hash_of(identifier(id)));
  std::visit(Overload{
                 [&](const Text& v) { mix(seed, hash_of(std::string_view(v.value))); },
                 [&](const Fraction& v) { mix(seed, hash_of(v.value)); mix(seed, v.digits); },
                 [&](const Count& v) { mix(seed, hash_of(v.value)); },
                 [&](const Number& v) { mix(seed, hash_of(v.value)); },
                 [&](const Size& v) { mix(seed, v.width); mix(seed, v.height); },
                 [&](const Progress& v) { mix(seed, v.done); mix(seed, v.total); },
                 [&](const Named& v) {
                   // The strings are hashed separately and not joined, so "ab" with "c" feeds
                   // different values than "a" with "bc".
                   mix(seed, hash_of(v.count));
                   mix(seed, hash_of(std::string_view(v.name)));
                   mix(seed, hash_of(std::string_view(v.value)));
                 },
                 [&](const PaperSize& v) { mix(seed, hash_of(v.width)); mix(seed, hash_of(v.height)); },
                 [&](const StillSamples& v) { mix(seed, v.done); mix(seed, v.total); },
                 [&](const DateInputHelp& v) { mix(seed, hash_of(std::string_view(v.example))); },
                 [&](const NumberInputHelp& v) { mix(seed, hash_of(std::string_view(v.example))); },
                 [&](const EffectiveLocales& v) {
                   mix(seed, hash_of(std::string_view(v.language)));
                   mix(seed, hash_of(std::string_view(v.region)));
                 },
                 [&](const LanguageUnavailable& v) { mix(seed, hash_of(std::string_view(v.tag))); },
                 [&](const RegionalExample& v) {
                   mix(seed, hash_of(v.value));
                   mix(seed, hash_of(std::string_view(v.date)));
                 },
                 [&](const FailureReason& v) {
                   // The code is mixed in although the identifier already was, since all unlisted
                   // codes share one identifier and would otherwise collide.
                   mix(seed, hash_of(std::string_view(v.code)));
                   // An absent text adds nothing, while a present but empty one still mixes once,
                   // so the two cases take different paths.
                   if (v.text) mix(seed, hash_of(std::string_view(*v.text)));
                 },
                 [&](const FailureSubject& v) {
                   mix(seed, hash_of(std::string_view(v.subject)));
                   mix(seed, hash_of(std::string_view(v.reason)));
                 },
                 [&](const RowPage& v) {
                   mix(seed, hash_of(v.page));
                   mix(seed, hash_of(v.count));
                   mix(seed, hash_of(std::string_view(v.text)));
                 },
                 [](const auto&) {},
             },
             id);
  // An alternative that reaches the generic lambda contributes only its index and identifier.
  // Fields added to such a type would still compile, but values differing only in them would share
  // a hash.
  return seed;
}

}  // namespace vornet::localization::msg
