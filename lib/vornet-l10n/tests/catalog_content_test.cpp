// The shipped catalogs: each parses, defines exactly the listed identifiers,
// keeps the English placeables and covers its language's plural categories.
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/strenum.h>

#include "vornet-l10n/fluent.hpp"
#include "vornet-l10n/message_id.hpp"
#include "vornet-l10n/resources.hpp"
#include "kestrin_build_paths.hpp"

namespace fl = vornet::localization::fluent;
namespace res = vornet::localization::resources;

namespace {

// Reads tokens separated by whitespace. A file that cannot be opened gives an empty list, which
// the size assertion in the English test reports.
std::vector<std::string> listed_identifiers() {
  std::ifstream in(std::string(KESTRIN_SOURCE_DIR) + "/resources/l10n/identifiers.txt");
  std::vector<std::string> ids;
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

// The parts of a message that translations are compared on: which variables it uses and which keys
// each select offers. The wording itself is not kept.
struct Shape {
  std::set<std::string> variables;
  std::vector<std::set<std::string>> selector_keys;  // one set per select expression
};

// Declared ahead because patterns contain expressions and the variants of an expression contain
// patterns, so the two overloads call each other.
void collect(const fl::Pattern& pattern, Shape& shape);
void collect(const fl::Expression& e, Shape& shape) {
  if (e.kind == fl::Expression::Kind::Variable) shape.variables.insert(e.name);
  for (const auto& a : e.arguments) collect(a, shape);
  if (e.kind == fl::Expression::Kind::Select) {
    std::set<std::string> keys;
    for (const auto& v : e.variants) {
      keys.insert(v.key);
      // Variables used inside a variant count for the whole message. A nested select is recorded
      // before the one around it, because its keys are pushed during this call.
      collect(v.value, shape);
    }
    shape.selector_keys.push_back(std::move(keys));
  }
}
void collect(const fl::Pattern& pattern, Shape& shape) {
  for (const auto& el : pattern) {
    if (el.expression) collect(*el.expression, shape);
  }
}

std::map<std::string, Shape> shapes(const fl::Resource& r) {
  std::map<std::string, Shape> out;
  for (const auto& m : r.messages) {
    // A message without a value still gets an entry with an empty shape, so its identifier takes
    // part in the comparison.
    Shape s;
    if (m.value) collect(*m.value, s);
    // A repeated identifier overwrites the earlier entry. The map then ends up smaller than the
    // message list, which is how the catalog test finds duplicates.
    out[m.id] = s;
  }
  return out;
}

// Asks ICU for the plural keywords of the language, for example "one" and "other" for English,
// while Russian also has "few" and "many".
std::set<std::string> plural_categories(std::string_view code) {
  UErrorCode status = U_ZERO_ERROR;
  const auto loc = icu::Locale::forLanguageTag(std::string(code), status);
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(loc, status));
  std::unique_ptr<icu::StringEnumeration> keywords(rules->getKeywords(status));
  std::set<std::string> out;
  while (const char* k = keywords->next(nullptr, status)) out.insert(k);
  return out;
}

}  // namespace

TEST(CatalogContent, TableHoldsNineteenLanguagesInOrder) {
  const auto table = res::catalogs();
  ASSERT_EQ(table.size(), 19U);
  EXPECT_EQ(table[0].code, "en");
  EXPECT_EQ(table[5].code, "pt-BR");
  EXPECT_EQ(table[5].name, "Português (Brasil)");
  EXPECT_EQ(table[18].code, "el");
  EXPECT_TRUE(res::has_catalog("en"));
  // Lookup is by exact code: "pt-BR" is in the table, but the bare language does not match it.
  EXPECT_FALSE(res::has_catalog("pt"));
}

TEST(CatalogContent, EnglishDefinesExactlyTheListedIdentifiersInOrder) {
  const auto ids = listed_identifiers();
  // Adding or removing an identifier means changing this number together with the list and the
  // English catalog.
  ASSERT_EQ(ids.size(), 736U);
  const auto english = fl::parse(res::catalogs()[0].source);
  ASSERT_TRUE(english.errors.empty()) << fl::debug_listing(english.errors);
  std::vector<std::string> defined;
  for (const auto& m : english.messages) defined.push_back(m.id);
  // Comparing vectors checks the order as well as the content, so a message defined in the wrong
  // place fails too.
  EXPECT_EQ(defined, ids);
}

