// The model rig's frames and settling, compiled once for every program that
// drives it: recording the commands visits every command type.
#include "model/model_rig.hpp"

#include <chrono>
#include <thread>
#include <type_traits>
#include <variant>

namespace model_test {
namespace {

// A copy of the command for the record; empty for a command that cannot be copied.
std::any copy_of(const Command& command) {
  return std::visit(
      [](const auto& one) -> std::any {
        // std::any takes only copyable types, so the test has to be made at compile time for each
        // alternative. A command that cannot be copied still leaves an empty entry: it counts in
        // the size of the record, but sent() passes over it.
        if constexpr (std::is_copy_constructible_v<std::decay_t<decltype(one)>>) return one;
        else return {};
      },
      command.alternatives());
}

}  // namespace

const vornet::localization::Context& english() {
  static const auto context = [] {
    auto c = vornet::localization::Context::create({}, {});
    if (!c) ADD_FAILURE() << c.error();
    return std::move(*c);
  }();
  return context;
}

// The desk needs a gui::Context, which exists only inside a frame. So the application waits in
// pending, with its model already opened, until settle() runs the first frame and frame() moves it
// into the desk.
Rig::Rig(std::function<void(app_test::ModelExtras&)> setup, bool published, gui::Vec2 size, bool help_card,
         vornet::app::reader::ReadOptions options)
    : h([this](gui::Context& ctx) { frame(ctx); }, size) {
  if (setup) setup(*extras);
  vornet::app::reader::Reader reader(app_test::room_source(extras));
  reader.set_read_options(options);
  pending.emplace(vornet::app::application::State{std::move(reader)});
  app_test::show_model(*pending, app_test::opener(app_test::model_book(published), faults));
  services.window = vornet::ui::WindowState{};
  settle();
  if (!help_card) close_help();
}

Rig::Rig(Opening opening, gui::Vec2 size) : h([this](gui::Context& ctx) { frame(ctx); }, size) {
  vornet::app::reader::Reader reader(std::move(opening.models));
  reader.set_read_options(vornet::app::reader::ReadOptions{0, 8192, 2});
  pending.emplace(vornet::app::application::State{std::move(reader)});
  opening.open(*pending);
  // Reported here, before the first frame, so that an opening that failed shows the reader's
  // status and not some later missing node.
  if (!pending->state().model_view) ADD_FAILURE() << pending->state().reader.status().text();
  services.window = vornet::ui::WindowState{};
  settle();
  close_help();
}

Rig::~Rig() = default;

// Also empties the record, so a test does not find the closing command among its own. With no card
// open, nothing is sent or cleared.
void Rig::close_help() {
  if (desk && app().state().model.help.open) {
    app().dispatch(cmd::ModelHelp{4});
    settle();
    commands.clear();
  }
}

void Rig::frame(gui::Context& ctx) {
  if (!desk) {
    if (!pending) return;
    auto d = Desk::with_locales(ctx, 8192, std::move(*pending), {.languages = {"en"}});
    // The optional still holds a moved-from application. Emptying it makes later frames return
    // early if the desk could not be made, so the failure is reported once.
    pending.reset();
    if (!d) {
      ADD_FAILURE() << d.error();
      return;
    }
    desk.emplace(std::move(*d));
    desk->widgets().observer = [this](const Command& c) { commands.push_back(copy_of(c)); };
  }
  // The study is moved to the rig's clock before the interface is drawn, so the frame shows the
  // current state.
  desk->application().tick_sunlight(now, false);
  services.model.local_now = now;
  if (fake_renderer) {
    services.model.texture = 7;
    services.model.size_px = {1, 1};
    services.model.scene = desk->application().state().reader.shown_model();
  }
  desk->ui(ctx, services);
}

void Rig::settle() {
  auto r = h.run();
  if (!r) ADD_FAILURE() << r.error();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The thumbnail worker can finish after the frames have come to rest, so frames are run again
  // until its pictures are taken in. A failed run or 60 seconds end the wait.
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

gui::Rect Rig::view() { return desk->widgets().model.viewport_rect.value_or(gui::Rect{}); }

// The click gives the view the keyboard focus; whatever it sent is dropped, so that tests count
// only their own input.
void Rig::focus_view() {
  h.click_at(view().center());
  settle();
  commands.clear();
}

}  // namespace model_test
