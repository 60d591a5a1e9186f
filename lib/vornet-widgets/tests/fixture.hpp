#pragma once
// A viewer-like frame for driving the controls headless: themed styles,
// English messages and regional formats, the input mode decided first.
#include <gui/harness.hpp>
#include <gui/widgets.hpp>
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/style.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vornet-l10n/context.hpp>

#include <gtest/gtest.h>

namespace kit {

// A message text with one argument, as the catalogs isolate it from the
// surrounding text.
inline std::string isolated(std::string_view before, std::string_view argument, std::string_view after = "") {
  return std::string(before) + "\u2068" + std::string(argument) + "\u2069" + std::string(after);
}

// Regional formats of a locale, as the localisation context builds them.
inline std::shared_ptr<const vornet::ui::Regional> regional(std::string_view tag) {
  auto r = vornet::ui::Regional::create(tag);
  EXPECT_TRUE(r) << r.error();
  return r ? std::make_shared<const vornet::ui::Regional>(std::move(*r)) : nullptr;
}

inline std::shared_ptr<const vornet::ui::Numbers> numbers(std::string_view tag) {
  return vornet::ui::numbers_of(regional(tag));
}

// The viewer's localisation context in English with British regional formats,
// built once for all tests.
inline const vornet::localization::Context& english() {
  static const auto context = [] {
    auto c = vornet::localization::Context::create({.language = "en", .format = "en-GB"}, {});
    if (!c) ADD_FAILURE() << c.error();
    return std::move(*c);
  }();
  return context;
}

inline void setup(gui::Context& ctx, bool localized = true) {
  vornet::ui::style::install(ctx, gui::Theme::Light);
  vornet::ui::style::install(ctx, gui::Theme::Dark);
  if (localized) english().install(ctx);
}

struct Frame {
  std::function<void(gui::Ui&)> body;
  vornet::ui::AppearanceSettings settings{100, vornet::ui::ThemePreference::Light};
  bool localized = true;
  bool ready = false;
  void operator()(gui::Context& ctx) {
    if (!ready) {
      setup(ctx, localized);
      ready = true;
    }
    vornet::ui::focus::keyboard_mode(ctx);
    vornet::ui::theme::apply(ctx, settings, false);
    gui::central_panel(ctx, vornet::ui::Palette::of(ctx).window, gui::Margin::same(16), [&](gui::Ui& ui) { body(ui); });
  }
};

struct Rig {
  Frame frame;
  gui::Harness h;
  explicit Rig(std::function<void(gui::Ui&)> body, gui::Vec2 size = {800, 600})
      : frame{std::move(body)}, h(std::ref(frame), size) {
    h.run();
  }
  void run() {
    auto r = h.run();
    if (!r) ADD_FAILURE() << r.error();
  }
};

}  // namespace kit
