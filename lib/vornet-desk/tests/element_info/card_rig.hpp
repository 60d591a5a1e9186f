/*
 * Runs one card's body in a themed central panel on the headless harness. The harness calls
 * Rig::frame for each frame, which installs styles and messages the first time, applies the theme,
 * then calls the body the test supplied.
 */
#pragma once
// A headless frame for one floating card: the viewer's styles and English
// messages installed, the body run in a central panel every frame.
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/harness.hpp>
#include <gui/widgets.hpp>

#include <functional>

#include <gtest/gtest.h>

#include "vornet-l10n/context.hpp"

namespace card_test {

// Built on first use and shared by the rigs of one test program.
inline const vornet::localization::Context& english() {
  static const auto context = [] {
    auto c = vornet::localization::Context::create({.language = "en", .format = "en-GB"}, {});
    if (!c) ADD_FAILURE() << c.error();
    return std::move(*c);
  }();
  return context;
}

struct Rig {
  std::function<void(gui::Ui&)> body;
  bool dark = false;
  bool ready = false;
  gui::Harness h;
  // The harness callback holds this rig's address, so a rig must stay where it was made. The body
  // is stored before the harness is built.
  explicit Rig(std::function<void(gui::Ui&)> b, gui::Vec2 size = {800, 700})
      : body(std::move(b)), h([this](gui::Context& ctx) { frame(ctx); }, size) {}
  void frame(gui::Context& ctx) {
    // Installing needs a context, which the rig first gets inside a frame.
    if (!ready) {
      vornet::ui::style::install(ctx, gui::Theme::Light);
      vornet::ui::style::install(ctx, gui::Theme::Dark);
      english().install(ctx);
      ready = true;
    }
    vornet::ui::focus::keyboard_mode(ctx);
    vornet::ui::theme::apply(ctx, {100, dark ? vornet::ui::ThemePreference::Dark : vornet::ui::ThemePreference::Light},
                             false);
    gui::central_panel(ctx, vornet::ui::Palette::of(ctx).window, gui::Margin::same(16), [&](gui::Ui& ui) { body(ui); });
  }
  // Runs frames until the harness reports success; an error becomes a test failure.
  void run() {
    auto r = h.run();
    if (!r) ADD_FAILURE() << r.error();
  }
};

}  // namespace card_test
