/*
 * Checks the text that catalogs return for typed messages: filled-in arguments, plural choice,
 * number formats, fallback to English and the reports on stderr. Most tests take their catalogs
 * from fresh(), which derives a separate object from one English instance built once per process.
 * The typed message goes to text(), and the result is compared with literals in which iso() marks
 * the substituted values. A catalogs object reports a given message id once, so a test that reads
 * stderr must start its capture before that object's first lookup of the id.
 */
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vornet-l10n/catalogs.hpp"
#include "vornet-l10n/resources.hpp"

namespace l10n = vornet::localization;
namespace msg = l10n::msg;
using l10n::messages::Catalogs;

namespace {

// U+2068 opens a directional isolate and U+2069 closes it, so a value's writing direction cannot
// reorder the text around it. Both are usually invisible when printed, so a failed comparison may
// show two strings that look the same.
const std::string kFsi = "\u2068";
const std::string kPdi = "\u2069";
std::string iso(const std::string& s) { return kFsi + s + kPdi; }

// Moves the created value into a shared const object, the form that Catalogs::create and changed()
// are given here. A tag that cannot be built fails the test with the error's text.
std::shared_ptr<const l10n::Regional> regional(const char* tag) {
  auto r = l10n::Regional::create(tag);
  EXPECT_TRUE(r) << r.error();
  return std::make_shared<const l10n::Regional>(std::move(*r));
}

// The static is set by the first call, and later calls hand out the same pointer. Tests do not
// look messages up on it directly: what it has already reported would carry over from one test to
// the next.
std::shared_ptr<const Catalogs> english() {
  static const auto shared = [] {
    auto c = Catalogs::create(regional("en-US"));
    EXPECT_TRUE(c) << c.error();
    return *c;
  }();
  return shared;
}

// Language and number formats are chosen independently: code picks the catalog, region the
// separators and digits. The object is new on each call, so its record of reported messages starts
// empty.
std::shared_ptr<const Catalogs> fresh(std::string_view code = "en", const char* region = "en-US") {
  auto c = english()->changed(regional(region), code);
  EXPECT_TRUE(c) << c.error();
  return *c;
}

}  // namespace

TEST(Catalogs, ResolvesTheVariantsWithTheirArguments) {
  const auto c = fresh();
  EXPECT_EQ(c->text(msg::Plain{"ui-zoom-in"}), "Zoom in");
  EXPECT_EQ(c->text(msg::SettingsApply{}), "Apply");
  // Whole millimetres are still written with two decimals, so 210 reads 210.00.
  EXPECT_EQ(c->text(msg::PaperSize{210, 297}), iso("210.00") + " × " + iso("297.00") + " mm");
  // The number is formatted for the region, 1234.5 becoming 1,234.5, while the date arrives as
  // finished text and is only isolated.
  EXPECT_EQ(c->text(msg::RegionalExample{1234.5, "2/3/2026"}), iso("1,234.5") + " · " + iso("2/3/2026"));
  EXPECT_EQ(c->text(msg::EffectiveLocales{"en", "en-US"}), "Current: " + iso("en") + " · " + iso("en-US"));
  EXPECT_EQ(c->text(msg::RowPage{"ui-row-page", 3, 12, ""}), "Page " + iso("3") + " of " + iso("12"));
  EXPECT_EQ(c->text(msg::StillSamples{4, 64}), iso("4") + " of " + iso("64") + " samples per pixel");
  // A message whose whole value is one placeable is not wrapped.
  EXPECT_EQ(c->text(msg::Text{"ui-element-placements-count", "7"}), "7");
  // The code picks the message and the optional second value fills its placeable. A reason without
  // a placeable, such as cancelled, takes std::nullopt.
  EXPECT_EQ(c->text(msg::FailureReason{"export.destination.extension", "pdf"}),
            "Use a file name ending in ." + iso("pdf") + ".");
  EXPECT_EQ(c->text(msg::FailureReason{"cancelled", std::nullopt}), "Cancelled.");
  EXPECT_EQ(c->text(msg::FailureReason{"picker.missing", "zenity"}),
            "The file chooser needs " + iso("zenity") + ". Install it and try again.");
  // A code the catalogs do not know reads as the internal failure.
  EXPECT_EQ(c->text(msg::FailureReason{"no.such_code", std::nullopt}), c->text(msg::FailureReason{}));
  // The identifier already reflects the fallback, so the unknown code does not show up in it.
  EXPECT_EQ(msg::identifier(msg::FailureReason{"no.such_code", std::nullopt}), "ui-failure-internal");
  EXPECT_EQ(c->text(msg::FailureSubject{"Sheet A1", "Cancelled."}), iso("Sheet A1") + ": " + iso("Cancelled."));
}

