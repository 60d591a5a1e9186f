/*
 * Parses language tags, reads the user's locales from the environment and picks the shipped
 * catalog that fits best. Text is split into subtags and read strictly into a LanguageIdentifier,
 * with extensions kept apart in Locale. To choose a catalog, each request is compared with the
 * shipped languages in widening steps, helped by ICU's likely subtags, and the first request with
 * a match wins. The format region is settled separately from the interface language. When nothing
 * fits, the results are "en" and "en-US".
 */
#include "vornet-l10n/locale.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>

#include <unicode/uloc.h>

#include "vornet-l10n/resources.hpp"

namespace vornet::localization::locale {
namespace {

// In bytes. identifier() and normalize() refuse longer texts before parsing them.
constexpr std::size_t kTextLimit = 128;
// Bounds both the candidates taken from the environment and the requests that resolve_shipped()
// looks at.
constexpr std::size_t kRequestLimit = 32;

// The order matters when several languages match in the same step of lookup(): the earlier one is
// taken.
constexpr std::array<std::string_view, 19> kShipped = {
    "en", "de", "ja", "fr", "es", "pt-BR", "it", "hu", "ru", "pl",
    "cs", "zh-CN", "nl", "tr", "ko", "zh-TW", "sv", "fi", "el"};

// A variable set to an empty string counts as unset. The view points into the environment, so it
// must be used before the environment changes.
std::optional<std::string_view> first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return std::string_view(value);
  }
  return std::nullopt;
}

// These helpers handle ASCII only and do not depend on the C locale, as language tags need.
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return alpha(c) || digit(c); }
template <class Pred>
bool all(std::string_view s, Pred pred) {
  // False for an empty subtag, so doubled or trailing separators as in "en--US" are rejected by
  // the checks built on this.
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}
std::string title(std::string_view s) {
  std::string out = lower(s);
  if (!out.empty()) out[0] = upper(out.substr(0, 1))[0];
  return out;
}

