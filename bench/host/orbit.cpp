/*
 * Runs the viewer inside this process and drives it through hooks added to its schedules before
 * the loop starts. One system in the Last schedule moves the run from Opening through Dragging and
 * Profiling to Done, while the others only stamp times for the optional frame log. The drag's
 * figures are differences between readings taken at its first and last frame, and profiling starts
 * only after those are stored. The hooks capture locals of `orbit` by reference, so they are valid
 * only while `host::run` has not returned. Sums become means after that, and `print_orbit` formats
 * the result.
 */
#include "orbit.hpp"

#include <SDL.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/host.hpp"
#include "host/host_ui.hpp"
#include "viewer/viewer.hpp"
#include "sdl_events.hpp"
#include "vornet-render/host.hpp"

namespace host_bench {

using namespace vornet;
using Clock = std::chrono::steady_clock;

namespace {

// The clock sums all threads of the process, so a difference can exceed the wall time: 6 s of
// processor time over a 4 s drag is 1.5 cores.
double orbit_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Processor seconds of this process's threads so far: the main thread, the
// software rasterizer's ("llvmpipe-N") and the others; and the seconds the
// main thread and the rasterizer's threads were ready to run but had no core
// (the scheduler's own count, where the kernel keeps it).
struct ThreadTimes {
  // Totals since each thread began, so one reading says nothing about the drag; `orbit` subtracts
  // two.
  double main = 0, raster = 0, other = 0;
  double main_waiting = 0, raster_waiting = 0;
};

// The second field of a thread's schedstat: nanoseconds spent runnable on a
// run queue, not running.
double runnable_seconds(const std::filesystem::path& task) {
  std::ifstream in(task / "schedstat");
  double on_cpu = 0, waiting = 0;
  // A kernel without this file, or a thread that has just ended, counts as no waiting instead of
  // failing the reading.
  if (!(in >> on_cpu >> waiting)) return 0;
  return waiting / 1e9;
}
// Walks the process's threads in /proc and sorts each one's time into main, rasterizer or other.
// If the folder can't be opened the loop has nothing to visit and every figure stays 0.
ThreadTimes orbit_thread_times() {
  ThreadTimes out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses and may itself hold spaces or a closing one, so the
    // last ')' ends it; splitting the whole line at spaces would shift the fields.
    const auto open = text.find('('), close = text.rfind(')');
    // A thread that ended after it was listed gives an empty text, and is passed over.
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    // Skips the ')' and the space after it, so the first word read is field 3 of the line, which
    // is why the loop below counts from 3.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atof(field.c_str());
      if (i == 15) stime = std::atof(field.c_str());
    }
    // Both fields count clock ticks: at 100 ticks a second, 250 user and 50 system ticks are 3 s.
    const double seconds = (utime + stime) / tick;
    // On Linux the main thread's id equals the process id. It is tested before the name, so what
    // the main thread is called does not matter.
    if (task.path().filename() == self) {
      out.main += seconds;
      out.main_waiting += runnable_seconds(task.path());
    } else if (name.starts_with("llvmpipe")) {
      out.raster += seconds;
      out.raster_waiting += runnable_seconds(task.path());
    } else {
      out.other += seconds;
    }
  }
  return out;
}

// Counts the calling thread alone, so the differences between marks mean something only when all
// of them are stamped from the same thread.
double orbit_thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One frame of the drag on the main thread, each step's end as wall time
// (ms since the drag began) and the main thread's processor time, so a
// step's waiting shows beside its work: the loop back from the last frame,
// the pacing's sleep, the update (input, interface layout, scene), the
// model's draws given to the device, the interface painted (it samples the
// model's picture), the swap.
enum Mark : std::size_t { kBack, kUpdate, kRender, kSubmitted, kPainted, kSwapped, kMarks };
// Both arrays are indexed by Mark and start at 0; a step's length is its mark less the one before
// it, so the order of the enum must stay the order in which the marks are stamped.
struct FrameMarks {
  std::array<double, kMarks> wall{}, cpu{};
};

