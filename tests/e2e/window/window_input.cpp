// Drives the real window through SDL's own event queue with a PDF shown:
// once the sheet has settled, counts the frames presented while the tiles
// around the view are made ahead (a batch of them wakes the window once, not
// once a tile, and nothing polls while it runs) until the window has rested
// 3 s, then the frames presented over 5 s more with no input (none expected:
// background work that changes nothing on screen asks for none, and the
// machine's free memory, which the memory probe reads from a stand-in /proc
// here, falls all through those 5 s without the figures being shown), then turns
// the wheel away from the user over the sheet (zoom in), towards (zoom out),
// presses "+" and F, and reports the pointer's shape over the sheet. Prints
// one JSON line.
// Usage: window-input FILE.pdf
// Exit 0 every check held, 1 a check failed, 77 no display or no OpenGL 4.5.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-sheets/tiles.hpp"

using namespace vornet;

namespace {

using namespace window_events;

enum class Step : std::uint8_t { Opening, Settling, Quiet, WheelIn, WheelOut, Plus, Fit, Done };

// A stand-in /proc for the memory probe: 16 GiB, `available` free, no stalls.
constexpr std::uint64_t kTotal = 16ull << 30;
void write_memory(const std::filesystem::path& root, std::uint64_t available) {
  std::filesystem::create_directories(root / "proc/pressure");
  const auto put = [&](const std::filesystem::path& file, const std::string& text) {
    const auto part = file.string() + ".part";
    std::ofstream(part, std::ios::binary) << text;
    std::filesystem::rename(part, file);  // the probe never reads half a file
  };
  put(root / "proc/meminfo", "MemTotal: " + std::to_string(kTotal >> 10) + " kB\nMemAvailable: " +
                                 std::to_string(available >> 10) + " kB\n");
  put(root / "proc/pressure/memory",
      "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-input FILE.pdf\n");
    return 2;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0;
  std::uint64_t presented_at_rest = 0;
  std::size_t wakes_at_rest = 0;
  float zoom = 0;
  std::vector<std::thread> timers;
  int timer_number = 0;
  int quiet_restarts = 0;
  bool counting = false;
  std::chrono::steady_clock::time_point settled_at;
  // Resident tiles when the view's tiles had settled.
  std::size_t resident_at_settle = 0;
  auto timer_cause = [&] { return "input drive timer " + std::to_string(timer_number); };
  auto fail = [&](engine::World& w, std::string why) {
    report["failure"] = std::move(why);
    step = Step::Done;
    w.res<engine::Redraw>().exit();
  };
  std::function<void(std::chrono::seconds, bool)> start_timer;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path memory_root = std::filesystem::path(tmp ? tmp : "/tmp") / "window-input-memory";
  std::uint64_t available = kTotal / 2;
  write_memory(memory_root, available);
  // Free memory falls 96 MiB every 250 ms while the rest is counted.
  std::atomic<bool> falling{false}, stop_falling{false};
  std::thread faller([&] {
    while (!stop_falling) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (falling) write_memory(memory_root, available -= 96ull << 20);
    }
  });
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    host::host_view(app.world()).desktop.tools.memory.root = memory_root;
    engine::Waker waker = app.waker();
    engine::App* running = &app;
    start_timer = [&, waker](std::chrono::seconds after, bool count) {
      counting = count;
      ++timer_number;
      timers.emplace_back([waker, after, cause = timer_cause()] {
        std::this_thread::sleep_for(after);
        waker.wake(cause);
      });
    };
    app.add_system(engine::Schedule::Last, "window_input::drive", [&, waker, running](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || step == Step::Done) return;
      ++frames;
      auto& redraw = w.res<engine::Redraw>();
      const auto& state = h.app->state();
      // The sheet's width on screen: the zoom as the user sees it.
      const auto placed = host::sheet_placed_px(h);
      const float now_zoom = placed ? placed->width() : 0.0f;
      const bool shown = !state.home && state.reader.idle() && host::sheet_showing(h) && placed;
      switch (step) {
        case Step::Opening:
          redraw.request(std::chrono::milliseconds(30), "input drive");
          if (shown) {
            step = Step::Settling;
            frames = 0;
          } else if (frames > 6000) {
            fail(w, "the sheet never showed");
          }
          break;
        case Step::Settling:
          // Settled: the tiles the view shows are drawn; the tiles around
          // it are still to be made ahead.
          if (host::sheet_settled(h) && frames > 20) {
            step = Step::Quiet;
            settled_at = std::chrono::steady_clock::now();
            resident_at_settle = host::sheet_tiles(h)->resident.size();
            start_timer(std::chrono::seconds(3), false);
          } else if (frames > 3000) {
            fail(w, "the sheet never settled");
          } else {
            redraw.request(std::chrono::milliseconds(100), "input drive");
          }
          break;
        case Step::Quiet: {
          // First 3 s without a frame (a thumbnail arriving may still show);
          // then 5 s in which any presented frame counts.
          const auto& log = running->wake_log();
          const bool timer_woke = !log.empty() && log.back() == timer_cause();
          const bool old_timer = !log.empty() && !timer_woke && log.back().starts_with("input drive timer");
          if (!counting) {
            if (old_timer) break;
            if (!timer_woke) {
              ++quiet_restarts;
              if (!log.empty()) {
                auto& n = report["quiet_restart_causes"][log.back()];
                n = n.is_null() ? 1 : n.get<int>() + 1;
              }
              if (quiet_restarts > 2000) fail(w, "the window never rested for 3 s");
              else start_timer(std::chrono::seconds(3), false);
            } else {
              report["rested_after_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - settled_at).count();
              // The tiles made ahead while it came to rest, and the frames
              // that something other than this drive's timers woke.
              report["tiles_made_ahead"] = std::max(host::sheet_tiles(h)->resident.size(), resident_at_settle) - resident_at_settle;
              report["frames_making_ahead"] = quiet_restarts;
              // This frame is presented after the count is read: it is the start.
              presented_at_rest = w.res<engine::Presenter>().presented() + 1;
              wakes_at_rest = log.size();
              falling = true;
              start_timer(std::chrono::seconds(5), true);
            }
            break;
          }
          if (!timer_woke) break;  // counted below when the 5 s are over
          report["frames_at_rest"] = w.res<engine::Presenter>().presented() - presented_at_rest;
          report["wakes_at_rest"] = std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(wakes_at_rest), log.end() - 1);
          falling = false;
          // The free memory the probe read last, in MiB: below the 8192 at the start.
          if (h.desktop.memory)
            if (const auto& seen = h.desktop.memory->read().observation.host) report["free_mib_read_at_rest"] = seen->available >> 20;
          const int x = placed ? static_cast<int>(placed->center().x) : 640;
          const int y = placed ? static_cast<int>(placed->center().y) : 400;
          push_pointer(x, y);
          zoom = now_zoom;
          push_wheel(1);
          step = Step::WheelIn;
          frames = 0;
          redraw.request(std::chrono::milliseconds(30), "input drive");
          break;
        }
        case Step::WheelIn:
          redraw.request(std::chrono::milliseconds(30), "input drive");
          if (frames == 10) {
            report["pointer_over_sheet"] = static_cast<int>(engine::window_control(w)->pointer_shape());
            report["wheel_away_zoom"] = {zoom, now_zoom};
            zoom = now_zoom;
            push_wheel(-1);
            step = Step::WheelOut;
            frames = 0;
          }
          break;
        case Step::WheelOut:
          redraw.request(std::chrono::milliseconds(30), "input drive");
          if (frames == 10) {
            report["wheel_towards_zoom"] = {zoom, now_zoom};
            zoom = now_zoom;
            // A click on the sheet gives the canvas the keyboard.
            if (placed) push_click(static_cast<int>(placed->center().x), static_cast<int>(placed->center().y));
            push_key(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, "+");
            step = Step::Plus;
            frames = 0;
          }
          break;
        case Step::Plus:
          redraw.request(std::chrono::milliseconds(30), "input drive");
          if (frames == 10) {
            report["plus_zoom"] = {zoom, now_zoom};
            push_key(SDLK_f, SDL_SCANCODE_F, "f");
            step = Step::Fit;
            frames = 0;
          }
          break;
        case Step::Fit:
          redraw.request(std::chrono::milliseconds(30), "input drive");
          if (frames == 10) {
            report["fitted_by_f"] = state.sheet_view.fitted;
            step = Step::Done;
            redraw.exit();
          }
          break;
        case Step::Done: break;
      }
    });
  };
  auto failed = run_window(options, hooks);
  for (auto& t : timers) t.join();
  stop_falling = true;
  faller.join();
  if (failed) return *failed;
  std::printf("%s\n", report.dump().c_str());
  if (report.contains("failure")) return 1;
  bool ok = report.value("frames_at_rest", 1) == 0;
  // The probe read the falling memory (at least one sample in the 5 s).
  ok = ok && report.value("free_mib_read_at_rest", std::uint64_t{kTotal >> 21}) < (kTotal >> 21);
  // A batch of up to 32 tiles made ahead costs a frame or so, never one a
  // tile; beyond those, a thumbnail and the memory probe (which wakes the
  // window at most every 2 s while the tiles want memory) add a few.
  const auto ahead = report.value("tiles_made_ahead", std::size_t{0});
  const auto seconds = report.value("rested_after_s", 0.0);
  ok = ok && double(quiet_restarts) <= double(ahead) / 8 + seconds / 2 + 20;
  const auto in = report["wheel_away_zoom"], out = report["wheel_towards_zoom"], plus = report["plus_zoom"];
  ok = ok && in[1].get<float>() > in[0].get<float>() && out[1].get<float>() < out[0].get<float>() &&
       plus[1].get<float>() > plus[0].get<float>() && report.value("fitted_by_f", false);
  return ok ? 0 : 1;
}
