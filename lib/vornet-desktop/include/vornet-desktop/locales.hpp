#pragma once
// The user's locale settings, read from the environment, as clean BCP 47 tags.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornet::desktop::locales {

struct NativeLocales {
  // Preferred interface languages in order; entries that do not normalise are
  // left out, duplicates stay.
  std::vector<std::string> preferred;
  // The regional-format locale, when it normalises.
  std::optional<std::string> current;
};

// Preferred languages: the entries of LANGUAGE (colon-separated, at most 32),
// else the first set of LC_ALL, LC_MESSAGES, LANG. Regional formats: the first
// set of LC_ALL, LC_NUMERIC, LANG. Never fails.
NativeLocales discover();

// A system locale identifier ("en_US.UTF-8", "de_DE@euro") as a canonical tag
// ("en-US", "de-DE"), or nothing ("C", "POSIX", unparsable, over 128 bytes).
std::optional<std::string> normalize(std::string_view identifier);

}  // namespace vornet::desktop::locales
