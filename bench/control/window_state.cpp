// A `state` round trip to the real viewer window at rest, timed from outside
// as a client: connect to the control socket, one request line out, the
// reply line back as text, close. Beside it, in the same run and in turns,
// the yardstick: a bare Unix-socket echo in a process of its own, reached
// the same way. Both spaced (one request every 50 ms, as an agent that reads
// and thinks between calls) and back to back (the next request as soon as
// the reply is in). Medians of each turn, then the median over the turns.
//
// Run under a display: xvfb-run -a bench-control-window [FILE] [TURNS]
// (default, or an empty FILE: the wren assembly manual's first sheet; 5 turns). The viewer is
// the build's own bin/kestrin; KESTRIN_EXE names another.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrin_build_paths.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSpaced = 40;
constexpr int kBackToBack = 200;
constexpr auto kGap = std::chrono::milliseconds(50);

// Bytes up to a line feed or the end of input.
std::string read_line(int fd) {
  std::string line;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
    if (line.back() == '\n') break;
  }
  return line;
}

// Connect, one line out, one line back, close; the reply, or nothing.
std::optional<std::string> exchange(const std::string& socket, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  std::optional<std::string> out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    std::string reply = read_line(fd);
    if (!reply.empty() && reply.back() == '\n') out = std::move(reply);
  }
  ::close(fd);
  return out;
}

// The yardstick's body: accept, echo one line, close, until killed.
int echo(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) return 1;
  for (;;) {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    const std::string line = read_line(c);
    (void)::send(c, line.data(), line.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

pid_t spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int k = 0; k < 100; ++k) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Round trips in microseconds: `count` of them, `gap` apart (zero: back to back).
std::vector<double> trips(const std::string& socket, const std::string& line, int count, Clock::duration gap) {
  std::vector<double> us;
  for (int k = 0; k < count; ++k) {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    const auto t0 = Clock::now();
    if (!exchange(socket, line)) return {};
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return us;
}

nlohmann::json ask(const std::string& socket, const std::string& line) {
  auto reply = exchange(socket, line);
  if (!reply) return nullptr;
  return nlohmann::json::parse(*reply, nullptr, false);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 2 && std::string(argv[1]) == "--echo") return echo(argv[2]);
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench-control-window: needs a display (run under xvfb-run -a)\n");
    return 77;
  }
  const std::string file = argc > 1 && argv[1][0] != '\0' ? argv[1] : std::string(KESTRIN_SAMPLES_DIR) + "/pdf/wren-assembly-manual.pdf";
  const int turns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const char* viewer_override = std::getenv("KESTRIN_EXE");
  const std::string viewer = viewer_override ? viewer_override : std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin";

  char scratch[] = "/tmp/bench-control-window-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return 1;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) ::setenv(name, scratch, 1);
  const std::string echo_socket = std::string(scratch) + "/echo.sock";
  const std::string viewer_socket = std::string(scratch) + "/viewer.sock";

  const pid_t echo_pid = spawn({argv[0], "--echo", echo_socket});
  const pid_t viewer_pid = spawn({viewer, "--control-socket", viewer_socket, file});
  auto finish = [&](int code) {
    stop(viewer_pid);
    stop(echo_pid);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return code;
  };

  // The window at rest: the file shown, nothing loading, and the state's
  // revision unchanged for a second.
  const std::string state_line = "{\"api\":1,\"command\":{\"op\":\"state\"}}\n";
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::optional<std::uint64_t> revision;
  auto since = Clock::now();
  for (;;) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "bench-control-window: the window did not come to rest within 60 s\n");
      return finish(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto reply = ask(viewer_socket, state_line);
    if (!reply.is_object() || !reply["result"].is_object()) continue;
    const auto& r = reply["result"];
    const bool shown = r.value("home", true) == false && r["loading"].is_null();
    const auto now_revision = reply.value("revision", std::uint64_t{0});
    if (!shown || revision != now_revision) {
      revision = now_revision;
      since = Clock::now();
      continue;
    }
    if (Clock::now() - since > std::chrono::seconds(1)) break;
  }
  if (trips(echo_socket, state_line, 1, {}).empty()) {
    std::fprintf(stderr, "bench-control-window: the echo did not answer\n");
    return finish(1);
  }

  std::printf("state round trip to the window at rest (%s), %d turns, medians in microseconds\n", file.c_str(), turns);
  std::vector<double> spaced_viewer, spaced_echo, b2b_viewer, b2b_echo;
  for (int t = 0; t < turns; ++t) {
    const double se = median(trips(echo_socket, state_line, kSpaced, kGap));
    const double sv = median(trips(viewer_socket, state_line, kSpaced, kGap));
    const double be = median(trips(echo_socket, state_line, kBackToBack, {}));
    const double bv = median(trips(viewer_socket, state_line, kBackToBack, {}));
    if (sv == 0 || bv == 0) {
      std::fprintf(stderr, "bench-control-window: the window stopped answering\n");
      return finish(1);
    }
    std::printf("  turn %d: spaced window %.0f / echo %.0f, back to back window %.0f / echo %.0f\n", t + 1, sv, se, bv,
                be);
    spaced_viewer.push_back(sv);
    spaced_echo.push_back(se);
    b2b_viewer.push_back(bv);
    b2b_echo.push_back(be);
  }
  const double sv = median(spaced_viewer), se = median(spaced_echo), bv = median(b2b_viewer), be = median(b2b_echo);
  std::printf("spaced %d ms apart: window %.0f us, bare socket echo %.0f us, ratio %.1fx\n",
              static_cast<int>(kGap.count()), sv, se, se > 0 ? sv / se : 0.0);
  std::printf("back to back: window %.0f us, bare socket echo %.0f us, ratio %.1fx\n", bv, be, be > 0 ? bv / be : 0.0);
  return finish(0);
}
