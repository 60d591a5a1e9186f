#pragma once
// Language identifiers and locales (BCP 47), likely subtags, and the choice of
// interface language and regional format from the settings and the system.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-app/settings.hpp"

namespace vornet::localization::locale {

// Language, optional script and region, variants; empty texts are absent.
struct LanguageIdentifier {
  std::string language;  // lower case; "und" when undetermined
  std::string script;    // title case
  std::string region;    // upper case letters or three digits
  std::vector<std::string> variants;

  [[nodiscard]] std::string text() const;
  friend bool operator==(const LanguageIdentifier&, const LanguageIdentifier&) = default;
};

// A whole locale: the identifier and its extensions in canonical (lower) case.
struct Locale {
  LanguageIdentifier id;
  std::vector<std::string> extensions;  // each "u-co-phonebk", "x-private", ...
  [[nodiscard]] std::string text() const;
};

// Parses a locale (extensions allowed; "-" or "_" between subtags). The error
// texts are "The given language subtag is invalid", "Invalid subtag",
// "Invalid extension" and "Duplicated extension".
std::expected<Locale, std::string> parse_locale(std::string_view text);
// Parses a language identifier alone (no extensions).
std::expected<LanguageIdentifier, std::string> parse_identifier(std::string_view text);

// The language-identifier part of a locale text; none when over 128 bytes or
// unparsable.
std::optional<LanguageIdentifier> identifier(std::string_view text);

// Likely subtags added (CLDR data through ICU); variants are kept.
LanguageIdentifier maximize(const LanguageIdentifier& id);

// What the platform reports about the system locale.
struct NativeLocales {
  std::vector<std::string> languages;  // most preferred first, at most 32
  std::optional<std::string> format;   // the regional format identifier
};

// The system's locales from the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG; LC_ALL, LC_NUMERIC, LANG for the format).
NativeLocales native();

// The shipped interface languages in their fixed order.
std::span<const std::string_view> shipped();

std::vector<std::string> requested(const app::settings::LocalePreference& preference,
                                   const NativeLocales& native);
std::string resolve_shipped(std::span<const std::string> requested);
bool is_available(std::string_view tag);
std::string region(const app::settings::LocalePreference& preference, const NativeLocales& native);

}  // namespace vornet::localization::locale
