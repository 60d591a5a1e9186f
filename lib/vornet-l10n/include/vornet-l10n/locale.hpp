#pragma once
// Language identifiers and locales (BCP 47), likely subtags, and the choice of
// interface language and regional format from the user's choices and the
// system's locales, which are read here from the environment.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The system's locales from the environment: the preferred languages are the
// entries of LANGUAGE (colon-separated, the first 32), else the first set of
// LC_ALL, LC_MESSAGES, LANG; entries that do not normalise are left out,
// duplicates stay. The format is the first set of LC_ALL, LC_NUMERIC, LANG,
// when it normalises. Never fails.
NativeLocales native();

// A system locale identifier ("en_US.UTF-8", "de_DE@euro") as a canonical tag
// ("en-US", "de-DE"), or nothing ("C", "POSIX", unparsable, over 128 bytes).
std::optional<std::string> normalize(std::string_view identifier);

// The user's two locale choices, each a tag or none for the system's.
struct Preferences {
  std::optional<std::string> language;
  std::optional<std::string> format;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The shipped interface languages in their fixed order.
std::span<const std::string_view> shipped();

// The languages asked for: the chosen one, else the system's.
std::vector<std::string> requested(const std::optional<std::string>& chosen, const NativeLocales& native);
std::string resolve_shipped(std::span<const std::string> requested);
bool is_available(std::string_view tag);
// The regional format: the chosen one, else the system's, else (or when it
// does not parse) "en-US".
std::string region(const std::optional<std::string>& chosen, const NativeLocales& native);

}  // namespace vornet::localization::locale