// Splits at '-' and '_', so "de_DE" reads like "de-DE". Even an empty text gives one empty subtag,
// which read_identifier() relies on when it takes the first one.
std::vector<std::string_view> subtags_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find_first_of("-_", start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Five to eight letters or digits, or four starting with a digit, as in "1996". Four letters would
// be a script.
bool is_variant(std::string_view s) {
  return all(s, alnum) && ((s.size() >= 5 && s.size() <= 8) || (s.size() == 4 && digit(s[0])));
}

// Reads language, script, region and variants from the front of `subtags`.
std::expected<LanguageIdentifier, std::string> read_identifier(std::span<const std::string_view> subtags,
                                                               std::size_t& i) {
  // On success i is left at the first subtag not read, and the caller decides whether more may
  // follow.
  LanguageIdentifier id;
  const auto language = subtags[0];
  if (!all(language, alpha) ||
      !(language.size() == 2 || language.size() == 3 || (language.size() >= 5 && language.size() <= 8))) {
    return std::unexpected(std::string("The given language subtag is invalid"));
  }
  id.language = lower(language);
  i = 1;
  // Script and region are optional but come in this order: "zh-Hant-TW" has both, while "es-419"
  // goes straight to the region. Case is made uniform here, so later comparisons can be exact.
  if (i < subtags.size() && subtags[i].size() == 4 && all(subtags[i], alpha)) id.script = title(subtags[i++]);
  if (i < subtags.size() && ((subtags[i].size() == 2 && all(subtags[i], alpha)) ||
                             (subtags[i].size() == 3 && all(subtags[i], digit)))) {
    id.region = upper(subtags[i++]);
  }
  while (i < subtags.size() && is_variant(subtags[i])) {
    std::string variant = lower(subtags[i++]);
    if (std::find(id.variants.begin(), id.variants.end(), variant) != id.variants.end()) {
      return std::unexpected(std::string("Invalid subtag"));
    }
    id.variants.push_back(std::move(variant));
  }
  // Sorted, so two identifiers with the same variants are equal whatever order they were written
  // in.
  std::sort(id.variants.begin(), id.variants.end());
  return id;
}

// Candidate as a range: its empty subtags match anything.
bool matches_as_range(const LanguageIdentifier& request, const LanguageIdentifier& candidate) {
  // The test is one-sided: a request for "de-AT" fits the candidate "de", but a request for "pt"
  // does not fit "pt-BR".
  const auto fits = [](const std::string& want, const std::string& have) { return have.empty() || have == want; };
  return candidate.language == request.language && fits(request.script, candidate.script) &&
         fits(request.region, candidate.region) &&
         (candidate.variants.empty() || candidate.variants == request.variants);
}
// Both as ranges: an empty subtag on either side matches.
bool matches_both_ranges(const LanguageIdentifier& a, const LanguageIdentifier& b) {
  const auto fits = [](const std::string& x, const std::string& y) { return x.empty() || y.empty() || x == y; };
  return a.language == b.language && fits(a.script, b.script) && fits(a.region, b.region) &&
         (a.variants.empty() || b.variants.empty() || a.variants == b.variants);
}

// Tries ever looser comparisons and returns the first candidate that passes one, or null. The
// request is taken by value because the steps change it; the returned pointer is one of those in
// candidates.
const LanguageIdentifier* lookup(LanguageIdentifier request, std::span<const LanguageIdentifier* const> candidates) {
  const auto first = [&](auto&& pred) -> const LanguageIdentifier* {
    for (const auto* c : candidates) {
      if (pred(*c)) return c;
    }
    return nullptr;
  };
  if (const auto* c = first([&](const auto& c) { return c == request; })) return c;
  if (const auto* c = first([&](const auto& c) { return matches_as_range(request, c); })) return c;
  // An undetermined language would be given a real one by the likely subtags and then match a
  // catalog nobody asked for.
  if (request.language == "und") return nullptr;
  // "pt" becomes "pt-Latn-BR" here and so finds "pt-BR". If maximizing adds nothing, the same
  // comparison is not repeated.
  if (auto max = maximize(request); max != request) {
    request = std::move(max);
    if (const auto* c = first([&](const auto& c) { return matches_as_range(request, c); })) return c;
  }
  request.variants.clear();
  if (const auto* c = first([&](const auto& c) { return matches_both_ranges(request, c); })) return c;
  // Replaces the region by the likely one: "pt-PT" has become "pt-Latn-PT", drops to "pt-Latn" and
  // grows to "pt-Latn-BR", which finds "pt-BR".
  request.region.clear();
  if (auto max = maximize(request); max != request) {
    request = std::move(max);
    if (const auto* c = first([&](const auto& c) { return matches_as_range(request, c); })) return c;
  }
  // Last resort: any region of the same language will do, as long as the scripts do not conflict.
  request.region.clear();
  return first([&](const auto& c) { return matches_both_ranges(request, c); });
}

}  // namespace

std::string LanguageIdentifier::text() const {
  std::string out = language.empty() ? std::string("und") : language;
  for (const auto* part : {&script, &region}) {
    if (!part->empty()) out += "-" + *part;
  }
  for (const auto& v : variants) out += "-" + v;
  return out;
}

std::string Locale::text() const {
  std::string out = id.text();
  for (const auto& e : extensions) out += "-" + e;
  return out;
}

