// The catalogs as the interface reaches them: published into the toolkit
// context, looked up from a widget's handle, and the texts of content-list
// rows and of the loading label.
#include <gtest/gtest.h>

#include <gui/context.hpp>
#include <gui/text.hpp>

#include "vornet-l10n/context.hpp"
#include "vornet-l10n/interface.hpp"

namespace l10n_interface_test {

namespace l10n = vornet::localization;
using vornet::app::settings::LocalePreference;
using vornet::app::settings::Settings;

namespace {

Settings with(const char* language, const char* format) {
  Settings s;
  s.language = *LocalePreference::parse(language);
  s.format_locale = *LocalePreference::parse(format);
  return s;
}

std::unique_ptr<gui::Context> toolkit() {
  auto fonts = gui::Fonts::load(gui::Fonts::default_faces());
  EXPECT_TRUE(fonts) << fonts.error();
  return std::make_unique<gui::Context>(fonts ? *fonts : nullptr);
}

const std::string fsi = "\u2068", pdi = "\u2069";
std::string iso(const std::string& s) { return fsi + s + pdi; }

}  // namespace

TEST(Interface, WidgetsReadTheInstalledCatalogs) {
  auto ctx = toolkit();
  const l10n::msg::MessageId zoom = l10n::msg::Plain{"ui-zoom-in"};
  // Drawn before anything is installed: every message asks for a restart.
  EXPECT_EQ(l10n::widgets::message(*ctx, zoom), "This message is unavailable. Please restart Kestrin.");
  EXPECT_EQ(l10n::widgets::failure(*ctx, vornet::app::Failure(vornet::app::FailureCode::Cancelled)),
            "This message is unavailable. Please restart Kestrin.");
  EXPECT_EQ(l10n::widgets::regional(*ctx), nullptr);

  auto context = l10n::Context::create(with("en", "de-DE"), {});
  ASSERT_TRUE(context) << context.error();
  context->install(*ctx);
  EXPECT_EQ(l10n::widgets::message(*ctx, zoom), "Zoom in");
  EXPECT_EQ(l10n::widgets::message(*ctx, l10n::msg::Text{"ui-decrease-field", "Rings"}), "Decrease " + iso("Rings"));
  EXPECT_EQ(l10n::widgets::installed(*ctx), context->catalogs());
  ASSERT_NE(l10n::widgets::regional(*ctx), nullptr);
  EXPECT_EQ(l10n::widgets::regional(*ctx)->locale, "de-DE");
  EXPECT_EQ(l10n::widgets::failure(*ctx, vornet::app::Failure(vornet::app::FailureCode::Cancelled)), "Cancelled.");

  // A refresh shows in the frame that installs again; the old catalogs stay
  // alive for a reader that still holds them.
  const auto held = l10n::widgets::installed(*ctx);
  context->refresh(with("de", "en-GB"));
  EXPECT_EQ(l10n::widgets::installed(*ctx), held);
  context->install(*ctx);
  EXPECT_EQ(l10n::widgets::installed(*ctx), context->catalogs());
  EXPECT_EQ(l10n::widgets::regional(*ctx)->locale, "en-GB");
  EXPECT_EQ(held->text(zoom), "Zoom in");
  if (context->interface_language() == "de") {
    EXPECT_EQ(l10n::widgets::message(*ctx, zoom), "Vergrößern");
  }
}

TEST(Interface, RowLabelsAndTitles) {
  auto context = l10n::Context::create(with("en", "en-US"), {});
  ASSERT_TRUE(context);
  auto ctx = toolkit();
  context->install(*ctx);
  using Row = l10n::labels::Row;
  using Page = l10n::labels::PagePosition;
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
    EXPECT_EQ(context->row_label(c.row), c.label);
    EXPECT_EQ(l10n::widgets::row_label(*ctx, c.row), c.label);
    EXPECT_EQ(l10n::widgets::row_title(*ctx, c.row), c.title);
  }
  // From the application's row: its file title and number.
  vornet::app::reader::Row app_row;
  app_row.file_title = "Level 2";
  app_row.number = "B-2";
  EXPECT_EQ(context->row_label(Row::of(app_row)), "B-2 / Level 2");
  // A PDF page without a label is named by its place among the pages.
  vornet::app::reader::Row page_row;
  page_row.page = vornet::app::reader::Row::Page{3, 12};
  const std::string third = "Page " + iso("3") + " of " + iso("12");
  EXPECT_EQ(l10n::widgets::row_title(*ctx, Row::of(page_row)), third);
  EXPECT_EQ(context->row_label(Row::of(page_row)), third);
}

TEST(Interface, LoadingLabels) {
  auto context = l10n::Context::create(with("en", "en-US"), {});
  ASSERT_TRUE(context);
  const std::vector<l10n::labels::Row> rows{{.label = "Plan"}, {.label = "Roof", .number = "A2"}};
  struct Case {
    l10n::LoadingTarget target;
    std::string text;
  } cases[] = {
      {l10n::loading::Named{"house.bimx"}, "Loading " + iso("house.bimx") + "…"},
      {l10n::loading::Entry{1}, "Loading " + iso("A2 / Roof") + "…"},
      {l10n::loading::Entry{2}, "Loading content…"},
      {l10n::loading::Entry{~std::uint64_t{0}}, "Loading content…"},
      {l10n::loading::Model{}, "Loading model…"},
      {l10n::loading::Sheet{}, "Loading sheet…"},
      {l10n::loading::Drawing{}, "Loading drawing…"},
  };
  for (const auto& c : cases) EXPECT_EQ(context->loading(c.target, rows), c.text);
  EXPECT_EQ(context->loading(l10n::loading::Entry{0}, {}), "Loading content…");
}

}  // namespace l10n_interface_test
