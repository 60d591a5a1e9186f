#pragma once
// What the window programs that drive the real host step by step share: the
// access tree read as a user reads the screen, a click at a point of the
// interface, and the drive system's start of every frame.
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gui/access.hpp>

#include "host/host_view.hpp"
#include "json_value.hpp"
#include "sdl_events.hpp"
#include "vornet-engine/app.hpp"

namespace window_drive {

// A label without the isolation marks the interface puts around names it
// shows inside its own texts, so it compares with the text on screen.
inline std::string plain(std::string text) {
  for (std::string_view mark : {"\u2068", "\u2069"})
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, mark.size());
  return text;
}

// One request to the viewer through the command line, as an agent's shell
// runs it: `kestrin-cli --socket SOCKET run ARGS`, its output and errors in
// `reply`; the command line's exit status (-1 when it could not be run, 128
// when it did not exit).
inline int agent_run(const std::string& cli, const std::filesystem::path& socket, const std::string& args,
                     std::string& reply) {
  const std::string command = "'" + cli + "' --socket '" + socket.string() + "' run " + args + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) reply.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The first node whose label reads `label`.
inline const gui::AccessNode* node(const gui::AccessTree& tree, std::string_view label) {
  for (const auto& n : tree.nodes)
    if (plain(n.info.label) == label) return &n;
  return nullptr;
}

// The node that has the keyboard, if any.
inline const gui::AccessNode* focused(const gui::AccessTree& tree) {
  for (const auto& n : tree.nodes)
    if (n.focused) return &n;
  return nullptr;
}

// A primary click at a point of the interface (points): the pointer moves
// there, then the button goes down and up.
inline void click(gui::Vec2 at, float ppp) {
  const int x = static_cast<int>(at.x * ppp), y = static_cast<int>(at.y * ppp);
  window_events::push_pointer(x, y);
  window_events::push_click(x, y);
}

// Pixels in `region` (physical pixels) where two captures of the same size
// differ by more than `tolerance` in any colour channel (0 for other sizes).
inline std::uint64_t changed_pixels(const vornet::engine::Screenshot& a, const vornet::engine::Screenshot& b,
                                    const gui::Rect& region, int tolerance) {
  if (a.width != b.width || a.height != b.height) return 0;
  const auto x0 = std::clamp<long>(std::lround(region.min.x), 0, long(a.width));
  const auto x1 = std::clamp<long>(std::lround(region.max.x), 0, long(a.width));
  const auto y0 = std::clamp<long>(std::lround(region.min.y), 0, long(a.height));
  const auto y1 = std::clamp<long>(std::lround(region.max.y), 0, long(a.height));
  std::uint64_t n = 0;
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x) {
      const auto i = (std::size_t(y) * a.width + std::size_t(x)) * 4;
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > tolerance) {
          ++n;
          break;
        }
    }
  return n;
}

// Ends a drive that went wrong: `why` becomes the report's "failure".
using Fail = std::function<void(std::string)>;

// Clicks the menu entries `entries` in turn, the next each 6 frames so the
// menu it opens has come up; `entry` counts those clicked. True in the frame
// the last is clicked; an entry missing for 300 frames fails the drive.
inline bool click_entries(const gui::AccessTree& tree, std::span<const char* const> entries, std::size_t& entry,
                          int frames, float ppp, const Fail& fail) {
  if (frames % 6 != 5) return false;
  if (const auto* item = node(tree, entries[entry])) {
    click(item->bounds.center(), ppp);
    return ++entry == entries.size();
  }
  if (frames > 300) fail(std::string("no menu entry ") + entries[entry]);
  return false;
}

// A drive's state across frames, owned by the program's main.
template <class Step>
struct Drive {
  const char* name;    // the drive system's name
  const char* cause;   // what its frame requests say
  std::chrono::steady_clock::time_point start;  // the 240 s the drive may take count from here
  drive_json::Json& report;
  bool& failed;
  Step& step;
  // Whether the drive asks for a frame every 30 ms all along; else only until
  // the host is up, and from there its steps ask for their own.
  bool steady_frames = true;
};

// Wakes of the window after a delay, each with a cause of its own ("NAME
// timer N"), on threads joined when the drive's run is over: a frame tells
// whether this drive's latest timer woke it from the loop's wake log. A timer
// that a later one has replaced does not wake the window: under load it may
// fire after its successor, into the quiet the successor began.
class Timers {
 public:
  explicit Timers(std::string name) : name_(std::move(name)) {}
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;
  ~Timers() { join(); }
  // Starts the next timer; the ones before it no longer count as latest.
  void start(const vornet::engine::Waker& waker, std::chrono::milliseconds after) {
    run(waker, [after, ending = ending_] {
      std::unique_lock lock(ending->mutex);
      ending->changed.wait_for(lock, after, [&] { return ending->ended; });
    });
  }
  // Starts the next timer, which wakes the window once `work` (on the
  // timer's thread) has returned.
  template <class Work>
  void run(const vornet::engine::Waker& waker, Work work) {
    latest_->store(++number_);
    threads_.emplace_back([waker, cause = cause(), work = std::move(work), latest = latest_, mine = number_]() mutable {
      work();
      if (latest->load() == mine) waker.wake(cause);
    });
  }
  // The latest timer's cause.
  [[nodiscard]] std::string cause() const { return name_ + " timer " + std::to_string(number_); }
  // Whether the frame was woken by the latest timer, or by an earlier one.
  [[nodiscard]] bool woke(const std::vector<std::string>& log) const { return !log.empty() && log.back() == cause(); }
  [[nodiscard]] bool earlier_woke(const std::vector<std::string>& log) const {
    return !log.empty() && !woke(log) && log.back().starts_with(name_ + " timer ");
  }
  // Ends the timers still waiting (the window they would wake is gone) and
  // waits for every timer's thread.
  void join() {
    {
      std::lock_guard lock(ending_->mutex);
      ending_->ended = true;
    }
    ending_->changed.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::string name_;
  int number_ = 0;
  std::shared_ptr<std::atomic<int>> latest_ = std::make_shared<std::atomic<int>>(0);
  struct Ending {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };
  std::shared_ptr<Ending> ending_ = std::make_shared<Ending>();
  std::vector<std::thread> threads_;
};

// Adds the drive to the frame's last schedule. Each frame until its step is
// Done: past 240 s the drive fails ("timed out at step N"); and once the
// host has its viewer, sheets, interface and desk, `steps(world, host,
// redraw, fail)` runs. `fail` records why in the report, marks the drive
// failed and ends it and the window.
template <class Step, class Steps>
void add_drive(vornet::engine::App& app, Drive<Step>& d, Steps steps) {
  app.add_system(vornet::engine::Schedule::Last, d.name, [&d, steps](vornet::engine::World& w) {
    auto h = vornet::host::host_view(w);
    auto& redraw = w.res<vornet::engine::Redraw>();
    const Fail fail = [&](std::string why) {
      d.report["failure"] = std::move(why);
      d.failed = true;
      d.step = Step::Done;
      redraw.exit();
    };
    if (d.step == Step::Done) return;
    if (std::chrono::steady_clock::now() - d.start > std::chrono::seconds(240))
      return fail("timed out at step " + std::to_string(int(d.step)));
    const bool up = h.viewer && h.sheets && h.context && h.desk;
    if (d.steady_frames || !up) redraw.request(std::chrono::milliseconds(30), d.cause);
    if (!up) return;
    steps(w, h, redraw, fail);
  });
}

}  // namespace window_drive