TEST(Catalogs, FractionDigitsAreCappedAtEight) {
  const auto c = fresh();
  // Twelve digits are asked for and eight are written.
  EXPECT_EQ(c->text(msg::Fraction{"ui-fps-value", 1.0 / 3.0, 12}), iso("0.33333333") + " FPS");
  // One digit rounds 59.96 up to 60.0, and the trailing zero is kept.
  EXPECT_EQ(c->text(msg::Fraction{"ui-fps-value", 59.96, 1}), iso("60.0") + " FPS");
  EXPECT_EQ(c->text(msg::Number{"ui-fps-value", 1234567.25}), iso("1,234,567.25") + " FPS");
}

TEST(Catalogs, PluralSelectorsPickTheCategoryAndTheExactZero) {
  const auto c = fresh();
  // English puts 0 in the same plural category as 5, so this text needs a variant keyed on the
  // number 0 itself.
  EXPECT_EQ(c->text(msg::Count{"ui-agents-minutes-ago", 0}), "Just now");
  EXPECT_EQ(c->text(msg::Count{"ui-agents-minutes-ago", 1}), iso("1") + " min ago");
  EXPECT_EQ(c->text(msg::Count{"ui-sheet-links-here", 1}), "One link here");
  // The category comes from the number 2500, while the text shows it with the region's grouping.
  EXPECT_EQ(c->text(msg::Count{"ui-sheet-links-here", 2500}), iso("2,500") + " links here");
  EXPECT_EQ(c->text(msg::Named{"ui-agents-did-export", 1, "a.pdf", ""}),
            "Exported " + iso("1") + " sheet to " + iso("a.pdf"));
}

