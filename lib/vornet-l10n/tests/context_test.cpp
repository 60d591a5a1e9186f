#include <gtest/gtest.h>

#include "vornet-l10n/context.hpp"
#include "vornet-l10n/resources.hpp"

#include <algorithm>
#include <vector>

namespace l10n = vornet::localization;
using vornet::localization::locale::Preferences;

namespace {

Preferences with(const char* language, const char* format) {
  Preferences p;
  if (language) p.language = language;
  if (format) p.format = format;
  return p;
}

std::string expect_code(std::string_view code) {
  return l10n::resources::has_catalog(code) ? std::string(code) : std::string("en");
}

}  // namespace

TEST(Context, BuildsFromSettingsAndSystemAndFollowsChanges) {
  l10n::locale::NativeLocales native{{"de-AT", "fr"}, std::string("de-DE")};
  auto context = l10n::Context::create(Preferences{}, native);
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->interface_language(), expect_code("de"));
  EXPECT_EQ(context->regional()->locale, "de-DE");
  EXPECT_FALSE(context->region_failure());

  // A regional format that cannot be built keeps the previous one and says why.
  const auto before = context->catalogs();
  context->refresh(with("ja", "fr-FR"));
  EXPECT_EQ(context->regional()->locale, "fr-FR");
  EXPECT_EQ(context->catalogs()->regional(), context->regional());
  EXPECT_EQ(context->interface_language(), expect_code("ja"));
  EXPECT_NE(context->catalogs(), before);

  context->refresh(with("en-GB", "en-GB"));
  EXPECT_EQ(context->interface_language(), "en");
  EXPECT_EQ(context->regional()->locale, "en-GB");
  EXPECT_FALSE(context->region_failure());
  EXPECT_EQ(context->text(l10n::msg::Plain{"ui-zoom-in"}), "Zoom in");

  // Unchanged settings do nothing.
  const auto same = context->catalogs();
  context->refresh(with("en-GB", "en-GB"));
  EXPECT_EQ(context->catalogs(), same);
}

TEST(Context, UnparsableRegionIsUnitedStates) {
  // A format tag that does not parse is read as en-US without a failure.
  auto unparsable = l10n::Context::create(with(nullptr, "zz-u"), {});
  ASSERT_TRUE(unparsable);
  EXPECT_EQ(unparsable->regional()->locale, "en-US");
  EXPECT_FALSE(unparsable->region_failure());
  EXPECT_EQ(unparsable->interface_language(), "en");
}

TEST(Context, RegionalFormatFailuresFallBackOrKeepThePreviousFormats) {
  // A builder that refuses chosen regions, as ICU would for data it lacks.
  std::vector<std::string> built;
  std::vector<std::string> refused{"fr-FR", "sv-SE"};
  auto builder = [&](std::string_view id) -> std::expected<l10n::Regional, std::string> {
    built.emplace_back(id);
    if (std::find(refused.begin(), refused.end(), id) != refused.end()) {
      return std::unexpected("No regional data for " + std::string(id));
    }
    return l10n::Regional::create(id);
  };
  // At start a refused region falls back to en-US and says why.
  auto context = l10n::Context::create(with("de", "fr-FR"), {}, builder);
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->regional()->locale, "en-US");
  EXPECT_EQ(context->region_failure(), "No regional data for fr-FR");
  EXPECT_EQ(built, (std::vector<std::string>{"fr-FR", "en-US"}));

  // Changing only the language retries the failed region (the current formats
  // are not the requested ones) and rebuilds the catalogs once.
  built.clear();
  const auto catalogs = context->catalogs();
  context->refresh(with("en", "fr-FR"));
  EXPECT_EQ(built, (std::vector<std::string>{"fr-FR"}));
  EXPECT_EQ(context->region_failure(), "No regional data for fr-FR");
  EXPECT_EQ(context->regional()->locale, "en-US");
  EXPECT_NE(context->catalogs(), catalogs);
  EXPECT_EQ(context->interface_language(), "en");

  // A refused region during a refresh keeps the previous formats in use.
  context->refresh(with("en", "de-DE"));
  EXPECT_EQ(context->regional()->locale, "de-DE");
  EXPECT_FALSE(context->region_failure());
  context->refresh(with("en", "sv-SE"));
  EXPECT_EQ(context->regional()->locale, "de-DE");
  EXPECT_EQ(context->catalogs()->regional()->locale, "de-DE");
  EXPECT_EQ(context->region_failure(), "No regional data for sv-SE");

  // A preference whose identifier equals the current formats clears the
  // failure without building anything.
  built.clear();
  context->refresh(with("en", "de-DE"));
  EXPECT_TRUE(built.empty());
  EXPECT_FALSE(context->region_failure());

  // When neither the region nor en-US can be built there is no context.
  refused.push_back("en-US");
  auto none = l10n::Context::create(with("en", "fr-FR"), {}, builder);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No regional data for en-US");
}
