// Opens the test kit's building with a published place on its model, the
// sun's shadows on (high quality), in the real window driven through SDL's
// own queue. Once the view has settled and rested 3 s: over 5 s more with no
// input the window presents no frame, and its process uses less than 1 % of
// a core over the last 4.5 s of them; then the pointer moves over the content browser, twenty times a
// second for 2 s: the window repaints its interface for the moves (the rows
// light up under the pointer), while the model's picture, with its shadow
// maps, is never drawn again. Prints one JSON line.
// Usage: window-model-rest BOOK.bimx
// Exit 0 every check held, 1 a check failed, 77 no display or no OpenGL 4.5.
#include <SDL.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gui/context.hpp>

#include "drive.hpp"
#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"
#include "vornet-render/host.hpp"

using namespace vornet;

namespace {

enum class Step : std::uint8_t { Opening, Quiet, Resting, Hovering, Done };

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  auto launch = file_launch(argc, argv, "window-model-rest BOOK.bimx");
  if (!launch) return launch.error();
  cli::LaunchOptions options = *launch;
  options.occurrence = cli::Occurrence{cli::OccurrenceKind::Model, 1};
  // The sun's shadows at the high level, the rest of the automatic quality
  // as a software device gets it; the navigation help stays shut.
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
    std::filesystem::create_directories(std::filesystem::path(config) / "vornet");
    std::ofstream(std::filesystem::path(config) / "vornet" / "settings.json")
        << R"({"store":"settings","schema_version":1,"data":{"navigation_help":{"automatic":false},)"
        << R"("quality":"manual","shadows":"high","render_scale":"automatic","edge_smoothing":"off",)"
        << R"("texture_resolution":"quarter","glass_reflections":false,"enhanced_shading":false}})";
  }
  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0, settled = 0, quiet_restarts = 0;
  std::uint64_t presented_from = 0, model_frames_from = 0;
  std::size_t wakes_from = 0;
  std::atomic<double> rest_share{1.0};
  window_drive::Timers timers("model rest");
  std::atomic<bool> hovering{false};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    engine::Waker waker = app.waker();
    engine::App* running = &app;
    app.add_system(engine::Schedule::Last, "window_model_rest::drive", [&, waker, running](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.desk || !h.context || step == Step::Done) return;
      ++frames;
      auto& redraw = w.res<engine::Redraw>();
      const auto& state = h.app->state();
      const auto figures = render::figures(w);
      const auto presented = w.res<engine::Presenter>().presented();
      const auto& log = running->wake_log();
      const bool timer_woke = timers.woke(log);
      auto fail = [&](std::string why) {
        report["failure"] = std::move(why);
        step = Step::Done;
        redraw.exit();
      };
      switch (step) {
        case Step::Opening: {
          redraw.request(std::chrono::milliseconds(30), "model rest drive");
          const bool shown = state.model_view && state.reader.idle() && host::model_detail_settled(h) &&
                             host::model_viewport_rect(h) && figures.shadow_maps > 0;
          settled = shown ? settled + 1 : 0;
          if (settled >= 10) {
            report["shadow_maps"] = figures.shadow_maps;
            report["shadow_size"] = figures.shadow_size;
            step = Step::Quiet;
            timers.start(waker, std::chrono::seconds(3));
          } else if (frames > 6000) {
            fail("the model never settled with its shadows");
          }
          break;
        }
        case Step::Quiet:
          // 3 s without a frame woken by anything but this drive's timer.
          if (!timer_woke) {
            if (++quiet_restarts > 2000) fail("the window never rested for 3 s");
            else if (!timers.earlier_woke(log)) timers.start(waker, std::chrono::seconds(3));
            break;
          }
          // This frame is presented after the count is read: it is the start.
          presented_from = presented + 1;
          model_frames_from = figures.model_frames;
          wakes_from = log.size();
          step = Step::Resting;
          // The processor time is read from the timer's own thread, from
          // half a second on, when this frame's painting is long over.
          timers.run(waker, [&rest_share] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double cpu = process_cpu_seconds();
            const auto from = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(4500));
            rest_share = (process_cpu_seconds() - cpu) / std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
          });
          break;
        case Step::Resting: {
          if (!timer_woke) break;  // counted below when the 5 s are over
          report["frames_at_rest"] = presented - presented_from;
          report["core_share_at_rest"] = rest_share.load();
          report["wakes_at_rest"] =
              std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(wakes_from), log.end() - 1);
          // The pointer over the middle of the content browser, moving up
          // and down its rows.
          const float ppp = h.context->pixels_per_point();
          const auto view = *host::model_viewport_rect(h);
          const int x = static_cast<int>(view.min.x * ppp / 2);
          const int top = static_cast<int>((view.min.y + 60) * ppp), bottom = static_cast<int>((view.min.y + 200) * ppp);
          presented_from = presented + 1;
          model_frames_from = figures.model_frames;
          hovering = true;
          // The moves come from the timer's thread; it wakes the window
          // half a second after the last.
          timers.run(waker, [&hovering, x, top, bottom] {
            for (int i = 0; i < 40 && hovering; ++i) {
              window_events::push_pointer(x, i % 2 == 0 ? top : bottom);
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
          });
          step = Step::Hovering;
          break;
        }
        case Step::Hovering:
          if (!timer_woke) break;
          hovering = false;
          report["frames_while_hovering"] = presented - presented_from;
          report["model_frames_while_hovering"] = figures.model_frames - model_frames_from;
          step = Step::Done;
          redraw.exit();
          break;
        case Step::Done: break;
      }
    });
  };
  auto failed = run_window(options, hooks);
  hovering = false;
  timers.join();
  if (failed) return *failed;
  std::printf("%s\n", report.dump().c_str());
  if (report.contains("failure")) return 1;
  bool ok = report.value("frames_at_rest", 1) == 0;
  ok = ok && report.value("core_share_at_rest", 1.0) < 0.01;
  // The interface follows the pointer; the model's picture stands.
  ok = ok && report.value("frames_while_hovering", 0) >= 5;
  ok = ok && report.value("model_frames_while_hovering", 1) == 0;
  return ok ? 0 : 1;
}
