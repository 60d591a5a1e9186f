// An agent's first look at a file the window has just shown: one `state`
// request through the window's control socket (`kestrin-cli --socket S run
// state`, as an agent asks after opening) 1 s after the file was read. The
// request reads and changes nothing: once the window has rested 3 s, from 3 s
// after the answer on and while the agent still counts as connected, it
// presents no frame over 5 s. Prints one JSON line.
// Usage: window-agent-rest FILE KESTRIN_CLI (TMPDIR a private folder)
// Exit 0 every check held, 1 a check failed, 77 no display or no OpenGL 4.5.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <vornet-desk/services.hpp>

#include "drive.hpp"
#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"

using namespace vornet;

namespace {

enum class Step : std::uint8_t { Opening, Asking, Quiet, Resting, Done };

using Clock = std::chrono::steady_clock;

// The agent's request and its reply, as a shell runs it.
int ask_state(const std::string& cli, const std::filesystem::path& socket, std::string& reply) {
  return window_drive::agent_run(cli, socket, "state", reply);
}

}  // namespace

int main(int argc, char** argv) {
  auto launch = file_launch(argc, argv, "window-agent-rest FILE KESTRIN_CLI", 2);
  if (!launch) return launch.error();
  const std::string cli = argv[2];
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path socket = std::filesystem::path(tmp ? tmp : "/tmp") / "agent-rest.sock";
  cli::LaunchOptions options = *launch;
  options.control_socket = socket;

  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0, quiet_restarts = 0;
  std::uint64_t presented_from = 0;
  std::size_t wakes_from = 0;
  Clock::time_point answered{};
  std::atomic<int> exit_code{-1};
  std::string reply;
  window_drive::Timers timers("agent rest");
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    engine::Waker waker = app.waker();
    engine::App* running = &app;
    app.add_system(engine::Schedule::Last, "window_agent_rest::drive", [&, waker, running](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.context || step == Step::Done) return;
      ++frames;
      auto& redraw = w.res<engine::Redraw>();
      const auto& state = h.app->state();
      const auto presented = w.res<engine::Presenter>().presented();
      const auto& log = running->wake_log();
      auto fail = [&](std::string why) {
        report["failure"] = std::move(why);
        step = Step::Done;
        redraw.exit();
      };
      switch (step) {
        case Step::Opening:
          redraw.request(std::chrono::milliseconds(30), "agent rest drive");
          if (!state.home && state.reader.idle() && state.reader.project().has_value()) {
            // The file is read: the agent asks a second later, from the
            // timer's thread, and the window is woken 3 s after the answer.
            step = Step::Asking;
            timers.run(waker, [&] {
              std::this_thread::sleep_for(std::chrono::seconds(1));
              exit_code = ask_state(cli, socket, reply);
              answered = Clock::now();
              std::this_thread::sleep_for(std::chrono::seconds(3));
            });
          } else if (frames > 6000) {
            fail("the file was never shown");
          }
          break;
        case Step::Asking:
          if (!timers.woke(log)) break;
          report["state_exit"] = exit_code.load();
          if (exit_code != 0) return fail("the state request failed: " + reply);
          step = Step::Quiet;
          timers.start(waker, std::chrono::seconds(3));
          break;
        case Step::Quiet:
          // 3 s without a frame woken by anything but this drive's timer,
          // well inside the 45 s the agent counts as connected.
          if (!timers.woke(log)) {
            if (timers.earlier_woke(log)) break;
            ++quiet_restarts;
            if (!log.empty()) {
              auto& n = report["quiet_restart_causes"][log.back()];
              n = n.is_null() ? 1 : n.get<int>() + 1;
            }
            if (Clock::now() - answered > std::chrono::seconds(30)) fail("the window never rested for 3 s");
            else timers.start(waker, std::chrono::seconds(3));
            break;
          }
          report["rested_after_answer_s"] = std::chrono::duration<double>(Clock::now() - answered).count();
          // This frame is presented after the count is read: it is the start.
          presented_from = presented + 1;
          wakes_from = log.size();
          step = Step::Resting;
          timers.start(waker, std::chrono::seconds(5));
          break;
        case Step::Resting:
          if (!timers.woke(log)) break;
          report["frames_at_rest"] = presented - presented_from;
          report["wakes_at_rest"] =
              std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(wakes_from), log.end() - 1);
          // The agent still counts as connected: the rest is not its absence.
          report["agent_shown"] = h.desk_services.agents.agent_name.value_or("");
          step = Step::Done;
          redraw.exit();
          break;
        case Step::Done: break;
      }
    });
  };
  auto failed = run_window(options, hooks);
  timers.join();
  if (failed) return *failed;
  std::printf("%s\n", report.dump().c_str());
  if (report.contains("failure")) return 1;
  bool ok = report.value("frames_at_rest", 1) == 0;
  ok = ok && !report.value("agent_shown", std::string()).empty();
  return ok ? 0 : 1;
}
