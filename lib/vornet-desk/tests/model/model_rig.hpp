#pragma once
// The whole desk on the headless harness with a small room shown in the 3D
// view, the renderer faked by the services record (a texture id and the
// shown scene), and every dispatched command kept.
#include <vornet-desk/shell/desk.hpp>

#include <gui/harness.hpp>

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kit/app/model_fixture.hpp"
#include "vornet-l10n/context.hpp"

namespace model_test {

using vornet::ui::Desk;
using vornet::ui::Services;
using Command = vornet::app::application::Command;
namespace cmd = vornet::app::application::command;

// The interface texts in the default language, made once for the program.
const vornet::localization::Context& english();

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
               gui::Vec2 size = {1280, 800}, bool help_card = false, vornet::app::reader::ReadOptions options = {});

  // Another model reader and the steps that open the content with it (a real
  // SketchUp file, the kit's linked book); the model must end up shown.
  struct Opening {
    vornet::app::reader::ModelSource models;
    std::function<void(vornet::app::application::Application&)> open;
  };
  explicit Rig(Opening opening, gui::Vec2 size = {1280, 800});
  ~Rig();

  vornet::app::application::Application& app() { return desk->application(); }

  // One frame of the host: the desk is made on the first, every dispatched
  // command is kept, the renderer's part is faked unless `fake_renderer` is off.
  void frame(gui::Context& ctx);

  // Runs frames until the interface rests. The browser's thumbnails are made
  // by a worker that the frames start and collect; a desk rests only once that
  // worker has finished and its pictures were taken in, however long a loaded
  // machine keeps it, so settling waits for it (the frames' own repaint delay
  // is not a clock this waits on).
  void settle();

  template <class T> std::vector<T> sent() const {
    std::vector<T> out;
    for (const auto& c : commands)
      if (const auto* t = std::any_cast<T>(&c)) out.push_back(*t);
    return out;
  }
  template <class T> int count() const { return int(sent<T>().size()); }

  gui::Rect view();
  void focus_view();

 private:
  // Closes the help card a model opens by itself.
  void close_help();
};

}  // namespace model_test