// HOST_BENCH_FRAME_LOG=PATH: the drag's frames, one line each, and the
// frames that missed their slot summed up on standard output.
void orbit_frame_log(const std::vector<FrameMarks>& frames, double period_ms) {
  const char* path = std::getenv("HOST_BENCH_FRAME_LOG");
  // An interval needs the following frame's update mark, so fewer than two frames leave nothing to
  // report. It also guarantees the medians below at least one value.
  if (path == nullptr || frames.size() < 2) return;
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return;
  std::fprintf(out, "frame interval | wall(cpu) ms: sleep update model-submit paint swap\n");
  double late = 0, worst = 0;
  std::size_t missed = 0;
  std::array<std::vector<double>, kMarks> wall, cpu;
  // Stops one short of the end: the last frame has no successor to measure against, and the drag
  // may have ended before all its marks were stamped.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const FrameMarks& f = frames[i];
    // Measured from update to update, so it spans this frame's work and the next frame's way back
    // and sleep.
    const double interval = frames[i + 1].wall[kUpdate] - f.wall[kUpdate];
    std::fprintf(out, "%zu %.2f |", i, interval);
    // Starts at kUpdate because kBack has no earlier mark in its frame; that is also why the first
    // entry of `names` is empty.
    for (std::size_t m = kUpdate; m < kMarks; ++m) {
      const double w = f.wall[m] - f.wall[m - 1], c = f.cpu[m] - f.cpu[m - 1];
      std::fprintf(out, " %.2f(%.2f)", w, c);
      wall[m].push_back(w);
      cpu[m].push_back(c);
    }
    std::fprintf(out, "\n");
    // Half a millisecond of jitter is forgiven. With a slot of 33.3 ms, a frame of 33.7 ms is on
    // time, while one of 40 ms is missed and adds 6.7 ms to `late`.
    if (interval > period_ms + 0.5) {
      ++missed;
      late += interval - period_ms;
      worst = std::max(worst, interval);
    }
  }
  std::fclose(out);
  std::printf("  frame log %s: %zu of %zu frames past their slot, %.0f ms late in all, longest %.1f ms\n", path,
              missed, frames.size() - 1, late, worst);
  const char* names[kMarks] = {"", "sleep", "update", "model submit", "paint", "swap"};
  std::printf("  median wall (main thread cpu) ms:");
  for (std::size_t m = kUpdate; m < kMarks; ++m) {
    // Takes a copy so that sorting leaves the recorded order alone. For an even count it picks the
    // upper of the two middle values: the third of four.
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    std::printf(" %s %.2f (%.2f)", names[m], median(wall[m]), median(cpu[m]));
  }
  std::printf("\n");
}

}  // namespace

