#pragma once
// A viewer-like frame for driving the controls headless: themed styles,
// English messages and regional formats, the input mode decided first.
#include <gui/harness.hpp>
#include <gui/widgets.hpp>
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/style.hpp>

#include <functional>

#include <gtest/gtest.h>

namespace kit {

inline void setup(gui::Context& ctx, bool localized = true) {
  vornet::ui::style::install(ctx, gui::Theme::Light);
  vornet::ui::style::install(ctx, gui::Theme::Dark);
  if (localized) vornet::ui::install(ctx, {vornet::ui::Catalog::english(), vornet::ui::regional("en-GB")});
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
