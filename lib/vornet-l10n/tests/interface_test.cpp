// The catalogs as the interface reaches them: published into the toolkit
// context and looked up from a widget's handle.
#include <gtest/gtest.h>

#include <gui/context.hpp>
#include <gui/text.hpp>

#include "vornet-l10n/context.hpp"
#include "vornet-l10n/interface.hpp"

namespace l10n_interface_test {

namespace l10n = vornet::localization;

namespace {

l10n::locale::Preferences with(const char* language, const char* format) { return {language, format}; }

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
  EXPECT_EQ(l10n::widgets::regional(*ctx), nullptr);

  auto context = l10n::Context::create(with("en", "de-DE"), {});
  ASSERT_TRUE(context) << context.error();
  context->install(*ctx);
  EXPECT_EQ(l10n::widgets::message(*ctx, zoom), "Zoom in");
  EXPECT_EQ(l10n::widgets::message(*ctx, l10n::msg::Text{"ui-decrease-field", "Rings"}), "Decrease " + iso("Rings"));
  EXPECT_EQ(l10n::widgets::installed(*ctx), context->catalogs());
  ASSERT_NE(l10n::widgets::regional(*ctx), nullptr);
  EXPECT_EQ(l10n::widgets::regional(*ctx)->locale, "de-DE");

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

}  // namespace l10n_interface_test