std::optional<OrbitFigures> orbit(const std::string& file, double seconds) {
  cli::LaunchOptions options;
  options.project = file;
  // The drag is timed unprofiled (a device's timers and counters cost the
  // frame), then goes on as long again with each pass profiled.
  enum class Step { Opening, Dragging, Profiling, Done } step = Step::Opening;
  Clock::time_point profiling_began{};
  // `settled` counts ready frames in a row; `moves` counts frames over both the timed and the
  // profiled drag, so the pointer's path goes on unbroken between them.
  int settled = 0, moves = 0;
  // A timeout leaves the loop through the ordinary exit, so `host::run` alone can't tell it from
  // success.
  bool failed = false;
  const auto start = Clock::now();
  Clock::time_point began{};
  double cpu_began = 0;
  ThreadTimes threads_began;
  // `last_profiled` is the number of the newest profile already seen, which keeps one profile from
  // being added twice.
  std::uint64_t presented_began = 0, model_frames_began = 0, last_profiled = 0;
  gui::Vec2 from{};
  OrbitFigures out;
  // From a pass's name to its place in `out.passes`, so the vector keeps the order in which passes
  // first appeared, which a map alone would lose.
  std::map<std::string, std::size_t> index;
  double device_ms = 0;
  std::vector<FrameMarks> marks;
  // Only the timed drag is logged. The drag begins in the Last schedule, in the middle of a frame,
  // so marks are dropped until the first kBack opens an entry.
  const auto mark = [&](Mark m) {
    if (step != Step::Dragging) return;
    if (m == kBack) marks.emplace_back();
    if (marks.empty()) return;
    marks.back().wall[m] = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    marks.back().cpu[m] = orbit_thread_cpu_ms();
  };
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    // This system registers its callback before host::graphics_errors runs and the next one after
    // it, so what that system registers falls between kSubmitted and kPainted. The split relies on
    // callbacks running in the order they were added.
    app.add_system(engine::Schedule::Startup, "host_bench::orbit::hooks", [&](engine::World& w) {
      w.res<engine::Presenter>().add_before_swap([&] { mark(kSubmitted); });
    }).before("host::graphics_errors");
    app.add_system(engine::Schedule::Startup, "host_bench::orbit::painted", [&](engine::World& w) {
      w.res<engine::Presenter>().add_before_swap([&] { mark(kPainted); });
    }).after("host::graphics_errors");
    // The two marks enclose host::begin_frame, so the log's "sleep" column is the whole time spent
    // in that system.
    app.add_system(engine::Schedule::First, "host_bench::orbit::back", [&](engine::World&) { mark(kBack); })
        .before("host::begin_frame");
    app.add_system(engine::Schedule::First, "host_bench::orbit::update", [&](engine::World&) { mark(kUpdate); })
        .after("host::begin_frame");
    app.add_system(engine::Schedule::Render, "host_bench::orbit::render", [&](engine::World&) { mark(kRender); })
        .before("model::render");
    // Stamped once model::render is over, so the "swap" column runs from the last before-swap mark
    // to that system's end.
    app.add_system(engine::Schedule::Render, "host_bench::orbit::swapped", [&](engine::World&) { mark(kSwapped); })
        .after("model::render");
    app.add_system(engine::Schedule::Last, "host_bench::orbit", [&](engine::World& w) {
      auto& h = host::host_of_world(w);
      auto& redraw = w.res<engine::Redraw>();
      if (step == Step::Done) return;
      // Asks for another frame within 20 ms even when nothing on screen changes; the settled count
      // and the time limit advance only when this system runs.
      redraw.request(std::chrono::milliseconds(20), "orbit bench");
      if (!h.viewer || !h.desk || !h.context) return;
      const auto& state = h.viewer->app.state();
      const auto view = h.desk->widgets().model.viewport_rect;
      // The view's rectangle is in interface points but the pushed events take pixels: at 1.5
      // pixels per point, point 100 becomes pixel 150.
      const float ppp = h.context->pixels_per_point();
      auto& device = *w.res<render::GpuDevice>().device;
      const auto presented = w.res<engine::Presenter>().presented();
      const bool ready = state.model_view && state.reader.idle() && view && h.viewer->report.model_detail_settled;
      switch (step) {
        case Step::Opening:
          // One frame that isn't ready starts the count again, so the drag waits for ten ready
          // frames in a row and not for a passing lull.
          settled = ready ? settled + 1 : 0;
          if (settled >= 10) {
            // The drag starts left of the view's middle and runs right.
            from = view->min + gui::Vec2{view->width() * 0.3f, view->height() * 0.5f};
            // The pointer arrives with the button up before the press, so the drag starts from
            // this point and not from wherever the pointer was.
            window_events::push_pointer(static_cast<int>(from.x * ppp), static_cast<int>(from.y * ppp), false);
            window_events::push_button(static_cast<int>(from.x * ppp), static_cast<int>(from.y * ppp), true);
            step = Step::Dragging;
            // The wall clock and every baseline are read together, so the differences taken later
            // all cover the same span.
            began = Clock::now();
            cpu_began = orbit_cpu_seconds();
            threads_began = orbit_thread_times();
            presented_began = presented;
            model_frames_began = render::figures(w).model_frames;
            out.first_level = h.viewer->resolution.adaptive.step();
          } else if (Clock::now() - start > std::chrono::seconds(120)) {
            failed = true;
            step = Step::Done;
            redraw.exit();
          }
          break;
        case Step::Dragging:
        case Step::Profiling: {
          // Two points a frame: a steady turn whatever the frame rate.
          ++moves;
          // A to-and-fro path without a jump: move 1 gives 2 points, move 199 gives 398, move 200
          // turns at 400, move 201 is back at 398 and move 400 at 0.
          const float dx = static_cast<float>(moves % 400 < 200 ? moves % 200 : 200 - moves % 200) * 2.0f;
          window_events::push_pointer(static_cast<int>((from.x + dx) * ppp), static_cast<int>(from.y * ppp), true);
          redraw.now("orbit bench drag");
          if (step == Step::Dragging) {
            // Compares with the level recorded last, or the starting one, so only changes are
            // kept: levels 0, 0, 1, 1, 0 store a 1 and then a 0.
            if (const unsigned level = h.viewer->resolution.adaptive.step();
                level != (out.scale_steps.empty() ? out.first_level : out.scale_steps.back().level))
              out.scale_steps.push_back({level, presented - presented_began,
                                         std::chrono::duration<double, std::milli>(Clock::now() - began).count()});
            const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
            if (elapsed < seconds) break;
            // The drag ends on the first frame past `seconds`, so rates are divided by the time
            // that really passed.
            out.seconds = elapsed;
            out.cores = (orbit_cpu_seconds() - cpu_began) / elapsed;
            out.presented = presented - presented_began;
            out.fps = static_cast<double>(out.presented) / elapsed;
            const ThreadTimes now = orbit_thread_times();
            // At least 1, so a drag that presented nothing does not divide by zero. As an example,
            // 3 s of main thread time over 90 frames is 33.3 ms a frame.
            const double frames = static_cast<double>(std::max<std::uint64_t>(out.presented, 1));
            out.main_ms = (now.main - threads_began.main) * 1000 / frames;
            out.raster_ms = (now.raster - threads_began.raster) * 1000 / frames;
            out.other_ms = (now.other - threads_began.other) * 1000 / frames;
            out.main_waiting_ms = (now.main_waiting - threads_began.main_waiting) * 1000 / frames;
            out.raster_waiting_ms = (now.raster_waiting - threads_began.raster_waiting) * 1000 / frames;
            const auto renderer = render::figures(w);
            out.model_frames = renderer.model_frames - model_frames_began;
            out.draws = renderer.draws;
            out.triangles = renderer.triangles;
            out.handovers = device.counters().handovers;
            out.shadow_maps = renderer.shadow_maps;
            out.shadow_size = renderer.shadow_size;
            const auto size = h.desk->widgets().model.render_size;
            out.render_width = size.first;
            out.render_height = size.second;
            // Switched on only after the timed figures are stored. The number of the profile
            // already held is noted, so that one is not counted among the new.
            device.set_profiling(true);
            last_profiled = device.profile().frame;
            profiling_began = Clock::now();
            step = Step::Profiling;
            break;
          }
          const auto profile = device.profile();
          // The profile is polled every frame but may not have changed since; number 0 counts as
          // none yet.
          if (profile.frame != 0 && profile.frame != last_profiled) {
            last_profiled = profile.frame;
            ++out.profiled;
            for (const auto& pass : profile.passes) {
              // A pass seen for the first time gets the next place in the vector, and a known one
              // keeps its own.
              auto [it, fresh] = index.try_emplace(pass.what, out.passes.size());
              if (fresh) out.passes.push_back({pass.what, {}});
              auto& f = out.passes[it->second].second;
              f.ms += pass.ms;
              f.fragments += static_cast<double>(pass.fragments.value_or(0));
              ++f.frames;
              device_ms += pass.ms;
            }
          }
          if (std::chrono::duration<double>(Clock::now() - profiling_began).count() >= seconds) {
            // Released at the position just pushed, so letting go adds no movement of its own.
            window_events::push_button(static_cast<int>((from.x + dx) * ppp), static_cast<int>(from.y * ppp), false);
            device.set_profiling(false);
            step = Step::Done;
            redraw.exit();
          }
          break;
        }
        case Step::Done:
          break;
      }
    });
  };
  // Returns only when the viewer's loop has ended, so from here on no hook touches the locals.
  if (!host::run(options, hooks) || failed) return std::nullopt;
  orbit_frame_log(marks, 1000.0 / 30.0);
  for (auto& [name, f] : out.passes) {
    if (f.frames == 0) continue;
    f.ms /= static_cast<double>(f.frames);
    f.fragments /= static_cast<double>(f.frames);
  }
  // Divided by all profiled frames, while each pass above is divided by the frames it appeared in.
  // A pass of 8 ms found in 10 of 40 frames is listed as 8 ms but adds 2 ms here.
  out.device_ms = out.profiled > 0 ? device_ms / static_cast<double>(out.profiled) : 0;
  return out;
}

