#include "backends.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vornet-base/utf8.hpp"
#include "vornet-control/discovery.hpp"

extern char** environ;

namespace kestrin_cli {

namespace discovery = vornet::control::endpoint::discovery;
using vornet::control::io::error_text;

std::shared_ptr<ChildWatch> ChildWatch::start(pid_t pid, int stderr_read, bool pass_on, bool reap) {
  std::shared_ptr<ChildWatch> watch(new ChildWatch(pid));
  std::thread([watch, stderr_read, pass_on, reap] { watch->drain(stderr_read, pass_on, reap); }).detach();
  return watch;
}

void ChildWatch::drain(int fd, bool pass_on, bool reap) {
  constexpr std::size_t kKept = 4096;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view got(buf, static_cast<std::size_t>(n));
    if (pass_on) (void)vornet::control::io::write_all(2, got);
    std::lock_guard lock(mutex_);
    tail_ += got;
    if (tail_.size() > 2 * kKept) tail_.erase(0, tail_.size() - kKept);
  }
  ::close(fd);
  int status = 0;
  const bool waited = reap && ::waitpid(pid_, &status, 0) == pid_;
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (waited) reaped_ = status;
}

std::optional<int> ChildWatch::status() const {
  {
    std::lock_guard lock(mutex_);
    if (reaped_) return reaped_;
  }
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
    return std::nullopt;
  return info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : info.si_status;
}

std::optional<std::string> ChildWatch::ended(std::chrono::milliseconds grace) const {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto status = this->status();
  while (!status && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    status = this->status();
  }
  if (!status) return std::nullopt;
  // Its last words may still be in the pipe for a moment after it ended.
  const auto said_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  std::string tail;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || std::chrono::steady_clock::now() >= said_by) {
        tail = tail_;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string how = WIFEXITED(*status) ? "exited with status " + std::to_string(WEXITSTATUS(*status))
                                       : "was ended by signal " + std::to_string(WTERMSIG(*status));
  while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) tail.pop_back();
  if (const auto lf = tail.rfind('\n'); lf != std::string::npos) tail.erase(0, lf + 1);
  if (tail.size() > 512) tail.resize(512);
  if (!tail.empty()) how += ": " + vornet::lossy_utf8(tail);
  return how;
}