// The export button names its sheet count in the plural form the count takes
// in each language, and resolves in every catalog without a report.
TEST(Catalogs, ExportSheetCountsTakeTheLanguagesPluralForm) {
  // The expected text is before, then the isolated count, then after. Languages that start with
  // the number leave before empty.
  struct Case {
    const char* code;
    const char* id;
    std::uint64_t count;
    std::string before, after;
  };
  // The counts sit where plural rules change. French uses the singular for 0; Russian takes 21
  // like 1 but gives 11 its own form; Polish groups 22 with 2 to 4, and 5 apart; Czech changes
  // between 4 and 5.
  const std::vector<Case> cases = {
      {"en", "ui-export-set-action", 1, "Export ", " sheet…"},
      {"en", "ui-export-set-action", 2, "Export ", " sheets…"},
      {"en", "ui-export-subset-action", 1, "Export ", " sheet as PDF…"},
      {"de", "ui-export-set-action", 1, "", " Blatt exportieren…"},
      {"de", "ui-export-set-action", 3, "", " Blätter exportieren…"},
      {"fr", "ui-export-set-action", 0, "Exporter ", " feuille…"},
      {"fr", "ui-export-set-action", 2, "Exporter ", " feuilles…"},
      {"ru", "ui-export-set-action", 1, "Экспортировать ", " лист…"},
      {"ru", "ui-export-set-action", 3, "Экспортировать ", " листа…"},
      {"ru", "ui-export-set-action", 11, "Экспортировать ", " листов…"},
      {"ru", "ui-export-subset-action", 21, "Экспортировать ", " лист в PDF…"},
      {"pl", "ui-export-set-action", 1, "Eksportuj ", " arkusz…"},
      {"pl", "ui-export-set-action", 22, "Eksportuj ", " arkusze…"},
      {"pl", "ui-export-set-action", 5, "Eksportuj ", " arkuszy…"},
      {"cs", "ui-export-set-action", 4, "Exportovat ", " listy…"},
      {"cs", "ui-export-set-action", 5, "Exportovat ", " listů…"},
      {"fi", "ui-export-set-action", 1, "Vie ", " arkki…"},
      {"el", "ui-export-subset-action", 1, "Εξαγωγή ", " φύλλου ως PDF…"},
  };
  for (const auto& k : cases) {
    const auto c = fresh(k.code);
    // std::to_string writes no grouping, so counts in the table must stay below 1000 to match the
    // en-US output.
    EXPECT_EQ(c->text(msg::Count{k.id, k.count}), k.before + iso(std::to_string(k.count)) + k.after)
        << k.code << " " << k.id << " " << k.count;
  }
  // Progress counts one sheet of one in the singular, too.
  EXPECT_EQ(fresh("en")->text(msg::Progress{"ui-export-sheet-progress", 0, 1}),
            iso("0") + " of " + iso("1") + " sheet");
  EXPECT_EQ(fresh("en")->text(msg::Progress{"ui-export-sheet-progress", 1, 3}),
            iso("1") + " of " + iso("3") + " sheets");
  EXPECT_EQ(fresh("de")->text(msg::Progress{"ui-export-sheet-progress", 0, 1}),
            iso("0") + " von " + iso("1") + " Blatt");
  // The French noun follows the first number and agrees with it, so 1 of 4 is singular. In English
  // the noun agrees with the total, which makes 1 of 3 plural.
  EXPECT_EQ(fresh("fr")->text(msg::Progress{"ui-export-sheet-progress", 1, 4}),
            iso("1") + " feuille sur " + iso("4"));
  for (const auto& catalog : l10n::resources::catalogs()) {
    // A listed language can have an empty source. Its messages would come from English and prove
    // nothing about that language.
    if (catalog.source.empty()) continue;
    const auto c = fresh(catalog.code);
    // Googletest allows one stderr capture at a time, so each round must end this one before the
    // next begins.
    testing::internal::CaptureStderr();
    EXPECT_NE(c->text(msg::Progress{"ui-export-sheet-progress", 2, 7}).find(iso("7")), std::string::npos);
    // The values spread over the plural categories of the shipped languages; some languages have a
    // separate form for exact millions.
    for (const std::uint64_t n : std::initializer_list<std::uint64_t>{0, 1, 2, 5, 21, 1000000}) {
      // fresh() keeps en-US formats whatever the language, so the million has commas in every
      // catalog and is spelled out by hand.
      const std::string shown = n == 1000000 ? "1,000,000" : std::to_string(n);
      EXPECT_NE(c->text(msg::Count{"ui-export-set-action", n}).find(iso(shown)), std::string::npos)
          << catalog.code << " " << n;
      EXPECT_NE(c->text(msg::Count{"ui-export-subset-action", n}).find("PDF"), std::string::npos) << catalog.code;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << catalog.code;
  }
}

TEST(Catalogs, NonFiniteOrHugeNumbersWriteTheFunctionNameWithoutReporting) {
  const auto c = fresh();
  testing::internal::CaptureStderr();
  // A value that cannot be formatted is replaced by the function's name, isolated like a normal
  // value, and the rest of the message still reads.
  EXPECT_EQ(c->text(msg::Number{"ui-fps-value", std::numeric_limits<double>::infinity()}), iso("DECIMAL()") + " FPS");
  EXPECT_EQ(c->text(msg::Number{"ui-fps-value", 1e200}), iso("DECIMAL()") + " FPS");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Catalogs, MissingOrInvalidMessagesAreReportedOncePerCatalogs) {
  const auto c = fresh();
  testing::internal::CaptureStderr();
  // Six lookups fail but two lines are expected: the first failure of each id is reported, in
  // order, while the caller gets the unavailable text every time.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->text(msg::Plain{"no-such-message"}), l10n::messages::kUnavailable);
    // A message that needs an argument the variant does not pass.
    EXPECT_EQ(c->text(msg::Plain{"ui-loading"}), l10n::messages::kUnavailable);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Localization: missing or invalid message no-such-message\n"
            "Localization: missing or invalid message ui-loading\n");
  // Rebuilt catalogs report again.
  const auto again = fresh();
  testing::internal::CaptureStderr();
  EXPECT_EQ(again->text(msg::Plain{"no-such-message"}), l10n::messages::kUnavailable);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Localization: missing or invalid message no-such-message\n");
}