// Each extension is stored as one lower-case string with its singleton, such as "u-nu-latn". Any
// malformed part makes the whole text fail.
std::expected<Locale, std::string> parse_locale(std::string_view text) {
  const auto subtags = subtags_of(text);
  std::size_t i = 0;
  auto id = read_identifier(subtags, i);
  if (!id) return std::unexpected(id.error());
  Locale locale{std::move(*id), {}};
  std::vector<char> singletons;
  while (i < subtags.size()) {
    const auto singleton = subtags[i];
    if (singleton.size() != 1 || !alnum(singleton[0])) {
      return std::unexpected(std::string(singleton.size() == 1 ? "Invalid extension" : "Invalid subtag"));
    }
    const char key = lower(singleton)[0];
    if (std::find(singletons.begin(), singletons.end(), key) != singletons.end()) {
      return std::unexpected(std::string("Duplicated extension"));
    }
    singletons.push_back(key);
    const bool private_use = key == 'x';
    std::string extension(1, key);
    ++i;
    std::size_t taken = 0;
    while (i < subtags.size()) {
      const auto sub = subtags[i];
      // Another single character starts the next extension, except in private use, which takes the
      // rest of the text: "en-x-a-b" has the one extension "x-a-b".
      if (!private_use && sub.size() == 1) break;
      if (!all(sub, alnum) || sub.size() > 8) return std::unexpected(std::string("Invalid extension"));
      extension += "-" + lower(sub);
      ++i;
      ++taken;
    }
    // A Unicode extension may hold attributes or keywords; others need a subtag.
    if (taken == 0) return std::unexpected(std::string("Invalid extension"));
    locale.extensions.push_back(std::move(extension));
  }
  // Extensions are written in singleton order, private use last.
  std::stable_sort(locale.extensions.begin(), locale.extensions.end(), [](const auto& a, const auto& b) {
    // Ranks 'x' behind 'z'; by plain character order "x-foo" would come before "z-ab".
    const auto rank = [](char c) { return c == 'x' ? 'z' + 1 : c; };
    return rank(a[0]) < rank(b[0]);
  });
  return locale;
}

// Stricter than parse_locale(): anything left after the variants, extensions included, is an
// error.
std::expected<LanguageIdentifier, std::string> parse_identifier(std::string_view text) {
  const auto subtags = subtags_of(text);
  std::size_t i = 0;
  auto id = read_identifier(subtags, i);
  if (id && i != subtags.size()) return std::unexpected(std::string("Invalid subtag"));
  return id;
}

// Accepts a full locale but drops its extensions: "de-DE-u-nu-latn" gives "de-DE".
std::optional<LanguageIdentifier> identifier(std::string_view text) {
  if (text.size() > kTextLimit) return std::nullopt;
  const auto locale = parse_locale(text);
  if (!locale) return std::nullopt;
  auto id = parse_identifier(locale->id.text());
  if (!id) return std::nullopt;
  return std::move(*id);
}