namespace connect {

namespace {

Probe test_connect(const std::filesystem::path& path) {
  auto fd = vornet::control::io::connect_unix(path.native());
  if (fd) {
    ::close(*fd);
    return Probe::Found;
  }
  return fd.error() == EACCES || fd.error() == EPERM ? Probe::Denied : Probe::Absent;
}

}  // namespace

std::pair<Probe, std::filesystem::path> Connected::probe() const {
  if (!folder_) return {Probe::Absent, {}};
  auto record = discovery::read(*folder_);
  if (!record || !*record || (*record)->api != 1) return {Probe::Absent, {}};
  std::filesystem::path path((*record)->socket);
  return {test_connect(path), path};
}

std::optional<std::filesystem::path> Connected::current() const {
  std::lock_guard lock(mutex_);
  return cached_;
}

void Connected::forget() {
  std::lock_guard lock(mutex_);
  cached_.reset();
}

std::expected<std::filesystem::path, std::string> Connected::socket() {
  if (auto c = current()) return *c;
  auto remember = [&](const std::filesystem::path& p) {
    std::lock_guard lock(mutex_);
    cached_ = p;
    return p;
  };
  auto [found, path] = probe();
  if (found == Probe::Found) return remember(path);
  if (found == Probe::Denied)
    return std::unexpected(std::string(
        "Kestrin is running with AI agents turned on, but this process is not permitted to connect to it. A sandbox "
        "around the agent likely blocks local sockets: run kestrin-cli outside the sandbox, or allow it local socket "
        "access."));
  // A folder or record that anyone but the user could have made is never
  // followed; the user hears that, and why, rather than that no viewer runs.
  if (folder_) {
    if (auto record = discovery::read(*folder_); !record) {
      return std::unexpected("The agent endpoint in " + folder_->string() +
                             " is not trusted, so kestrin-cli does not connect: " + record.error());
    }
  }
  if (!viewer_)
    return std::unexpected(std::string(
        "No Kestrin with AI agents turned on is running. Ask the user to open Kestrin and turn on AI agents with the "
        "sparkles button at the top right, or start this server with --launch."));
  // The launched viewer is the user's from now on: detached, never stopped here.
  // Its standard error is watched so that a viewer that cannot start is
  // reported by its own words at once, not after the whole wait.
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected("Cannot start Kestrin: " + error_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string program = viewer_->string();
  char arg[] = "--agent-access";
  char* argv[] = {program.data(), arg, nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(err_pipe[0]);
    return std::unexpected("Cannot start Kestrin at " + program + ": " + error_text(rc));
  }
  // Reaped in the background should it end while we still run.
  const auto watch = ChildWatch::start(pid, err_pipe[0], false, true);
  const auto deadline = std::chrono::steady_clock::now() + launch_wait_;
  for (;;) {
    if (auto end = watch->ended(std::chrono::milliseconds(0)))
      return std::unexpected("Kestrin ended before it let agents in: it " + *end);
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(std::string(
          "Kestrin started but did not let agents in within 30 s; another Kestrin window may already hold agent access"));
    auto [state, where] = probe();
    if (state == Probe::Found) return remember(where);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace connect

namespace headless {

std::expected<std::filesystem::path, std::string> default_viewer() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Cannot locate kestrin-cli: " + ec.message());
  return self.parent_path() / "kestrin";
}

namespace {

constexpr std::string_view kExited = "Headless Kestrin exited; outcome unknown, start a new session";

void reader_loop(int in, int out, vornet::Receiver<Job> jobs, std::shared_ptr<ChildWatch> watch) {
  vornet::control::io::LineReader reader(out);
  for (;;) {
    auto job = jobs.recv();
    if (!job) break;
    if (auto end = watch->ended(std::chrono::milliseconds(0))) {
      (void)job->reply.try_send(std::unexpected("Headless Kestrin " + *end + "; nothing was sent, start a new session"));
      continue;
    }
    auto result = vornet::control::client::exchange(in, reader, job->request);
    // A closed or broken pipe most often means the child ended: say how.
    if (!result && (result.error() == kExited || result.error().starts_with("Unknown dispatch outcome: ")))
      if (auto end = watch->ended(std::chrono::seconds(5)))
        result = std::unexpected("Headless Kestrin " + *end + "; outcome unknown, start a new session");
    (void)job->reply.try_send(std::move(result));
  }
  ::close(in);
  ::close(out);
}

}  // namespace

std::expected<std::unique_ptr<Headless>, std::string> Headless::spawn(const std::filesystem::path& viewer) {
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected("Headless Kestrin has no stdin");
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::unexpected("Headless Kestrin has no stdout");
  }
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    return std::unexpected("Headless Kestrin has no stderr");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::string program = viewer.string();
  char arg[] = "--agent-stdio";
  char* argv[] = {program.data(), arg, nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::close(err_pipe[0]);
    return std::unexpected("Cannot start headless Kestrin at " + program + ": " + error_text(rc));
  }
  // What the child says on standard error still reaches ours.
  auto watch = ChildWatch::start(pid, err_pipe[0], true, false);
  auto queue = vornet::bounded_channel<Job>(SIZE_MAX / 2);
  std::thread(reader_loop, to_child[1], from_child[0], std::move(queue.receiver), watch).detach();
  return std::unique_ptr<Headless>(new Headless(std::move(queue.sender), pid, std::move(watch)));
}

Headless::~Headless() {
  if (pid_ > 0) {
    (void)::kill(pid_, SIGKILL);
    (void)::waitpid(pid_, nullptr, 0);
  }
  sender_.reset();  // the reader thread ends once no clone remains
}

Result round_trip(Queue sender, Request request, std::chrono::milliseconds wait) {
  auto slot = vornet::one_slot_channel<Result>();
  if (!sender.try_send(Job{std::move(request), std::move(slot.sender)}))
    return std::unexpected(std::string("Headless Kestrin stopped; start a new session"));
  auto r = slot.receiver.recv_for(wait);
  if (!r) return std::unexpected(std::string("Unknown outcome: headless Kestrin did not reply; inspect state, do not replay"));
  return std::move(*r);
}

}  // namespace headless

namespace auto_mode {

std::expected<headless::Queue, std::string> Private::sender() {
  std::lock_guard lock(mutex_);
  if (headless_ && headless_->ended()) headless_.reset();  // its failure was reported by the call it broke
  if (!headless_) {
    auto h = headless::Headless::spawn(viewer_);
    if (!h) return std::unexpected(h.error());
    headless_ = std::move(*h);
  }
  return headless_->sender();
}

void Private::stop() {
  std::unique_ptr<headless::Headless> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(headless_);
  }
}

}  // namespace auto_mode

}  // namespace kestrin_cli