TEST(Catalogs, LanguageCodesAreComparedExactly) {
  // False is no failure here: English is the language fallen back to, and lookups still work.
  EXPECT_FALSE(fresh("en")->has_selected());
  // No nearest match is made at this level, so pt does not find pt-BR. Negotiation has to turn a
  // request into a shipped code before it is passed in.
  EXPECT_FALSE(fresh("pt")->has_selected());
  EXPECT_FALSE(fresh("xx-YY")->has_selected());
  EXPECT_EQ(fresh("pt")->text(msg::Plain{"ui-zoom-in"}), "Zoom in");
  EXPECT_EQ(fresh("pt-BR")->has_selected(), true);
}

TEST(Catalogs, SelectedLanguageFallsBackToEnglishPerMessage) {
  for (const auto& catalog : l10n::resources::catalogs()) {
    if (catalog.code == "en" || catalog.source.empty()) continue;
    const auto c = fresh(catalog.code);
    ASSERT_TRUE(c->has_selected()) << catalog.code;
    testing::internal::CaptureStderr();
    // Plain carries no argument, so this message fails in the selected language and in English
    // alike. The exact comparison below expects one report for both attempts.
    EXPECT_EQ(c->text(msg::Plain{"ui-loading"}), l10n::messages::kUnavailable);
    const auto text = c->text(msg::Plain{"ui-zoom-in"});
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(err, "Localization: missing or invalid message ui-loading\n");
  }
}

TEST(Catalogs, NumbersFollowTheRegionalFormatNotTheLanguage) {
  const auto de = fresh("en", "de-DE");
  EXPECT_EQ(de->text(msg::PaperSize{1234.5, 297}), iso("1.234,50") + " × " + iso("297,00") + " mm");
  const auto fr = fresh("en", "fr-FR");
  // U+202F is a narrow no-break space, written as an escape because it looks like an ordinary
  // space in the source.
  EXPECT_EQ(fr->text(msg::Number{"ui-fps-value", 1234567.5}), iso("1\u202F234\u202F567,5") + " FPS");
  // The nu-arab extension asks for Arabic-Indic digits; U+0661 and U+0662 are 1 and 2.
  const auto arab = fresh("en", "ar-EG-u-nu-arab");
  EXPECT_EQ(arab->text(msg::Count{"ui-fps-value", 12}), iso("\u0661\u0662") + " FPS");
}

TEST(Catalogs, MessageIdsHashAndCompareByValue) {
  std::unordered_set<msg::MessageId> set;
  set.insert(msg::Plain{"ui-zoom-in"});
  set.insert(msg::Plain{"ui-zoom-in"});
  set.insert(msg::Count{"ui-zoom-in", 1});
  set.insert(msg::Count{"ui-zoom-in", 2});
  set.insert(msg::SettingsApply{});
  // Five inserts leave four entries, as only the repeated Plain is equal to an earlier one. The
  // variant's type counts as well as its fields: Plain and Count with the same id stay apart.
  EXPECT_EQ(set.size(), 4U);
}

// Block patterns: every catalog's memory help is three lines with the passed
// value, isolated, as its middle line, and resolves without a report.
TEST(Catalogs, MultiLineMessagesResolveInEveryCatalog) {
  for (const auto& catalog : l10n::resources::catalogs()) {
    if (catalog.source.empty()) continue;
    const auto c = fresh(catalog.code);
    testing::internal::CaptureStderr();
    const auto text = c->text(msg::Text{"ui-memory-help", "tiles 41"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << catalog.code;
    const auto first = text.find('\n');
    const auto last = text.rfind('\n');
    ASSERT_NE(first, std::string::npos) << catalog.code << ": " << text;
    ASSERT_NE(first, last) << catalog.code << ": " << text;
    // The slice runs from the first line break to the last. With a third break it would hold more
    // than the value and the comparison would fail, so this also fixes the number of lines at
    // three.
    EXPECT_EQ(text.substr(first + 1, last - first - 1), iso("tiles 41")) << catalog.code;
    EXPECT_GT(first, 0U) << catalog.code;
    EXPECT_LT(last + 1, text.size()) << catalog.code;
  }
}
