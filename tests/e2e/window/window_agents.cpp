// A real agent in the real window: with AI agents let in, `kestrin-cli
// --connect mcp` finds the window's control socket through its discovery
// record and an MCP client speaks through it, naming itself; the window's
// agents button is clicked through SDL's own event queue, its panel must name
// the agent, and a screenshot of the window is written. Then the panel's
// Disconnect is clicked, and the agent's next call must be refused with the
// disconnection text. Prints one JSON line with what each step saw.
// Usage: window-agents FILE KESTRIN_CLI OUT_DIR (TMPDIR a private folder)
// Exit 0 every step passed, 1 failure, 77 no display or no OpenGL 4.5.
#include <SDL.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gui/context.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"
#include "vornet-image/png.hpp"

extern char** environ;

using namespace vornet;

namespace {

constexpr const char* kAgentName = "Wren Checker";

enum class Step : std::uint8_t {
  Opening, Connecting, Working, OpeningPanel, PanelOpen, Shooting, Disconnecting, Disconnected, Refusing, Done
};

// `kestrin-cli --connect mcp` with its standard input on a pipe, its replies
// kept in a file.
struct AgentProcess {
  pid_t pid = -1;
  int input = -1;
  std::string replies;

  bool start(const std::string& cli, const std::string& out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    replies = out;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{cli, "--connect", "mcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool spawned = ::posix_spawn(&pid, cli.c_str(), &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[0]);
    input = fds[1];
    if (!spawned) pid = -1;
    return spawned;
  }
  void send(const drive_json::Json& line) {
    const std::string text = line.dump() + "\n";
    (void)::write(input, text.data(), text.size());
  }
  void call(int id, const char* tool, drive_json::Json arguments = drive_json::Json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
          {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}});
  }
  // The reply with this id, once written.
  [[nodiscard]] std::optional<drive_json::Json> reply(int id) const {
    std::ifstream in(replies);
    for (std::string l; std::getline(in, l);) {
      auto v = drive_json::Json::parse(l);
      if (v && v->is_object() && v->contains("id") && (*v)["id"] == id) return v;
    }
    return std::nullopt;
  }
  int finish() {
    if (input >= 0) ::close(input);
    input = -1;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return -1;
  }
  ~AgentProcess() {
    if (pid > 0 && input >= 0) {
      ::close(input);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

std::string window_agents_plain(std::string text) {
  for (std::string_view mark : {"\u2068", "\u2069"})
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, mark.size());
  return text;
}

// The first described node whose label, without isolation marks, reads `label`.
const gui::AccessNode* window_agents_node(const gui::AccessTree& tree, std::string_view label) {
  for (const auto& n : tree.nodes)
    if (window_agents_plain(n.info.label) == label) return &n;
  return nullptr;
}

// A left click at a point of the interface, as the desktop sends it.
void window_agents_click(gui::Vec2 at, float pixels_per_point) {
  SDL_Window* window = window_events::window();
  const Uint32 id = window ? SDL_GetWindowID(window) : 0;
  const int x = static_cast<int>(at.x * pixels_per_point), y = static_cast<int>(at.y * pixels_per_point);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
  for (bool down : {true, false}) {
    SDL_Event b{};
    b.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    b.button.windowID = id;
    b.button.button = SDL_BUTTON_LEFT;
    b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    b.button.clicks = 1;
    b.button.x = x;
    b.button.y = y;
    SDL_PushEvent(&b);
  }
}

// The first "session" number anywhere in a reply.
std::optional<std::uint64_t> window_agents_session(const drive_json::Json& v) {
  if (v.is_object()) {
    if (const auto* it = v.find("session"); it != nullptr && it->is_number_unsigned()) return it->get<std::uint64_t>();
    for (const auto& [k, x] : v.items())
      if (auto found = window_agents_session(x)) return found;
  } else if (v.is_array()) {
    for (const auto& x : v)
      if (auto found = window_agents_session(x)) return found;
  }
  return std::nullopt;
}

gui::Vec2 window_agents_centre(const gui::Rect& r) { return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2}; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: window-agents FILE KESTRIN_CLI OUT_DIR\n");
    return 2;
  }
  // An agent that died must fail the check, not end it by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string cli = argv[2];
  const std::filesystem::path out = argv[3];
  cli::LaunchOptions options;
  options.project = argv[1];
  options.agent_access = true;

  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0;
  // Steps are bounded in time: frames run as fast as loading asks.
  auto since = std::chrono::steady_clock::now();
  auto waited = [&](int seconds) { return std::chrono::steady_clock::now() - since > std::chrono::seconds(seconds); };
  AgentProcess agent;
  auto fail = [&](engine::World& w, std::string why) {
    report["failure"] = std::move(why);
    step = Step::Done;
    w.res<engine::Redraw>().exit();
  };
  auto next = [&](Step s) {
    step = s;
    frames = 0;
    since = std::chrono::steady_clock::now();
  };
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_agents::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.context || step == Step::Done) return;
      w.res<engine::Redraw>().request(std::chrono::milliseconds(30), "agents check");
      ++frames;
      const float ppp = h.context->pixels_per_point();
      const auto& state = h.app->state();
      switch (step) {
        case Step::Opening:
          if (!state.home && state.reader.idle() && state.reader.project().has_value()) {
            if (!agent.start(cli, (out / "agent.jsonl").string())) return fail(w, "kestrin-cli could not start");
            agent.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                        {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", drive_json::Json::object()},
                                    {"clientInfo", {{"name", kAgentName}, {"version", "1.0"}}}}}});
            agent.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
            agent.call(2, "get_state");
            next(Step::Connecting);
          } else if (waited(180)) {
            fail(w, "the file never opened: " + state.reader.status().text());
          }
          break;
        case Step::Connecting:
          // The agent's change is answered and the window counts it present.
          if (auto answered = agent.reply(2); answered && host::connected_agent(h) == kAgentName) {
            report["agent_reply"] = answered->contains("result") && !(*answered)["result"].value("isError", false);
            // Then some work the panel can show: the entries of the open file.
            const auto session = window_agents_session(*answered);
            if (!session) return fail(w, "get_state named no session: " + answered->dump());
            agent.call(4, "list_entries", {{"session", *session}});
            next(Step::Working);
          } else if (waited(60)) {
            fail(w, "the agent never showed as connected");
          }
          break;
        case Step::Working:
          if (auto answered = agent.reply(4)) {
            report["listed"] = answered->contains("result") && !(*answered)["result"].value("isError", false);
            next(Step::OpeningPanel);
          } else if (waited(60)) {
            fail(w, "list_entries was never answered");
          }
          break;
        case Step::OpeningPanel:
          if (frames < 3) break;
          if (const auto* button = window_agents_node(h.access, "AI agents")) {
            window_agents_click(window_agents_centre(button->bounds), ppp);
            next(Step::PanelOpen);
          } else {
            fail(w, "no agents button in the window");
          }
          break;
        case Step::PanelOpen:
          if (window_agents_node(h.access, std::string(kAgentName) + " is connected")) {
            report["panel_names_agent"] = true;
            next(Step::Shooting);
            w.res<engine::Presenter>().request_screenshot(
                11, [&report, path = (out / "agents.png").string()](std::uint64_t id,
                                                                    std::expected<engine::Screenshot, std::string> shot) {
                  if (!shot || id != 11) {
                    report["screenshot"] = shot ? "wrong identity" : shot.error();
                    return;
                  }
                  auto png = image::encode_png(shot->rgba, shot->width, shot->height, 4);
                  if (!png) {
                    report["screenshot"] = "not encoded";
                    return;
                  }
                  std::ofstream(path, std::ios::binary)
                      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
                  report["screenshot"] = path;
                  report["screenshot_size"] = {shot->width, shot->height};
                });
            w.res<engine::Redraw>().now("screenshot");
          } else if (waited(20)) {
            fail(w, "the agents panel does not name the agent");
          }
          break;
        case Step::Shooting:
          if (report.contains("screenshot")) {
            if (!report.contains("screenshot_size")) return fail(w, "screenshot: " + report["screenshot"].get<std::string>());
            next(Step::Disconnecting);
          } else if (waited(20)) {
            fail(w, "no screenshot");
          }
          break;
        case Step::Disconnecting:
          if (frames < 3) break;
          if (const auto* button = window_agents_node(h.access, "Disconnect")) {
            window_agents_click(window_agents_centre(button->bounds), ppp);
            next(Step::Disconnected);
          } else {
            fail(w, "no Disconnect button in the agents panel");
          }
          break;
        case Step::Disconnected:
          // The same agent session asks again once the window let it go.
          if (h.control && !host::connected_agent(h)) {
            agent.call(3, "get_state");
            next(Step::Refusing);
          } else if (waited(20)) {
            fail(w, "Disconnect left the agent listed");
          }
          break;
        case Step::Refusing: {
          if (auto answered = agent.reply(3)) {
            report["after_disconnect"] = *answered;
            report["refused"] = answered->dump().find("The user disconnected this agent") != std::string::npos;
            next(Step::Done);
            w.res<engine::Redraw>().exit();
          } else if (waited(60)) {
            fail(w, "the agent's request after the disconnection was never answered");
          }
          break;
        }
        case Step::Done: break;
      }
    });
  };
  if (auto failed = run_window(options, hooks)) return *failed;
  report["cli_exit"] = agent.finish();
  std::printf("%s\n", report.dump().c_str());
  return report.contains("failure") || !report.value("refused", false) ? 1 : 0;
}
