#pragma once
// A desk on the headless harness over a hand-filled services record, with
// every dispatched command recorded.
#include <vornet-desk/shell/desk.hpp>

#include <gui/harness.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace desk_test {

using vornet::ui::Desk;
using vornet::ui::Services;
using Command = vornet::app::application::Command;
using State = vornet::app::application::State;

struct Rig {
  std::optional<State> initial;
  std::optional<Desk> desk;
  Services services;
  // What was dispatched: the command's kind, and a history step's direction.
  std::vector<std::size_t> commands;
  std::vector<std::uint8_t> steps;
  gui::Harness h;

  explicit Rig(State state = {}, gui::Vec2 size = {1280, 800})
      : initial(std::move(state)), h([this](gui::Context& ctx) { frame(ctx); }, size) {
    services.window = vornet::ui::WindowState{};
    settle();
  }

  void frame(gui::Context& ctx) {
    if (!desk) {
      auto d = Desk::with_locales(ctx, 8192, vornet::app::application::Application(std::move(*initial)), {.languages = {"en"}});
      if (!d) {
        ADD_FAILURE() << d.error();
        return;
      }
      desk.emplace(std::move(*d));
      desk->widgets().observer = [this](const Command& c) {
        commands.push_back(c.index());
        if (auto* n = std::get_if<vornet::app::application::command::NavigateHistory>(&c.alternatives())) steps.push_back(n->direction);
      };
    }
    desk->ui(ctx, services);
  }

  // Frames until the screen is steady; a screen that keeps repainting fails the test.
  void settle() {
    auto r = h.run();
    if (!r) ADD_FAILURE() << r.error();
  }

  vornet::ui::ShellDialog dialog() const { return desk->shell().dialog; }

  template <class T> int count() const {
    int n = 0;
    const std::size_t kind = Command(T{}).index();
    for (auto c : commands) n += c == kind ? 1 : 0;
    return n;
  }
  const gui::AccessNode* focused() const {
    for (const auto& n : h.output().access.nodes)
      if (n.focused) return &n;
    return nullptr;
  }
};

}  // namespace desk_test