void print_orbit(const std::string& title, const OrbitFigures& f) {
  std::printf("%s: %.1f fps over %.1f s (%llu frames, %llu drew the model), %.2f cores, picture %u x %u\n", title.c_str(),
              f.fps, f.seconds, static_cast<unsigned long long>(f.presented), static_cast<unsigned long long>(f.model_frames),
              f.cores, f.render_width, f.render_height);
  std::printf("  last frame: %llu draws, %llu triangles, %llu hand-overs, %zu shadow cascades of %u texels\n",
              static_cast<unsigned long long>(f.draws), static_cast<unsigned long long>(f.triangles),
              static_cast<unsigned long long>(f.handovers), f.shadow_maps, f.shadow_size);
  std::printf("  adaptive scale: level %u at the drag's start", f.first_level);
  for (const auto& step : f.scale_steps)
    std::printf(", level %u after %llu frames (%.0f ms)", step.level, static_cast<unsigned long long>(step.frames), step.ms);
  std::printf("\n");
  std::printf("  processor time per frame: main thread %.1f ms, rasterizer threads %.1f ms, others %.1f ms\n", f.main_ms,
              f.raster_ms, f.other_ms);
  // The main thread's frame: on a core, ready without one, and the rest
  // (blocked: on the rasterizer, the swap, the pacing's sleep).
  const double frame_ms = f.presented > 0 ? f.seconds * 1000 / static_cast<double>(f.presented) : 0;
  // The blocked part is what remains of the frame: 33.3 ms with 20 on a core and 5 ready leaves
  // 8.3. The parts come from different clocks, so a small negative remainder is shown as 0.
  std::printf("  main thread per frame of %.1f ms: %.1f on a core, %.1f ready without a core, %.1f blocked; "
              "rasterizer threads ready without a core %.1f ms (summed)\n",
              frame_ms, f.main_ms, f.main_waiting_ms, std::max(0.0, frame_ms - f.main_ms - f.main_waiting_ms),
              f.raster_waiting_ms);
  std::printf("  device time per profiled frame %.1f ms over %llu frames:\n", f.device_ms,
              static_cast<unsigned long long>(f.profiled));
  for (const auto& [name, p] : f.passes)
    std::printf("    %-28s %7.2f ms  %9.0f fragments  (%llu frames)\n", name.c_str(), p.ms, p.fragments,
                static_cast<unsigned long long>(p.frames));
}

}  // namespace host_bench
