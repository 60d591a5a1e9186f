#pragma once
// The app: ordered schedules of systems over one world, run once per update on
// the main thread, then the render step; a reactive event loop that sleeps
// until input, a Waker call or the earliest redraw deadline (60 s at most).
//
// Update order: startup (first update only), first, pre_update, ui_pass,
// post_update, last, render. Within a schedule, before/after constraints are
// resolved once by `build`; ties keep registration order; a cycle is an error.
//
// Failures are values: a system may report one through `Failures`; an
// exception escaping a system is recorded as the first failure and ends the
// loop after that update.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vornet-engine/early_display.hpp"
#include "vornet-engine/events.hpp"
#include "vornet-engine/messages.hpp"
#include "vornet-engine/waker.hpp"
#include "vornet-engine/window_control.hpp"
#include "vornet-engine/world.hpp"

namespace vornet::engine {

enum class Schedule : std::uint8_t { Startup, First, PreUpdate, UiPass, PostUpdate, Last, Render };
inline constexpr std::size_t kScheduleCount = 7;

struct EngineError {
  std::string detail;
  friend bool operator==(const EngineError&, const EngineError&) = default;
};

using Clock = std::chrono::steady_clock;
using System = std::function<void(World&)>;
using Condition = std::function<bool(World&)>;

// What the systems ask of the loop. A resource of every app.
struct Redraw {
  // Draw the next update without waiting.
  void now(std::string cause) { request(Clock::duration::zero(), std::move(cause)); }
  // Draw again after `delay` at the latest.
  void request(Clock::duration delay, std::string cause);
  // Leave the loop after this update.
  void exit() { exit_requested = true; }

  std::optional<Clock::time_point> deadline;
  std::string deadline_cause;
  bool exit_requested = false;
  Clock::time_point now_time{};  // the app's clock at the start of the update
};

// Failures reported by systems, in order. The first one ends the loop.
struct Failures {
  std::vector<std::string> texts;
};

// The window, when the app has one: its size and the presentation hooks that
// the GPU layer uses (the engine makes the window's context and draws nothing).
struct Window {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  void* native = nullptr;              // the SDL window
  std::function<void()> swap;          // presents the window's back buffer
  const char* gl_interface = "GLX";    // how the GL context was made: "EGL" or "GLX"
  const char* gl_road = "GLX direct";  // who made it: "GLX direct" (on SDL's window), "GLX through SDL", "EGL through SDL"
  // When the graphics driver's load on a thread of its own ended (GLX
  // direct): the window's context waited for it when that is later than the
  // window system's start.
  std::optional<std::chrono::steady_clock::time_point> driver_loaded{};
  // When that load began (before the window module loaded, when the program
  // opened the connection early).
  std::optional<std::chrono::steady_clock::time_point> driver_load_begun{};
};

// The window to open. Sizes are logical points; the window layer converts
// them with the display's scale.
struct WindowDesc {
  std::string title = "Kestrin";
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  bool hidden = false;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  bool centred = false;
  bool maximized = false;
  bool fullscreen = false;    // borderless, on the current display
  std::string app_id;         // the window class the desktop groups windows by
};

// The window's control surface, when the app has one (see window_control.hpp).
using SharedWindow = std::shared_ptr<WindowControl>;
inline WindowControl* window_control(World& world) {
  auto* shared = world.get<SharedWindow>();
  return shared == nullptr ? nullptr : shared->get();
}

class App;

class SystemConfig {
 public:
  SystemConfig& after(std::string name);
  SystemConfig& before(std::string name);
  SystemConfig& run_if(Condition condition);

 private:
  friend class App;
  SystemConfig(App* app, std::size_t index) : app_(app), index_(index) {}
  App* app_;
  std::size_t index_;
};

class App {
 public:
  // No window and no graphics: tests inject events and a clock, and may
  // insert a ScriptedWindow as the SharedWindow resource.
  static App headless();
  // An SDL window with a robust GL 4.5 core context current on this thread.
  // The Window resource's swap presents through the Presenter resource.
  static std::expected<App, EngineError> windowed(const WindowDesc& desc);
  // Starts the window system ahead of `windowed` (which then finds it
  // running). Its start may run helper programs of its own through pipes
  // (a desktop bus launcher, where no bus is known), which it waits on to
  // end: a child process started from another thread meanwhile must hold no
  // descriptor it does not need, or it would hold such a pipe open and stall
  // the start.
  static std::expected<void, EngineError> start_window_system(const WindowDesc& desc);
  // The window's context is made on a connection the program opened before
  // this library loaded (`open_display_early`), whose driver loads meanwhile,
  // instead of one opened when the window system starts. Before that start.
  static void take_early_display(const EarlyDisplayLoad& opened);
  // Whether the graphics driver is still loading on its own thread after
  // the window system's start (`windowed` then waits for it); never waits.
  static bool graphics_driver_loading();

  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  World& world() { return *world_; }
  [[nodiscard]] Waker waker() const { return waker_; }
  [[nodiscard]] bool has_window() const;

  SystemConfig add_system(Schedule schedule, std::string name, System fn);
  // Resolves the order of every schedule; a cycle or an unknown name is an error.
  std::expected<void, EngineError> build();

  // Tests: replace the clock and feed input.
  void set_clock(std::function<Clock::time_point()> clock);
  void inject(Event event);

  // One update. Builds first when needed.
  std::expected<void, EngineError> step();
  // Steps until nothing asks for an immediate redraw; fails after `max`
  // updates naming the last cause that kept asking.
  std::expected<std::uint64_t, EngineError> run_until_idle(std::uint64_t max);
  // The event loop: waits reactively, steps, until exit or the first failure.
  std::expected<void, EngineError> run();

  // A wake that brings no input and no deadline first goes to `handler` with
  // its causes; when the handler has done all that the wake asked for
  // (answered a question about the last update, say) and returns true, the
  // loop goes back to waiting, for the same deadline, without an update.
  using QuietWake = std::function<bool(World&, std::span<const std::string> causes)>;
  void set_quiet_wake(QuietWake handler) { quiet_wake_ = std::move(handler); }

  // Causes of the wake-ups so far (input, wake, deadline), for tests.
  [[nodiscard]] const std::vector<std::string>& wake_log() const { return wake_log_; }

  // Registers a message type so that the app ages its messages each update.
  // The SDL side, defined inside the library.
  struct WindowState;

  template <typename T>
  Messages<T>& add_messages() {
    if (auto* m = world_->get<Messages<T>>()) return *m;
    auto& m = world_->insert(Messages<T>{});
    agers_.push_back([](World& w) { w.res<Messages<T>>().update(); });
    return m;
  }

 private:
  friend class SystemConfig;
  App();
  struct SystemEntry {
    Schedule schedule;
    std::string name;
    System fn;
    std::vector<std::string> after;
    std::vector<std::string> before;
    Condition condition;
  };

  // Waits for input, a wake or `until`; true when input came in.
  bool pump_events(std::optional<Clock::time_point> until);
  std::expected<void, EngineError> run_schedule(Schedule schedule);

  std::unique_ptr<World> world_;
  std::vector<SystemEntry> systems_;
  std::vector<std::vector<std::size_t>> order_;
  bool built_ = false;
  bool started_ = false;
  Waker waker_;
  std::function<Clock::time_point()> clock_;
  std::vector<std::function<void(World&)>> agers_;
  std::vector<std::string> wake_log_;
  QuietWake quiet_wake_;
  std::unique_ptr<WindowState> window_;
};

}  // namespace vornet::engine
