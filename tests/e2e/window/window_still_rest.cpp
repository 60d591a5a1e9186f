// Path-traced stills of a SketchUp model shown in the real window, counted
// from the frames the window presents while they trace. An agent's still,
// started through the window's control socket (`kestrin-cli --socket S run
// render_still`, after a settled `navigate`): from 3 s after the answer on,
// while it traces and the agent asks nothing, the window shows nothing of it
// and presents at most a frame or two over 3 s; the agent's `still_status`
// then reports samples done and `still_cancel` ends the job for good. The
// still dialog's own still (the 3D view's button, then the options' render
// button, through the interface's accessibility actions): over 3 s of
// tracing the window presents a few frames a second, and they show its
// progress moving; the dialog's Cancel closes it and the still ends. Prints
// one JSON line.
// Usage: window-still-rest MODEL KESTRIN_CLI (TMPDIR a private folder)
// Exit 0 every check held, 1 a check failed, 77 no model, display or OpenGL 4.5.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <vornet-desk/shell/desk.hpp>

#include "drive.hpp"
#include "host/host.hpp"
#include "host/host_view.hpp"
#include "host/window_stills.hpp"
#include "run_window.hpp"
#include "vornet-app/application.hpp"
#include "vornet-render/still.hpp"

using namespace vornet;