// Adds the likely script and region, so "zh-TW" becomes "zh-Hant-TW". If ICU fails at any step the
// identifier comes back unchanged, which callers see as nothing added. Variants are set aside for
// the lookup and put back at the end.
LanguageIdentifier maximize(const LanguageIdentifier& id) {
  LanguageIdentifier bare = id;
  bare.variants.clear();
  const std::string tag = bare.text();
  char input[ULOC_FULLNAME_CAPACITY];
  char output[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t parsed = 0;
  uloc_forLanguageTag(tag.c_str(), input, sizeof input, &parsed, &status);
  if (U_FAILURE(status)) return id;
  uloc_addLikelySubtags(input, output, sizeof output, &status);
  if (U_FAILURE(status)) return id;
  char bcp[ULOC_FULLNAME_CAPACITY];
  uloc_toLanguageTag(output, bcp, sizeof bcp, false, &status);
  if (U_FAILURE(status)) return id;
  auto max = parse_identifier(bcp);
  if (!max) return id;
  max->variants = id.variants;
  return std::move(*max);
}

std::optional<std::string> normalize(std::string_view identifier) {
  if (identifier.size() > kTextLimit) return std::nullopt;
  // Cuts the encoding and modifier of a POSIX name: "de_DE.UTF-8@euro" is parsed as "de_DE" and
  // returned as "de-DE".
  const std::string_view text = identifier.substr(0, identifier.find_first_of(".@"));
  if (text == "C" || text == "POSIX") return std::nullopt;
  const auto locale = parse_locale(text);
  if (!locale) return std::nullopt;
  return locale->text();
}

NativeLocales native() {
  NativeLocales out;
  std::vector<std::string_view> candidates;
  // LANGUAGE is a list in order of preference and, when set, replaces the other variables for the
  // interface language: "de:en_GB" gives "de" and "en-GB".
  if (const char* language = std::getenv("LANGUAGE"); language != nullptr && language[0] != '\0') {
    for (std::string_view rest = language;;) {
      const auto at = rest.find(':');
      candidates.push_back(rest.substr(0, at));
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 1);
    }
  } else if (auto messages = first_set({"LC_ALL", "LC_MESSAGES", "LANG"})) {
    candidates.push_back(*messages);
  }
  if (candidates.size() > kRequestLimit) candidates.resize(kRequestLimit);
  for (const auto candidate : candidates) {
    // Entries that do not parse, such as an empty one between two colons, are dropped and the
    // order of the others is kept.
    if (auto tag = normalize(candidate)) out.languages.push_back(std::move(*tag));
  }
  // LANGUAGE has no say in number formats. The format stays unset for "C" and "POSIX", and
  // region() then uses its default.
  if (auto regional = first_set({"LC_ALL", "LC_NUMERIC", "LANG"})) out.format = normalize(*regional);
  return out;
}

std::span<const std::string_view> shipped() { return kShipped; }

// An explicit choice replaces the system's list and is not merged with it.
std::vector<std::string> requested(const std::optional<std::string>& chosen, const NativeLocales& native) {
  if (chosen) return {*chosen};
  return native.languages;
}

std::string resolve_shipped(std::span<const std::string> requested) {
  std::vector<LanguageIdentifier> shipped_ids;
  std::vector<std::string> shipped_scripts;
  for (const auto code : kShipped) {
    // A language whose catalog is not built in is never chosen.
    if (!resources::has_catalog(code)) continue;
    auto id = parse_identifier(code);
    if (!id) continue;
    // Both vectors grow only after the checks above, so index k means the same language in each.
    shipped_scripts.push_back(maximize(*id).script);
    shipped_ids.push_back(std::move(*id));
  }
  const std::size_t count = std::min(requested.size(), kRequestLimit);
  for (std::size_t r = 0; r < count; ++r) {
    const auto id = identifier(requested[r]);
    if (!id) continue;
    const auto max = maximize(*id);
    std::vector<const LanguageIdentifier*> candidates;
    for (std::size_t k = 0; k < shipped_ids.size(); ++k) {
      // Chinese requests reach only the catalog of their own script.
      if (max.language == "zh" && shipped_scripts[k] != max.script) continue;
      // The pointers stay valid because shipped_ids no longer grows at this point.
      candidates.push_back(&shipped_ids[k]);
    }
    if (const auto* found = lookup(*id, candidates)) return found->text();
  }
  return "en";
}

bool is_available(std::string_view tag) {
  const auto id = identifier(tag);
  if (!id) return false;
  // "en" is also what resolve_shipped() returns when nothing matches, so English has to be
  // answered before that result can be read as a failure.
  if (id->language == "en") return true;
  const std::string one[] = {std::string(tag)};
  return resolve_shipped(one) != "en";
}

std::string region(const std::optional<std::string>& chosen, const NativeLocales& native) {
  std::string text;
  if (chosen) {
    text = *chosen;
  } else if (native.format) {
    text = *native.format;
  } else {
    return "en-US";
  }
  // The chosen text has not been normalized yet, so it is parsed here; extensions are kept in the
  // result. A choice that does not parse leads to "en-US", not to the system's format.
  const auto locale = parse_locale(text);
  return locale ? locale->text() : std::string("en-US");
}

}  // namespace vornet::localization::locale
