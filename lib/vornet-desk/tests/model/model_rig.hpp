#pragma once
// The whole desk on the headless harness with a small room shown in the 3D
// view, the renderer faked by the services record (a texture id and the
// shown scene), and every dispatched command kept.
#include <vornet-desk/shell/desk.hpp>

#include <gui/harness.hpp>

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "kit/app/model_fixture.hpp"
#include "vornet-l10n/context.hpp"

namespace model_test {

using vornet::ui::Desk;
using vornet::ui::Services;
using Command = vornet::app::application::Command;
namespace cmd = vornet::app::application::command;

// The interface texts in the default language, made once for the program.
inline const vornet::localization::Context& english() {
  static const auto context = [] {
    auto c = vornet::localization::Context::create({}, {});
    if (!c) ADD_FAILURE() << c.error();
    return std::move(*c);
  }();
  return context;
}

struct Rig {
  std::shared_ptr<app_test::ModelExtras> extras = std::make_shared<app_test::ModelExtras>();
  // Set `changed` to make the book's later reads fail as a replaced file's.
  std::shared_ptr<app_test::Source::Faults> faults = std::make_shared<app_test::Source::Faults>();
  std::optional<vornet::app::application::Application> pending;
  std::optional<Desk> desk;
  Services services;
  std::vector<std::any> commands;  // copies of the copyable commands, in order
  bool fake_renderer = true;
  gui::Harness h;

  // The clock the host's sunlight tick reads.
  vornet::sun::DateTime now{{2024, 6, 21}, 12, 0, 0};

  // With `published` the book carries the project's site (north, location)
  // and a drawing placed on its sheet. The help card a model opens by itself
  // covers the middle of the view; it is closed unless `help_card` keeps it.
  // The read options tell which overlay formats the GPU takes (none: a drawing
  // cannot be placed).
  explicit Rig(std::function<void(app_test::ModelExtras&)> setup = {}, bool published = false,
               gui::Vec2 size = {1280, 800}, bool help_card = false, vornet::app::reader::ReadOptions options = {})
      : h([this](gui::Context& ctx) { frame(ctx); }, size) {
    if (setup) setup(*extras);
    vornet::app::reader::Reader reader(app_test::room_source(extras));
    reader.set_read_options(options);
    pending.emplace(vornet::app::application::State{std::move(reader)});
    app_test::show_model(*pending, app_test::opener(app_test::model_book(published), faults));
    services.window = vornet::ui::WindowState{};
    settle();
    if (!help_card && desk && app().state().model.help.open) {
      app().dispatch(cmd::ModelHelp{4});
      settle();
      commands.clear();
    }
  }

  // Another model reader and the steps that open the content with it (a real
  // SketchUp file, the kit's linked book); the model must end up shown.
  struct Opening {
    vornet::app::reader::ModelSource models;
    std::function<void(vornet::app::application::Application&)> open;
  };
  explicit Rig(Opening opening, gui::Vec2 size = {1280, 800}) : h([this](gui::Context& ctx) { frame(ctx); }, size) {
    vornet::app::reader::Reader reader(std::move(opening.models));
    reader.set_read_options(vornet::app::reader::ReadOptions{0, 8192, 2});
    pending.emplace(vornet::app::application::State{std::move(reader)});
    opening.open(*pending);
    if (!pending->state().model_view) ADD_FAILURE() << pending->state().reader.status().text();
    services.window = vornet::ui::WindowState{};
    settle();
    if (desk && app().state().model.help.open) {
      app().dispatch(cmd::ModelHelp{4});
      settle();
      commands.clear();
    }
  }

  vornet::app::application::Application& app() { return desk->application(); }

  void frame(gui::Context& ctx) {
    if (!desk) {
      if (!pending) return;
      auto d = Desk::with_locales(ctx, 8192, std::move(*pending), {.languages = {"en"}});
      pending.reset();
      if (!d) {
        ADD_FAILURE() << d.error();
        return;
      }
      desk.emplace(std::move(*d));
      desk->widgets().observer = [this](const Command& c) {
        std::visit(
            [&](const auto& one) {
              if constexpr (std::is_copy_constructible_v<std::decay_t<decltype(one)>>) commands.emplace_back(one);
              else commands.emplace_back();
            },
            c);
      };
    }
    desk->application().tick_sunlight(now, false);
    services.model.local_now = now;
    if (fake_renderer) {
      services.model.texture = 7;
      services.model.size_px = {1, 1};
      services.model.scene = desk->application().state().reader.shown_model();
    }
    desk->ui(ctx, services);
  }

  // Runs frames until the interface rests. The browser's thumbnails are made
  // by a worker that the frames start and collect; a desk rests only once that
  // worker has finished and its pictures were taken in, however long a loaded
  // machine keeps it, so settling waits for it (the frames' own repaint delay
  // is not a clock this waits on).
  void settle() {
    auto r = h.run();
    if (!r) ADD_FAILURE() << r.error();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (r && desk && app().browser_thumbnails_pending()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "browser thumbnails still pending after 60 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      r = h.run();
      if (!r) ADD_FAILURE() << r.error();
    }
  }

  template <class T> std::vector<T> sent() const {
    std::vector<T> out;
    for (const auto& c : commands)
      if (const auto* t = std::any_cast<T>(&c)) out.push_back(*t);
    return out;
  }
  template <class T> int count() const { return int(sent<T>().size()); }

  gui::Rect view() { return desk->widgets().model.viewport_rect.value_or(gui::Rect{}); }
  void focus_view() {
    h.click_at(view().center());
    settle();
    commands.clear();
  }
};

}  // namespace model_test