namespace {

enum class Step : std::uint8_t {
  Opening,
  AgentStarting,
  AgentQuiet,
  AgentCounting,
  AgentCancelling,
  AgentWindingDown,
  DialogOpening,
  DialogOptions,
  DialogPreparing,
  DialogCounting,
  DialogClosing,
  Done
};

constexpr auto kCount = std::chrono::seconds(3);

// One request through the command line, as an agent's shell runs it: its
// last line parsed, or null.
drive_json::Json still_rest_ask(const std::string& cli, const std::filesystem::path& socket, const std::string& args) {
  std::string out;
  (void)window_drive::agent_run(cli, socket, args, out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  const auto line = out.rfind('\n');
  auto parsed = drive_json::Json::parse(line == std::string::npos ? out : out.substr(line + 1));
  // What the command line said, when it said no JSON, for the report.
  return parsed ? *parsed : drive_json::Json(out);
}

// A member's value anywhere in the viewer's reply, which the command line
// wraps as its "result" (its own "operation" is the step's name).
drive_json::Json still_rest_found(const drive_json::Json& v, const std::string& key);
drive_json::Json still_rest_member(const drive_json::Json& reply, const std::string& key) {
  return still_rest_found(reply.is_object() && reply.contains("result") ? reply["result"] : reply, key);
}
drive_json::Json still_rest_found(const drive_json::Json& v, const std::string& key) {
  if (v.is_object()) {
    if (v.contains(key) && !v[key].is_object() && !v[key].is_array()) return v[key];
    for (const auto& [k, x] : v.items())
      if (auto r = still_rest_found(x, key); !r.is_null()) return r;
  }
  if (v.is_array())
    for (const auto& x : v)
      if (auto r = still_rest_found(x, key); !r.is_null()) return r;
  return nullptr;
}

bool still_rest_has(const gui::AccessTree& access, gui::Id id) {
  for (const auto& n : access.nodes)
    if (n.id.v == id.v) return n.info.enabled;
  return false;
}

// The progress line the dialog shows while it traces.
std::optional<std::string> still_rest_progress(const gui::AccessTree& access) {
  for (const auto& n : access.nodes)
    if (const auto label = window_drive::plain(n.info.label); label.ends_with("samples per pixel")) return label;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto launch = file_launch(argc, argv, "window-still-rest MODEL KESTRIN_CLI", 2);
  if (!launch) return launch.error();
  const std::string cli = argv[2];
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path socket = std::filesystem::path(tmp ? tmp : "/tmp") / "still-rest.sock";
  cli::LaunchOptions options = *launch;
  options.control_socket = socket;

  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0;
  const auto begun = std::chrono::steady_clock::now();
  std::uint64_t presented_from = 0;
  std::size_t wakes_from = 0;
  // What the agent's thread learned, read by the frames once its timer woke.
  std::mutex agent_mutex;
  drive_json::Json agent;
  std::optional<gui::Id> press;
  std::set<std::string> progress_shown;
  const gui::Id tool = gui::Id::from("model-tool").with("ui-still-render");
  const gui::Id render_button = gui::Id::from("still-options-render");
  const gui::Id cancel_button = gui::Id::from("still-close");
  window_drive::Timers timers("still rest");
  // Set by the latest timer once its work is done: its wake may share a
  // frame with another (the agent's own request's), so the frames look here.
  auto timer_done = std::make_shared<std::atomic<bool>>(false);
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    engine::Waker waker = app.waker();
    engine::App* running = &app;
    app.add_system(engine::Schedule::PreUpdate, "window_still_rest::press", [&](engine::World& w) {
      if (!press) return;
      host::host_view(w).interface_events.push_back(gui::ev::Access{press->v, gui::ev::Access::Action::Click});
      press.reset();
    });
    app.add_system(engine::Schedule::Last, "window_still_rest::drive", [&, waker, running](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.desk || !h.context || step == Step::Done) return;
      ++frames;
      auto& redraw = w.res<engine::Redraw>();
      const auto presented = w.res<engine::Presenter>().presented();
      const auto& log = running->wake_log();
      auto* stills = host::window_stills::bind(w);
      auto* still = w.get<render::Still>();
      auto& ui = h.desk->widgets().still;
      // Each step's start on the error stream, for a look at a slow run.
      auto go = [&](Step next) {
        step = next;
        std::fprintf(stderr, "window-still-rest: step %d at %.1f s\n", static_cast<int>(next),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
      };
      auto fail = [&](std::string why) {
        report["failure"] = std::move(why);
        report["failed_at_step"] = static_cast<int>(step);
        step = Step::Done;
        redraw.exit();
      };
      if (std::chrono::steady_clock::now() - begun > std::chrono::seconds(400)) return fail("timed out");
      if (!stills || !still) return fail("no still in the window");
      // Frames of the drive's own, only where nothing is counted.
      auto keep_going = [&] { redraw.request(std::chrono::milliseconds(30), "still rest drive"); };
      // Runs `work` on a timer's thread after `wait`, then wakes the window.
      auto later = [&](std::chrono::milliseconds wait, std::function<void()> work) {
        timer_done->store(false);
        timers.run(waker, [wait, work = std::move(work), done = timer_done] {
          std::this_thread::sleep_for(wait);
          if (work) work();
          done->store(true);
        });
      };
      auto timer_fired = [&] { return timer_done->exchange(false); };
      auto start_count = [&] {
        // This frame is presented after the count is read: it is the start.
        presented_from = presented + 1;
        wakes_from = log.size();
        later(std::chrono::duration_cast<std::chrono::milliseconds>(kCount), {});
      };
      auto counted = [&](const char* key) {
        report[key] = presented >= presented_from ? presented - presented_from : 0;
        std::fprintf(stderr, "window-still-rest: %s %s\n", key, report[key].dump().c_str());
        report[std::string(key) + "_wakes"] =
            std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(wakes_from), log.end() - 1);
      };
      const auto& state = h.app->state();
      switch (step) {
        case Step::Opening:
          keep_going();
          if (state.model_view && state.reader.idle() && host::model_detail_settled(h) && stills->availability() == 0) {
            go(Step::AgentStarting);
            // A settled view change names the operation the still needs; a
            // start refused because the view moved on meanwhile is tried again.
            later(std::chrono::milliseconds(0), [&] {
              drive_json::Json started;
              for (int attempt = 0; attempt < 5; ++attempt) {
                const auto moved = still_rest_ask(cli, socket, R"(navigate 'action={"action":"orbit","value":[0.4,0.2]}')");
                const auto op = still_rest_member(moved, "operation");
                started = moved;
                if (!op.is_number()) continue;
                started = still_rest_ask(cli, socket,
                                         "render_still operation=" + op.dump() +
                                             R"( 'options={"size":[480,360],"samples":2048,"max_bounces":4,"denoise":false}')");
                if (still_rest_member(started, "job").is_number()) break;
              }
              std::lock_guard lock(agent_mutex);
              agent["started"] = started;
            });
          } else if (frames > 6000) {
            fail("the model was never shown ready for a still");
          }
          break;
        case Step::AgentStarting: {
          if (!timer_fired()) break;
          std::lock_guard lock(agent_mutex);
          if (!still_rest_member(agent["started"], "job").is_number())
            return fail("render_still was not accepted: " + agent["started"].dump());
          // The agent's change is shown as an activity for a while: the count
          // begins after it.
          go(Step::AgentQuiet);
          later(std::chrono::seconds(3), {});
          break;
        }
        case Step::AgentQuiet:
          if (!timer_fired()) break;
          if (!still->condition().job) return fail("the agent's still is not tracing");
          go(Step::AgentCounting);
          start_count();
          break;
        case Step::AgentCounting:
          if (!timer_fired()) break;
          counted("agent_still_frames");
          go(Step::AgentCancelling);
          later(std::chrono::milliseconds(0), [&] {
            std::lock_guard lock(agent_mutex);
            const auto job = still_rest_member(agent["started"], "job").dump();
            agent["status"] = still_rest_ask(cli, socket, "still_status job=" + job);
            agent["cancel"] = still_rest_ask(cli, socket, "still_cancel job=" + job);
            agent["after"] = still_rest_ask(cli, socket, "still_status job=" + job);
            // The view moves on, as before a next still: the cancelled
            // still's memory goes back once the renderer has drawn again.
            (void)still_rest_ask(cli, socket, R"(navigate 'action={"action":"orbit","value":[-0.4,-0.2]}')");
            // The agents' panel shows the agent's last change for a while;
            // the dialog's frames are counted after it.
            std::this_thread::sleep_for(std::chrono::seconds(3));
          });
          break;
        case Step::AgentCancelling: {
          if (!timer_fired()) break;
          std::lock_guard lock(agent_mutex);
          report["agent_status"] = still_rest_member(agent["status"], "status");
          report["agent_samples"] = still_rest_member(agent["status"], "samples");
          report["agent_cancel"] = still_rest_member(agent["cancel"], "status");
          report["agent_after_cancel"] = still_rest_member(agent["after"], "status");
          go(Step::AgentWindingDown);
          frames = 0;
          break;
        }
        case Step::AgentWindingDown:
          keep_going();
          if (still->stage() == render::StillStage::Idle) {
            go(Step::DialogOpening);
            frames = 0;
          } else if (frames > 3000) {
            fail("the agent's cancelled still never ended");
          }
          break;
        case Step::DialogOpening:
          keep_going();
          if (stills->availability() == 0 && still_rest_has(h.access, tool)) {
            press = tool;
            go(Step::DialogOptions);
            frames = 0;
          } else if (frames > 3000) {
            fail("the still button never became available again");
          }
          break;
        case Step::DialogOptions:
          keep_going();
          if (!ui.options_open) {
            if (frames > 200) fail("the still options never opened");
            break;
          }
          ui.draft.options.width = 320;
          ui.draft.options.height = 240;
          ui.draft.options.samples = 2048;
          ui.draft.options.max_bounces = 4;
          if (frames > 5 && still_rest_has(h.access, render_button)) {
            press = render_button;
            go(Step::DialogPreparing);
            frames = 0;
          } else if (frames > 400) {
            fail("no render button");
          }
          break;
        case Step::DialogPreparing: {
          keep_going();
          const auto c = still->condition();
          if (still->failure()) return fail("the dialog's still failed: " + still->failure()->code);
          if (c.job && c.progress > 0 && c.progress < c.samples) {
            go(Step::DialogCounting);
            progress_shown.clear();
            start_count();
          } else if (frames > 12000) {
            fail("the dialog's still never traced");
          }
          break;
        }
        case Step::DialogCounting:
          if (auto shown = still_rest_progress(h.access)) progress_shown.insert(*shown);
          if (!timer_fired()) break;
          counted("dialog_still_frames");
          report["dialog_progress_shown"] = progress_shown.size();
          if (still->condition().finished) return fail("the dialog's still finished before it was counted");
          press = cancel_button;
          go(Step::DialogClosing);
          frames = 0;
          break;
        case Step::DialogClosing:
          keep_going();
          if (!ui.return_focus && still->stage() == render::StillStage::Idle) {
            report["dialog_closed"] = true;
            go(Step::Done);
            redraw.exit();
          } else if (frames > 3000) {
            fail("the dialog's Cancel never closed it");
          }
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
  // An agent's still shows nothing in the window: a frame or two at most
  // (the main loop polled it every 16 ms). The dialog's progress moves a few
  // times a second, each frame showing it (it drew every 33 ms).
  bool ok = report.value("agent_still_frames", 99) <= 2;
  ok = ok && report.value("agent_status", std::string()) == "rendering" && report.value("agent_samples", 0) > 0;
  ok = ok && report.value("agent_cancel", std::string()) == "canceled" &&
       report.value("agent_after_cancel", std::string()) == "canceled";
  const int dialog = report.value("dialog_still_frames", 999);
  ok = ok && dialog >= 2 && dialog <= 24 && report.value("dialog_progress_shown", 0) >= 2;
  ok = ok && report.value("dialog_closed", false);
  return ok ? 0 : 1;
}
