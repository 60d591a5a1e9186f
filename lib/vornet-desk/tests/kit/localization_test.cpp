// The localisation bound to the application: failures explained by their
// code, the texts of content-list rows and of the loading label, and the
// locale settings the catalogs follow.
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/loading.hpp>
#include <vornet-desk/kit/localization.hpp>
#include <vornet-desk/kit/rows.hpp>

#include <gtest/gtest.h>

#include <gui/context.hpp>
#include <gui/harness.hpp>

#include <set>

#include "vornet-l10n/context.hpp"

namespace {

namespace l10n = vornet::localization;
namespace kit = vornet::ui::kit;
namespace failure = vornet::ui::failure;
using vornet::app::Failure;
using vornet::app::FailureCode;

// The Unicode marks that isolate a run of text from the direction of its surroundings. Fluent puts
// them around inserted values, so the expected texts must contain them although they are
// invisible.
const std::string fsi = "\u2068", pdi = "\u2069";
std::string iso(const std::string& s) { return fsi + s + pdi; }

// Names both language and format and passes no native locales, so the expected texts do not depend
// on the machine running the tests.
l10n::Context english() {
  auto context = l10n::Context::create({.language = "en", .format = "en-US"}, {});
  EXPECT_TRUE(context) << context.error();
  return std::move(*context);
}

TEST(KitLocalization, EveryFailureCodeHasAMessageOfItsOwn) {
  std::set<std::string_view> identifiers;
  // Walks the codes by number, which relies on them running from 0 without gaps and on Internal
  // being the last. A code added after it would not be visited.
  for (int k = 0; k <= static_cast<int>(FailureCode::Internal); ++k) {
    const auto code = vornet::app::code_text(static_cast<FailureCode>(k));
    const auto& message = l10n::msg::failure_message(code);
    // Comparing the code shows that the lookup found this very entry and did not answer with
    // another one.
    EXPECT_EQ(message.code, code) << "no message for " << code;
    identifiers.insert(message.id);
  }
  // The set drops duplicates, so two codes sharing one message would make it smaller than the
  // number of codes.
  EXPECT_EQ(identifiers.size(), static_cast<std::size_t>(FailureCode::Internal) + 1);
}

TEST(KitLocalization, FailuresExplainWithTheirSubject) {
  const auto context = english();
  const auto& catalogs = *context.catalogs();
  EXPECT_EQ(failure::explain(catalogs, Failure(FailureCode::Cancelled)), "Cancelled.");
  // The isolates nest: the subject has a pair, the whole explanation has another, and the program
  // name inside it a third.
  EXPECT_EQ(failure::explain(catalogs, Failure::picker_missing("zenity").with_subject("Open")),
            fsi + "Open" + pdi + ": " + fsi + "The file chooser needs " + fsi + "zenity" + pdi +
                ". Install it and try again." + pdi);
  EXPECT_EQ(failure::explain(catalogs, Failure::destination_extension("pdf")),
            "Use a file name ending in ." + iso("pdf") + ".");

  // Through the toolkit: a restart is asked for until catalogs are installed.
  gui::Context ctx{gui::shared_fonts()};
  // Nothing has been installed in this toolkit context yet, so even a message without arguments
  // gives the fallback.
  EXPECT_EQ(failure::text(ctx, Failure(FailureCode::Cancelled)),
            "This message is unavailable. Please restart Kestrin.");
  context.install(ctx);
  EXPECT_EQ(failure::text(ctx, Failure(FailureCode::Cancelled)), "Cancelled.");
}

TEST(KitLocalization, RowLabelsAndTitles) {
  const auto context = english();
  gui::Context ctx{gui::shared_fonts()};
  context.install(ctx);
  const kit::RowResolver resolve = [&](const l10n::msg::MessageId& id) { return context.text(id); };
  using Row = kit::RowLabels;
  using Page = kit::PagePosition;
  // The label joins number and name with a slash, unless the name already begins with the number.
  // A page alone stands in for a missing name. The title ignores name and number and uses only the
  // file title and page. Page numbers follow the format locale, so 1234 appears as 1,234.
  struct Case {
    Row row;
    std::string label, title;
  } cases[] = {
      {{}, "Untitled", "Untitled"},
      {{.label = "Ground floor"}, "Ground floor", "Untitled"},
      {{.label = "Ground floor", .number = "A-101"}, "A-101 / Ground floor", "Untitled"},
      {{.label = "A-101 Ground floor", .number = "A-101"}, "A-101 Ground floor", "Untitled"},
      {{.label = "Plan", .qualifier = "copy"}, "Plan (copy)", "Untitled"},
      {{.title = "Site plan"}, "Untitled", "Site plan"},
      {{.page = Page{3, 12}}, "Page " + iso("3") + " of " + iso("12"), "Page " + iso("3") + " of " + iso("12")},
      {{.label = "Roof", .page = Page{3, 12}},
       iso("Roof") + " (page " + iso("3") + " of " + iso("12") + ")",
       "Page " + iso("3") + " of " + iso("12")},
      {{.number = "7", .page = Page{1, 2}}, iso("7 / Untitled") + " (page " + iso("1") + " of " + iso("2") + ")",
       "Page " + iso("1") + " of " + iso("2")},
      {{.title = "Sections", .page = Page{1234, 2000}}, "Page " + iso("1,234") + " of " + iso("2,000"),
       "Page " + iso("1,234") + " of " + iso("2,000") + " · " + iso("Sections")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kit::row_label(c.row, resolve), c.label);
    // The same label has to come out of both routes, through the resolver and through the catalogs
    // installed in the toolkit.
    EXPECT_EQ(kit::row_label(ctx, c.row), c.label);
    EXPECT_EQ(kit::row_title(ctx, c.row), c.title);
  }
  // From the application's row: its file title and number.
  vornet::app::reader::Row app_row;
  // The file title arrives as the row's label, not its title, which is why it is joined with the
  // number below.
  app_row.file_title = "Level 2";
  app_row.number = "B-2";
  EXPECT_EQ(kit::row_label(kit::labels_of(app_row), resolve), "B-2 / Level 2");
  // A PDF page without a label is named by its place among the pages.
  vornet::app::reader::Row page_row;
  page_row.page = vornet::app::reader::Row::Page{3, 12};
  const std::string third = "Page " + iso("3") + " of " + iso("12");
  EXPECT_EQ(kit::row_title(ctx, kit::labels_of(page_row)), third);
  EXPECT_EQ(kit::row_label(kit::labels_of(page_row), resolve), third);
}

TEST(KitLocalization, LoadingLabels) {
  const auto context = english();
  // Entries are addressed by position from 0, so Entry 1 is the roof. Entry 2 is just past the
  // end, and the largest 64-bit value checks that a huge index is also refused; both fall back to
  // the general text.
  const std::vector<kit::RowLabels> rows{{.label = "Plan"}, {.label = "Roof", .number = "A2"}};
  namespace loading = kit::loading;
  struct Case {
    kit::LoadingTarget target;
    std::string text;
  } cases[] = {
      {loading::Named{"house.bimx"}, "Loading " + iso("house.bimx") + "…"},
      {loading::Entry{1}, "Loading " + iso("A2 / Roof") + "…"},
      {loading::Entry{2}, "Loading content…"},
      {loading::Entry{~std::uint64_t{0}}, "Loading content…"},
      {loading::Model{}, "Loading model…"},
      {loading::Sheet{}, "Loading sheet…"},
      {loading::Drawing{}, "Loading drawing…"},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::loading_text(context, c.target, rows), c.text);
  EXPECT_EQ(kit::loading_text(context, loading::Entry{0}, {}), "Loading content…");
}

TEST(KitLocalization, TheCatalogsFollowTheLocaleSettings) {
  // The language list and the system's format differ on purpose, so the check below can tell which
  // of them the regional format was taken from.
  const l10n::locale::NativeLocales native{{"de-AT"}, std::string("de-CH")};
  vornet::app::settings::Settings settings;
  auto context = l10n::Context::create(kit::locale_preferences(settings), native);
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->regional()->locale, "de-CH") << "\"system\" takes the system's format";
  settings.language = *vornet::app::settings::LocalePreference::parse("en");
  settings.format_locale = *vornet::app::settings::LocalePreference::parse("en-GB");
  // Refreshing changes the existing context in place. Explicit settings now win over both native
  // locales.
  context->refresh(kit::locale_preferences(settings));
  EXPECT_EQ(context->interface_language(), "en");
  EXPECT_EQ(context->regional()->locale, "en-GB");
}

}  // namespace
