// Control socket round trips: one small command through the real endpoint to
// an in-process main thread and to the stand-in viewer program (p50/p99 in
// microseconds), requests per second with 8 concurrent clients, and as
// yardstick the same connection pattern on a bare Unix socket that echoes one
// line without any decoding. The real viewer: `state` through the windowless
// session's loop and control execution over a socket (in process) and over
// the standard streams of `kestrin --agent-stdio`, next to a bare pipe echo;
// and the socket `state` exchange read as text only, as the echo is read.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "host/headless.hpp"
#include "vornet-control/client.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/line_io.hpp"
#include "vornet-control/writer.hpp"
#include "kestrin_build_paths.hpp"

extern char** environ;

namespace vc = vornet::control;
namespace ep = vornet::control::endpoint;
using Clock = std::chrono::steady_clock;

namespace {

std::string private_folder() {
  char tmpl[] = "/tmp/kestrin-bench-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  ::chmod(dir, 0700);
  return dir;
}

// The viewer side: the real socket endpoint and a main thread that answers
// every request at once, as the stand-in viewer does.
struct Viewer {
  std::string folder = private_folder();
  std::string path = folder + "/agent.sock";
  std::optional<ep::socket::Endpoint> endpoint;
  std::atomic<bool> stop{false};
  std::thread main;
  Viewer() {
    endpoint.emplace(*ep::socket::Endpoint::bind(path, std::make_shared<const std::function<void()>>([] {}), "bench"));
    main = std::thread([this] {
      while (!stop) {
        auto item = endpoint->receiver().recv_for(std::chrono::milliseconds(5));
        if (!item) continue;
        (void)item->reply.try_send(
            vc::compact({{"api", 1}, {"instance", "bench"}, {"revision", 0}, {"result", {{"status", "ready"}, {"session", 7}}}}));
      }
    });
  }
  ~Viewer() {
    stop = true;
    main.join();
    endpoint.reset();
    ::rmdir(folder.c_str());
  }
};

Viewer& viewer() {
  static Viewer v;
  return v;
}

vc::Request state_request() {
  vc::Request r;
  r.instance = "bench";
  r.command = vc::Command::make(vc::Op::State);
  return r;
}

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// One small command per iteration, each on its own connection.
void round_trips(benchmark::State& state, const std::string& path, const vc::Request& request) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto reply = vc::client::send(path, request);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!reply || reply->contains("error")) state.SkipWithError(reply ? "refused" : reply.error().c_str());
  }
  report_percentiles(state, us);
}