TEST(CatalogContent, EveryIdentifierTheCodeNamesIsListed) {
  const auto ids = listed_identifiers();
  const std::set<std::string> listed(ids.begin(), ids.end());
  namespace msg = vornet::localization::msg;
  // Default values are enough, since these identifiers depend on the type and not on its fields.
  // Alternatives that carry their own `id` have no fixed name to check here.
  std::vector<msg::MessageId> fixed = {
      msg::PaperSize{}, msg::StillSamples{}, msg::LanguageRegionHeading{}, msg::UiLanguage{},
      msg::RegionalFormat{}, msg::SystemDefault{}, msg::SettingsApply{}, msg::SettingsClose{},
      msg::SettingsApplyHelp{}, msg::SettingsCloseHelp{}, msg::RegionHelp{}, msg::RegionUnavailable{},
      msg::DateInputHelp{}, msg::NumberInputHelp{}, msg::EffectiveLocales{}, msg::LanguageUnavailable{},
      msg::RegionalExample{}, msg::FailureSubject{}};
  for (const auto& failure : msg::failure_messages()) {
    // Each table row goes through identifier() by its code, so a duplicate code would resolve to
    // the first row's identifier and show up in the size check below.
    fixed.push_back(msg::FailureReason{std::string(failure.code), std::nullopt});
  }
  std::set<std::string> seen;
  for (const auto& id : fixed) {
    const std::string name(msg::identifier(id));
    EXPECT_TRUE(listed.count(name)) << name;
    seen.insert(name);
  }
  // The set drops repeats, so a smaller size means that two entries gave the same name.
  EXPECT_EQ(seen.size(), fixed.size()) << "two variants resolve the same identifier";
  for (const auto* name : {"ui-loading", "ui-untitled", "ui-row-page", "ui-row-page-title", "ui-row-page-label",
                           "ui-loading-content", "ui-loading-model", "ui-loading-sheet", "ui-loading-drawing",
                           "ui-failure-details"}) {
    EXPECT_TRUE(listed.count(name)) << name;
  }
}

TEST(CatalogContent, EveryShippedCatalogMatchesEnglish) {
  const auto table = res::catalogs();
  // English is the reference and also the first row of the table, so the loop compares it with
  // itself and checks its plural keys as well.
  const auto english = fl::parse(table[0].source);
  const auto english_shapes = shapes(english);
  std::vector<std::string> missing_catalogs;
  for (const auto& catalog : table) {
    // A catalog with no source is skipped and named at the end, and does not fail the test.
    if (catalog.source.empty()) {
      missing_catalogs.emplace_back(catalog.code);
      continue;
    }
    SCOPED_TRACE(std::string(catalog.code));
    const auto resource = fl::parse(catalog.source);
    // The fatal assertions end the whole test, so later catalogs go unchecked after a parse error,
    // while the EXPECT checks below go on and report every difference.
    ASSERT_TRUE(resource.errors.empty()) << fl::debug_listing(resource.errors);
    ASSERT_TRUE(catalog.source.starts_with("##"));
    const auto own = shapes(resource);
    ASSERT_EQ(own.size(), resource.messages.size()) << "duplicate identifiers";
    const auto categories = plural_categories(catalog.code);
    for (const auto& [id, shape] : english_shapes) {
      const auto it = own.find(id);
      if (it == own.end()) {
        ADD_FAILURE() << "missing " << id;
        continue;
      }
      // Every English placeable is used, and nothing the caller does not pass.
      EXPECT_EQ(it->second.variables, shape.variables) << id;
      // Applies to each select in the message, whatever it selects on. Its keys must cover all
      // plural categories of the language, and the only further key allowed is an explicit "0". A
      // Russian select with just "one" and "other" fails for lacking "few" and "many".
      for (const auto& keys : it->second.selector_keys) {
        for (const auto& category : categories) {
          EXPECT_TRUE(keys.count(category)) << id << " lacks [" << category << "]";
        }
        for (const auto& key : keys) {
          EXPECT_TRUE(categories.count(key) || key == "0") << id << " has unknown key [" << key << "]";
        }
      }
    }
    // The loop above finds identifiers missing from the translation. This one goes the other way
    // and finds those English does not have.
    for (const auto& [id, shape] : own) EXPECT_TRUE(english_shapes.count(id)) << "extra " << id;
  }
  if (!missing_catalogs.empty()) {
    std::string list;
    for (const auto& c : missing_catalogs) list += c + " ";
    std::cout << "[ INFO     ] catalogs not built in (English is used for them): " << list << "\n";
  }
}
