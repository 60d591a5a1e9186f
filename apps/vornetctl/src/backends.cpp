/*
 * Gives requests a route to a viewer, over the socket of a running one or the pipes of a private
 * child. Connected finds a socket path and remembers it, launching a viewer if it was given one.
 * Headless owns a child process whose pipes are served by a detached thread; round_trip queues a
 * job for that thread and waits on the job's reply slot. Private starts such a child on first
 * need.
 */
#include "backends.hpp"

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

#include "vornet-control/discovery.hpp"

extern char** environ;

namespace kestrin_cli {

namespace discovery = vornet::control::endpoint::discovery;
using vornet::control::io::error_text;

namespace connect {

namespace {

// Connects only to learn whether it can, then closes. A refused permission is kept apart because
// the user needs different advice for it; any other error, such as a socket file with no listener,
// counts as absent.
Probe test_connect(const std::filesystem::path& path) {
  auto fd = vornet::control::io::connect_unix(path.native());
  if (fd) {
    ::close(*fd);
    return Probe::Found;
  }
  return fd.error() == EACCES || fd.error() == EPERM ? Probe::Denied : Probe::Absent;
}

}  // namespace

// A record that is missing, unreadable or of another api number gives Absent with an empty path.
// Otherwise the path comes back even if connecting failed.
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

// A remembered path is returned without a new probe and stays in use until forget clears it.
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
  if (!viewer_)
    return std::unexpected(std::string(
        "No Kestrin with AI agents turned on is running. Ask the user to open Kestrin and turn on AI agents with the "
        "sparkles button at the top right, or start this server with --launch."));
  // The launched viewer is the user's from now on: detached, never stopped here.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The viewer must neither read this process's input nor mix its output into ours.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // In a session of its own the viewer does not get a Ctrl-C typed at our terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string program = viewer_->string();
  char arg[] = "--agent-access";
  char* argv[] = {program.data(), arg, nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("Cannot start Kestrin at " + program + ": " + error_text(rc));
  // Reap it in the background should it end while we still run.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  const auto deadline = std::chrono::steady_clock::now() + launch_wait_;
  for (;;) {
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

// Owns both pipe ends and finishes one exchange before taking the next job, so replies cannot be
// mixed up. A reply whose caller has stopped waiting is dropped.
void reader_loop(int in, int out, vornet::Receiver<Job> jobs) {
  vornet::control::io::LineReader reader(out);
  for (;;) {
    auto job = jobs.recv();
    if (!job) break;
    auto result = vornet::control::client::exchange(in, reader, job->request);
    (void)job->reply.try_send(std::move(result));
  }
  ::close(in);
  ::close(out);
}

}  // namespace

std::expected<std::unique_ptr<Headless>, std::string> Headless::spawn(const std::filesystem::path& viewer) {
  int to_child[2];
  int from_child[2];
  // O_CLOEXEC keeps the pipe ends out of other programs started here. The copies that dup2 makes
  // as descriptors 0 and 1 lack the flag, so the viewer keeps those.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected("Headless Kestrin has no stdin");
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::unexpected("Headless Kestrin has no stdout");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::string program = viewer.string();
  char arg[] = "--agent-stdio";
  char* argv[] = {program.data(), arg, nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  // The child's ends are closed here whether or not it started. If its write end stayed open in
  // this process, the reader would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::unexpected("Cannot start headless Kestrin at " + program + ": " + error_text(rc));
  }
  auto queue = vornet::bounded_channel<Job>(SIZE_MAX / 2);
  std::thread(reader_loop, to_child[1], from_child[0], std::move(queue.receiver)).detach();
  return std::unique_ptr<Headless>(new Headless(std::move(queue.sender), pid));
}

// The kill comes first, so that waitpid does not wait for a child that is still serving.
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
  // After a timeout the request may still have been carried out, so the message warns against
  // sending it again.
  if (!r) return std::unexpected(std::string("Unknown outcome: headless Kestrin did not reply; inspect state, do not replay"));
  return std::move(*r);
}

}  // namespace headless

namespace auto_mode {

// The lock is held across the spawn so that two first callers share one child. A failed spawn
// stores nothing, and the next call tries again.
std::expected<headless::Queue, std::string> Private::sender() {
  std::lock_guard lock(mutex_);
  if (!headless_) {
    auto h = headless::Headless::spawn(viewer_);
    if (!h) return std::unexpected(h.error());
    headless_ = std::move(*h);
  }
  return headless_->sender();
}

// The child is moved out under the lock but destroyed after its release, so sender is not held up
// by the wait in ~Headless. A later sender call starts a new child.
void Private::stop() {
  std::unique_ptr<headless::Headless> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(headless_);
  }
}

}  // namespace auto_mode

}  // namespace kestrin_cli
