/*
 * Reads the user's language preferences from the environment and turns them into canonical
 * language tags. discover picks the variables in order of precedence, normalize strips the POSIX
 * parts of each value, and canonical_tag checks the subtags in sequence and fixes their case. A
 * malformed value becomes nullopt and is dropped rather than repaired.
 */
#include "vornet-desktop/locales.hpp"

#include <algorithm>
#include <cstdlib>

namespace vornet::desktop::locales {

namespace {

constexpr std::size_t kIdentifierLimit = 128;
constexpr std::size_t kPreferredLimit = 32;

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool all(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool alnum(char c) { return alpha(c) || digit(c); }

// Changes ASCII letters only and does not depend on the C locale, unlike std::tolower.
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

// Empty pieces are kept, so "a::b" gives "a", "" and "b", and empty input gives one empty piece.
// The views point into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// language ["-" script] ["-" region] *("-" variant) *("-" extension) ["-" private use]
std::optional<std::string> canonical_tag(std::string_view text) {
  const auto subtags = split(text, '-');
  std::size_t i = 0;
  const auto at = [&](std::size_t k) -> std::string_view { return k < subtags.size() ? subtags[k] : ""; };
  std::vector<std::string> out;

  const auto language = at(i);
  // `all` is true for an empty string, so the length test is what rejects an empty language. A
  // four-letter one is refused as well.
  if (!all(language, alpha) || !(language.size() == 2 || language.size() == 3 ||
                                 (language.size() >= 5 && language.size() <= 8))) {
    return std::nullopt;
  }
  out.push_back(lower(language));
  ++i;
  if (i < subtags.size() && subtags[i].size() == 4 && all(subtags[i], alpha)) out.push_back(title(subtags[i++]));
  if (i < subtags.size() && ((subtags[i].size() == 2 && all(subtags[i], alpha)) ||
                             (subtags[i].size() == 3 && all(subtags[i], digit)))) {
    out.push_back(upper(subtags[i++]));
  }
  // A four-character variant needs a leading digit, as in "1996"; four letters are taken only as a
  // script, straight after the language.
  const auto is_variant = [](std::string_view s) {
    return all(s, alnum) && ((s.size() >= 5 && s.size() <= 8) || (s.size() == 4 && digit(s[0])));
  };
  while (i < subtags.size() && is_variant(subtags[i])) out.push_back(lower(subtags[i++]));
  while (i < subtags.size()) {
    const auto singleton = subtags[i];
    if (singleton.size() != 1 || !alnum(singleton[0])) return std::nullopt;
    const bool private_use = singleton == "x" || singleton == "X";
    out.push_back(lower(singleton));
    ++i;
    std::size_t taken = 0;
    // A one-character subtag ends an extension, as it must be the next singleton, but it is valid
    // within private use: "en-u-nu-latn-x-a" gives u two subtags and then x one.
    while (i < subtags.size()) {
      const auto sub = subtags[i];
      const bool fits = all(sub, alnum) && sub.size() <= 8 && sub.size() >= (private_use ? 1U : 2U);
      if (!fits) break;
      out.push_back(lower(sub));
      ++i;
      ++taken;
    }
    if (taken == 0) return std::nullopt;
    if (private_use && i < subtags.size()) return std::nullopt;
  }
  std::string tag;
  for (const auto& part : out) {
    if (!tag.empty()) tag += '-';
    tag += part;
  }
  return tag;
}

// An empty variable counts as unset. The view refers to the environment's own storage, so it holds
// only while the variable is unchanged.
std::optional<std::string_view> first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> normalize(std::string_view identifier) {
  if (identifier.size() > kIdentifierLimit) return std::nullopt;
  // For example, "de_DE.UTF-8@euro" is cut to "de_DE" and becomes "de-DE", while "C.UTF-8" is cut
  // to "C" and gives nothing.
  const auto cut = identifier.find_first_of(".@");
  std::string text(identifier.substr(0, cut));
  std::replace(text.begin(), text.end(), '_', '-');
  if (text == "C" || text == "POSIX") return std::nullopt;
  return canonical_tag(text);
}

NativeLocales discover() {
  NativeLocales locales;
  std::vector<std::string_view> candidates;
  if (const char* language = std::getenv("LANGUAGE"); language != nullptr && language[0] != '\0') {
    candidates = split(language, ':');
  } else if (auto messages = first_set({"LC_ALL", "LC_MESSAGES", "LANG"})) {
    candidates.push_back(*messages);
  }
  // The cap applies before normalize, so candidates that are later rejected use up places too.
  if (candidates.size() > kPreferredLimit) candidates.resize(kPreferredLimit);
  for (const auto candidate : candidates) {
    if (auto tag = normalize(candidate)) locales.preferred.push_back(std::move(*tag));
  }
  // LANGUAGE is not consulted here, since it ranks message languages, whereas this follows the
  // numeric category.
  if (auto regional = first_set({"LC_ALL", "LC_NUMERIC", "LANG"})) locales.current = normalize(*regional);
  return locales;
}

}  // namespace vornet::desktop::locales
