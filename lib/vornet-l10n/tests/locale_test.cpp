/*
 * Checks how language tags are parsed, written in canonical form, filled out with likely subtags
 * and matched to the shipped languages. A preference and the system's locales go through
 * requested() to give the list that resolve_shipped() reduces to one code, while region() picks
 * the tag for formats separately. Expected languages pass through expect_code(), so the
 * negotiation cases also hold when some catalogs are not built in.
 */
#include <gtest/gtest.h>

#include "vornet-l10n/locale.hpp"
#include "vornet-l10n/resources.hpp"

namespace l10n_locale_test {

namespace loc = vornet::localization::locale;

namespace {

std::string resolve(std::vector<std::string> requested) { return loc::resolve_shipped(requested); }

// A shipped language whose catalog is not built in falls back to English.
std::string expect_code(std::string_view code) {
  return vornet::localization::resources::has_catalog(code) ? std::string(code) : std::string("en");
}

// Stands for a preference the user has set; std::nullopt in its place leaves the decision to the
// system's values.
std::optional<std::string> chosen(const char* tag) { return std::string(tag); }

}  // namespace

TEST(Locale, ParsesAndWritesCanonicalTags) {
  // Variants are put in alphabetical order, so biske comes before rozaj. After x everything is
  // private, so the u that follows starts no extension.
  const struct {
    const char* in;
    const char* out;
  } ok[] = {{"EN-us", "en-US"}, {"zh_hant_hk", "zh-Hant-HK"}, {"de-DE-u-co-phonebk", "de-DE-u-co-phonebk"},
            {"es-419", "es-419"}, {"sl-rozaj-biske", "sl-biske-rozaj"}, {"en-x-private-u-ca", "en-x-private-u-ca"}};
  for (const auto& c : ok) {
    const auto l = loc::parse_locale(c.in);
    ASSERT_TRUE(l) << c.in;
    EXPECT_EQ(l->text(), c.out);
  }
  const struct {
    const char* in;
    const char* error;
  } bad[] = {{"", "The given language subtag is invalid"},
             {"e", "The given language subtag is invalid"},
             {"en-US-u", "Invalid extension"},
             {"en-u-ca-gregory-u-nu-latn", "Duplicated extension"},
             {"en-US-toolongsubtag", "Invalid subtag"}};
  for (const auto& c : bad) {
    const auto l = loc::parse_locale(c.in);
    ASSERT_FALSE(l) << c.in;
    EXPECT_EQ(l.error(), c.error) << c.in;
  }
  EXPECT_FALSE(loc::identifier(std::string(129, 'a')));
  // identifier() drops extensions, where parse_locale() keeps them.
  EXPECT_EQ(loc::identifier("de-DE-u-co-phonebk")->text(), "de-DE");
  EXPECT_EQ(loc::maximize(*loc::identifier("zh-HK")).text(), "zh-Hant-HK");
  EXPECT_EQ(loc::maximize(*loc::identifier("pt")).text(), "pt-Latn-BR");
}

TEST(Locale, NegotiationPicksTheShippedLanguage) {
  // A written script outweighs the region: zh-HK leads to zh-TW, but zh-Hans-HK to zh-CN. Requests
  // that do not parse or have no shipped match are passed over for the next one.
  const struct {
    std::vector<std::string> requested;
    const char* want;
  } cases[] = {
      {{}, "en"},
      {{"de-AT"}, "de"},
      {{"en-GB"}, "en"},
      {{"pt-PT"}, "pt-BR"},
      {{"pt"}, "pt-BR"},
      {{"zh-HK"}, "zh-TW"},
      {{"zh-Hant"}, "zh-TW"},
      {{"zh-MO"}, "zh-TW"},
      {{"zh-Hant-HK"}, "zh-TW"},
      {{"zh"}, "zh-CN"},
      {{"zh-SG"}, "zh-CN"},
      {{"zh-Hans-HK"}, "zh-CN"},
      {{"nb"}, "en"},
      {{"sr", "fr-CA"}, "fr"},
      {{"de-DE-u-co-phonebk"}, "de"},
      {{"not a tag!", "ja-JP"}, "ja"},
      {{std::string(129, 'a'), "ko"}, "ko"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.requested), expect_code(c.want)) << (c.requested.empty() ? "(none)" : c.requested.front());
  }
  // Only the first 32 entries count, skipped ones included.
  std::vector<std::string> many(32, "sr");
  // This makes de the 33rd entry, just out of reach. Removing one sr moves it to the 32nd place,
  // where it counts.
  many.push_back("de");
  EXPECT_EQ(resolve(many), "en");
  many.erase(many.begin());
  EXPECT_EQ(resolve(many), expect_code("de"));
}

TEST(Locale, AvailabilityAndPreferences) {
  EXPECT_TRUE(loc::is_available("en-AU"));
  EXPECT_EQ(loc::is_available("ko-KR"), vornet::localization::resources::has_catalog("ko"));
  EXPECT_FALSE(loc::is_available("sr"));
  EXPECT_FALSE(loc::is_available("??"));

  const loc::NativeLocales native{{"de-DE", "fr"}, std::string("de-CH")};
  // A chosen tag replaces the system list.
  EXPECT_EQ(loc::requested(chosen("sr"), native), std::vector<std::string>{"sr"});
  // The system list holds de-DE, yet an unshipped choice ends in English, because the list is not
  // consulted once a tag is chosen.
  EXPECT_EQ(loc::resolve_shipped(loc::requested(chosen("sr"), native)), "en");
  EXPECT_EQ(loc::requested(std::nullopt, native), native.languages);

  EXPECT_EQ(loc::region(std::nullopt, native), "de-CH");
  EXPECT_EQ(loc::region(std::nullopt, loc::NativeLocales{}), "en-US");
  EXPECT_EQ(loc::region(chosen("EN-us"), native), "en-US");
  // Unlike identifier(), region() keeps the extension, which carries the choice of digits.
  EXPECT_EQ(loc::region(chosen("ar-EG-u-nu-arab"), native), "ar-EG-u-nu-arab");
  // A chosen tag that does not parse gives en-US and not the system's de-CH.
  EXPECT_EQ(loc::region(chosen("en-US-u"), native), "en-US");
}

}  // namespace l10n_locale_test
