// Text typed with dead keys arrives composed through the window's own start:
// the environment the viewer gives its window (where the input method keeps
// its compiled compose table, no desktop bus where none is known), the
// window system started on that, a window opened on its road (EGL or GLX),
// and an accent key then a letter pressed on the display (the display's
// layout set to one with dead keys, the keys sent by xdotool through the X
// test extension to the focused window). Prints what arrived. Exit 0 when
// the composed letters came, 1 when not, 77 without xdotool or setxkbmap.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vornet-engine/app.hpp"
#include "vornet-engine/messages.hpp"
#include "window/early_start.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "compose-check";
constexpr const char* kExpected = "\xC3\xA9\xC3\xBC";  // é ü

// A program run and waited for; its exit status (127 when it could not run).
int run(const char* program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return 127;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status);
}

}  // namespace

int main() {
  if (run("xdotool", {"version"}) == 127) {
    std::puts("skipped: xdotool is not installed");
    return 77;
  }
  // The US layout with dead keys: the apostrophe key is the acute accent,
  // with Shift the diaeresis.
  if (const int set = run("setxkbmap", {"-layout", "us", "-variant", "intl"}); set != 0) {
    std::printf("skipped: setxkbmap could not set the layout (%d)\n", set);
    return 77;
  }
  (void)vornet::window_module::start_early({});
  vornet::engine::WindowDesc desc;
  desc.title = kTitle;
  desc.width = 400;
  desc.height = 300;
  desc.app_id = vornet::window_module::kWindowClass;
  auto made = vornet::engine::App::windowed(desc);
  if (!made) {
    std::printf("no window: %s\n", made.error().detail.c_str());
    return 1;
  }
  vornet::engine::App& app = *made;
  std::printf("window made through %s\n", app.world().res<vornet::engine::Window>().gl_interface);
  std::string typed;
  bool pressed = false;
  const auto start = Clock::now();
  app.add_system(vornet::engine::Schedule::Last, "compose::read",
                 [&, reader = vornet::engine::MessageReader<vornet::engine::Event>{}](vornet::engine::World& w) mutable {
                   for (const auto& e : reader.read(w.res<vornet::engine::Messages<vornet::engine::Event>>()))
                     if (const auto* text = std::get_if<vornet::engine::TextInput>(&e)) typed += text->text;
                   auto& redraw = w.res<vornet::engine::Redraw>();
                   if (!pressed) {
                     pressed = true;
                     // The window, once mapped, takes the keyboard; then the
                     // keys by their symbols (xdotool finds their keys).
                     const int status = run("xdotool", {"search", "--sync", "--name", kTitle, "windowfocus", "--sync",
                                                        "key", "--delay", "50", "dead_acute", "e", "dead_diaeresis", "u"});
                     if (status != 0) std::printf("xdotool ended with %d\n", status);
                   }
                   if (typed.size() >= std::string(kExpected).size() || Clock::now() - start > std::chrono::seconds(20))
                     redraw.exit();
                   else
                     redraw.request(std::chrono::milliseconds(20), "waiting for the keys");
                 });
  if (auto ran = app.run(); !ran) {
    std::printf("loop failed: %s\n", ran.error().detail.c_str());
    return 1;
  }
  std::printf("typed: %s\n", typed.c_str());
  return typed == kExpected ? 0 : 1;
}