void concurrent(benchmark::State& state, const std::string& path, const vc::Request& request) {
  for (auto _ : state) {
    auto reply = vc::client::send(path, request);
    if (!reply) state.SkipWithError(reply.error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ControlRoundTrip(benchmark::State& state) { round_trips(state, viewer().path, state_request()); }
BENCHMARK(BM_ControlRoundTrip)->UseRealTime();

void BM_ControlConcurrent(benchmark::State& state) { concurrent(state, viewer().path, state_request()); }
BENCHMARK(BM_ControlConcurrent)->Threads(8)->UseRealTime();


// The stand-in viewer program used by the whole-program tests, when built:
// its own process, endpoint and main loop.
struct StandinProcess {
  std::string folder = private_folder();
  std::string path = folder + "/standin.sock";
  pid_t pid = -1;
  std::string instance;
  StandinProcess() {
    std::string exe = std::string(KESTRIN_BUILD_DIR) + "/tests/kestrin-standin";
    if (::access(exe.c_str(), X_OK) != 0) return;
    std::string flag = "--control-socket";
    char* argv[] = {exe.data(), flag.data(), path.data(), nullptr};
    if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid = -1;
    vc::Request hello;
    hello.command = vc::Command::make(vc::Op::Capabilities);
    for (int k = 0; k < 500 && pid > 0; ++k) {
      if (auto r = vc::client::send(path, hello); r && (*r)["instance"].is_string()) {
        instance = (*r)["instance"];
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~StandinProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    ::rmdir(folder.c_str());
  }
};

StandinProcess& standin() {
  static StandinProcess s;
  return s;
}

vc::Request standin_request(benchmark::State& state) {
  auto request = state_request();
  request.instance = standin().instance;
  if (request.instance->empty()) state.SkipWithError("kestrin-standin not built");
  return request;
}

void BM_StandinRoundTrip(benchmark::State& state) {
  auto request = standin_request(state);
  if (!state.error_occurred()) round_trips(state, standin().path, request);
}
BENCHMARK(BM_StandinRoundTrip)->UseRealTime();

void BM_StandinConcurrent(benchmark::State& state) {
  auto request = standin_request(state);
  if (!state.error_occurred()) concurrent(state, standin().path, request);
}
BENCHMARK(BM_StandinConcurrent)->Threads(8)->UseRealTime();

// The real control execution and the windowless loop, bound to a socket.
struct RealViewer {
  std::string folder = private_folder();
  std::string path = folder + "/viewer.sock";
  std::atomic<bool> stop{false};
  std::string instance;
  std::thread loop;
  RealViewer() {
    auto w = vornet::host::headless::wakes();
    auto control = vc::exec::Control::bind(path, w.wake);
    if (!control) return;
    instance = control->instance();
    loop = std::thread([this, w, c = std::make_shared<vc::exec::Control>(std::move(*control))] {
      vornet::host::headless::serve(*c, w, &stop);
    });
  }
  ~RealViewer() {
    stop = true;
    if (loop.joinable()) loop.join();
    ::rmdir(folder.c_str());
  }
};

RealViewer& real_viewer() {
  static RealViewer v;
  return v;
}

void BM_ViewerStateRoundTrip(benchmark::State& state) {
  auto request = state_request();
  request.instance = real_viewer().instance;
  round_trips(state, real_viewer().path, request);
}
BENCHMARK(BM_ViewerStateRoundTrip)->UseRealTime();

void BM_ViewerStateConcurrent(benchmark::State& state) {
  auto request = state_request();
  request.instance = real_viewer().instance;
  concurrent(state, real_viewer().path, request);
}
BENCHMARK(BM_ViewerStateConcurrent)->Threads(8)->UseRealTime();

// A child process spoken to one line at a time over two pipes.
struct LineChild {
  pid_t pid = -1;
  int in = -1, out = -1;
  explicit LineChild(std::vector<std::string> argv) {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = from[0];
  }
  ~LineChild() {
    ::close(in);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    ::close(out);
  }
  bool exchange(const std::string& line, vc::io::LineReader& reader) {
    if (::write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    return reader.read_line(1 << 20).has_value();
  }
};

void pipe_round_trips(benchmark::State& state, std::vector<std::string> argv) {
  LineChild child(std::move(argv));
  vc::io::LineReader reader(child.out);
  auto request = state_request();
  request.instance.reset();  // a read needs no identity
  const std::string line = *vc::client::encode(request);
  std::vector<double> us;
  if (!child.exchange(line, reader)) state.SkipWithError("child did not answer");
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!child.exchange(line, reader)) state.SkipWithError("child did not answer");
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report_percentiles(state, us);
}

void BM_WindowlessStdioStateRoundTrip(benchmark::State& state) {
  pipe_round_trips(state, {std::string(KESTRIN_BUILD_DIR) + "/bin/kestrin", "--agent-stdio"});
}
BENCHMARK(BM_WindowlessStdioStateRoundTrip)->UseRealTime();

// Yardstick of the stdio path: one line through `cat` and back.
void BM_YardstickPipeEcho(benchmark::State& state) { pipe_round_trips(state, {"/bin/cat"}); }
BENCHMARK(BM_YardstickPipeEcho)->UseRealTime();

// Yardstick: connect, one line out, one line back, close; no JSON, no queue.
struct Echo {
  std::string folder = private_folder();
  std::string path = folder + "/echo.sock";
  int fd = -1;
  std::thread thread;
  Echo() {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 128);
    thread = std::thread([this] {
      for (;;) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        vc::io::LineReader r(c);
        auto line = r.read_line(65536);
        if (line) (void)::send(c, line->data(), line->size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~Echo() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
  }
};

// Connect, one line out, one line back as text, close.
void line_round_trips(benchmark::State& state, const std::string& path, const std::string& line) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    vc::io::LineReader r(fd);
    auto back = r.read_line(1 << 20);
    ::close(fd);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!back || back->empty()) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(back);
  }
  report_percentiles(state, us);
}

void BM_YardstickRawSocketEcho(benchmark::State& state) {
  static Echo echo;
  line_round_trips(state, echo.path, *vc::client::encode(state_request()));
}
BENCHMARK(BM_YardstickRawSocketEcho)->UseRealTime();

// The same exchange read as text only, as the yardstick reads its echo: the
// viewer's share of the round trip without the client's reading of the reply.
void BM_ViewerStateTextRoundTrip(benchmark::State& state) {
  auto request = state_request();
  request.instance = real_viewer().instance;
  line_round_trips(state, real_viewer().path, *vc::client::encode(request));
}
BENCHMARK(BM_ViewerStateTextRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
