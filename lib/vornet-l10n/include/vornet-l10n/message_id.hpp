#pragma once
// What every caller hands to the catalogs: a message identifier with its
// arguments. Variants that name their message carry the identifier as a
// static text; the others imply it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vornet::localization::msg {

using Id = std::string_view;  // always a static text

struct Plain { Id id; friend bool operator==(const Plain&, const Plain&) = default; };
struct Text { Id id; std::string value; friend bool operator==(const Text&, const Text&) = default; };
// "value" with min(digits, 8) fraction digits at least.
struct Fraction { Id id; double value = 0; std::uint8_t digits = 0; friend bool operator==(const Fraction&, const Fraction&) = default; };
struct Count { Id id; std::uint64_t value = 0; friend bool operator==(const Count&, const Count&) = default; };
struct Number { Id id; double value = 0; friend bool operator==(const Number&, const Number&) = default; };
struct Size { Id id; std::uint32_t width = 0, height = 0; friend bool operator==(const Size&, const Size&) = default; };
struct Progress { Id id; std::uint32_t done = 0, total = 0; friend bool operator==(const Progress&, const Progress&) = default; };
struct Named { Id id; std::uint64_t count = 0; std::string name, value; friend bool operator==(const Named&, const Named&) = default; };
// Millimetres, shown with two fraction digits.
struct PaperSize { double width = 0, height = 0; friend bool operator==(const PaperSize&, const PaperSize&) = default; };
struct StillSamples { std::uint32_t done = 0, total = 0; friend bool operator==(const StillSamples&, const StillSamples&) = default; };
struct LanguageRegionHeading { friend bool operator==(const LanguageRegionHeading&, const LanguageRegionHeading&) = default; };
struct UiLanguage { friend bool operator==(const UiLanguage&, const UiLanguage&) = default; };
struct RegionalFormat { friend bool operator==(const RegionalFormat&, const RegionalFormat&) = default; };
struct SystemDefault { friend bool operator==(const SystemDefault&, const SystemDefault&) = default; };
struct SettingsApply { friend bool operator==(const SettingsApply&, const SettingsApply&) = default; };
struct SettingsClose { friend bool operator==(const SettingsClose&, const SettingsClose&) = default; };
struct SettingsApplyHelp { friend bool operator==(const SettingsApplyHelp&, const SettingsApplyHelp&) = default; };
struct SettingsCloseHelp { friend bool operator==(const SettingsCloseHelp&, const SettingsCloseHelp&) = default; };
struct RegionHelp { friend bool operator==(const RegionHelp&, const RegionHelp&) = default; };
struct RegionUnavailable { friend bool operator==(const RegionUnavailable&, const RegionUnavailable&) = default; };
struct DateInputHelp { std::string example; friend bool operator==(const DateInputHelp&, const DateInputHelp&) = default; };
struct NumberInputHelp { std::string example; friend bool operator==(const NumberInputHelp&, const NumberInputHelp&) = default; };
struct EffectiveLocales { std::string language, region; friend bool operator==(const EffectiveLocales&, const EffectiveLocales&) = default; };
struct LanguageUnavailable { std::string tag; friend bool operator==(const LanguageUnavailable&, const LanguageUnavailable&) = default; };
struct RegionalExample { double value = 0; std::string date; friend bool operator==(const RegionalExample&, const RegionalExample&) = default; };
// The reason of a failure by its dotted code ("source.unavailable" ...
// "internal"); "export.destination.extension" carries the extension and
// "picker.missing" the program.
struct FailureReason {
  std::string code = "internal";
  std::optional<std::string> text;
  friend bool operator==(const FailureReason&, const FailureReason&) = default;
};
struct FailureSubject { std::string subject, reason; friend bool operator==(const FailureSubject&, const FailureSubject&) = default; };
struct RowPage { Id id; std::uint64_t page = 0, count = 0; std::string text; friend bool operator==(const RowPage&, const RowPage&) = default; };

using MessageId =
    std::variant<Plain, Text, Fraction, Count, Number, Size, Progress, Named, PaperSize, StillSamples,
                 LanguageRegionHeading, UiLanguage, RegionalFormat, SystemDefault, SettingsApply, SettingsClose,
                 SettingsApplyHelp, SettingsCloseHelp, RegionHelp, RegionUnavailable, DateInputHelp,
                 NumberInputHelp, EffectiveLocales, LanguageUnavailable, RegionalExample, FailureReason,
                 FailureSubject, RowPage>;

// The message of a failure code: its identifier ("ui-failure-...") and the
// variable its carried text fills, if any. An unknown code reads as "internal".
struct FailureMessage {
  std::string_view code, id, argument;
};
const FailureMessage& failure_message(std::string_view code);
// Every failure code the catalogs explain.
std::span<const FailureMessage> failure_messages();
// The identifier a value resolves.
std::string_view identifier(const MessageId& id);

struct Hash {
  std::size_t operator()(const MessageId& id) const noexcept;
};

}  // namespace vornet::localization::msg

template <>
struct std::hash<vornet::localization::msg::MessageId> : vornet::localization::msg::Hash {};
