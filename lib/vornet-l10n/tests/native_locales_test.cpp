/*
 * Checks how system locale names become language tags and how a process environment yields an
 * ordered language list plus a separate number-format locale. The first test feeds strings
 * straight to normalize; the second sets locale variables and reads the combined result from
 * native, whose entries appear in the same normalized form.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kit/temp_env.hpp"
#include "vornet-l10n/locale.hpp"

namespace vornet::localization::locale {
namespace {

TEST(NativeLocales, NormalizeSystemIdentifiers) {
  // An encoding or @modifier suffix is dropped, while BCP 47 extensions such as -u-co-phonebk
  // survive; nullopt marks names that give no language.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"en_US", "en-US"},
      {"de_DE@euro", "de-DE"},
      {"en_US.UTF-8", "en-US"},
      {"zh-Hans_CN", "zh-Hans-CN"},
      {"EN_us", "en-US"},
      {"sr_RS@latin", "sr-RS"},
      {"es_419", "es-419"},
      {"ca-ES-valencia", "ca-ES-valencia"},
      {"de-DE-u-co-phonebk", "de-DE-u-co-phonebk"},
      {"en-x-private", "en-x-private"},
      {"C", std::nullopt},
      {"POSIX", std::nullopt},
      {".UTF-8", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"", std::nullopt},
      {"e", std::nullopt},
      {"en-", std::nullopt},
      {"en_US_", std::nullopt},
      {"123", std::nullopt},
      {"en-u", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalize(text), expected) << text;
  // 129 bytes whose first part is valid.
  EXPECT_EQ(normalize("en_US." + std::string(123, 'a')), std::nullopt);
  // Six bytes plus 122 make 128, the longest input accepted.
  EXPECT_EQ(normalize("en_US." + std::string(122, 'a')), "en-US");
}

TEST(NativeLocales, ReadFromTheEnvironment) {
  kit::IsolatedHome home;
  kit::ScopedEnv all("LC_ALL", std::nullopt);
  kit::ScopedEnv messages("LC_MESSAGES", std::nullopt);
  kit::ScopedEnv numeric("LC_NUMERIC", "de_CH.UTF-8");
  kit::ScopedEnv lang("LANG", "fr_FR.UTF-8");
  {
    kit::ScopedEnv language("LANGUAGE", "pt_BR:C:pt:pt");
    const auto found = native();
    // "C" is skipped, but order and the repeated "pt" are kept.
    EXPECT_EQ(found.languages, (std::vector<std::string>{"pt-BR", "pt", "pt"}));
    EXPECT_EQ(found.format, "de-CH");
  }
  {
    kit::ScopedEnv language("LANGUAGE", std::nullopt);
    const auto found = native();
    // Without LANGUAGE, the list falls back to LANG.
    EXPECT_EQ(found.languages, (std::vector<std::string>{"fr-FR"}));
  }
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += fmt::format("{}{}", i ? ":" : "", i == 0 ? "C" : "en");
  kit::ScopedEnv language("LANGUAGE", forty);
  // LC_ALL outranks LC_NUMERIC, so de_CH no longer supplies a format.
  kit::ScopedEnv posix("LC_ALL", "C");
  const auto found = native();
  EXPECT_EQ(found.languages.size(), 31U);  // the first 32 entries, one of which is "C"
  EXPECT_FALSE(found.format.has_value());
}

}  // namespace
}  // namespace vornet::localization::locale
