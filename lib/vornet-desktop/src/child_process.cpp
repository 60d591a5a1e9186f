#include "vornet-desktop/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "vornet-base/own_environment.hpp"
#include "vornet-base/thread.hpp"


namespace vornet::desktop::process {

namespace {

Exit exit_of(int status) {
  if (WIFSIGNALED(status)) return Exit{0, WTERMSIG(status)};
  return Exit{WIFEXITED(status) ? WEXITSTATUS(status) : 0, 0};
}

void wait_for(pid_t pid) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string Exit::describe() const {
  return signal != 0 ? fmt::format("signal: {}", signal) : fmt::format("exit status: {}", code);
}

Child::Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    output_ = std::move(other.output_);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

OsResult<Child> Child::spawn(const std::vector<std::string>& argv, Input input, Output output) {
  if (argv.empty()) return std::unexpected(OsError::other("no program"));
  int pipe_fds[2] = {-1, -1};
  if (output == Output::Pipe && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(OsError::last());
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input == Input::Null) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output == Output::Pipe) {
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The caller's environment, without what the viewer set for itself.
  auto environment = vornet::child_environment();
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, args.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(OsError::from_errno(error));
  Child child;
  child.pid_ = pid;
  child.output_ = std::move(read_end);
  return child;
}

OsResult<std::optional<Exit>> Child::try_wait() {
  if (pid_ <= 0) return std::unexpected(OsError::other("no child process"));
  int status = 0;
  pid_t got = -1;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::unexpected(OsError::last());
  if (got == 0) return std::optional<Exit>();
  pid_ = -1;
  return std::optional<Exit>(exit_of(status));
}

void Child::kill_and_reap() noexcept {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_for(pid_);
    pid_ = -1;
  }
  output_.reset();
}

bool Child::reap_detached(const std::string& thread_name) noexcept {
  if (pid_ <= 0) {
    output_.reset();
    return true;
  }
  const pid_t pid = std::exchange(pid_, -1);
  output_.reset();
  bool started = false;
  try {
    auto handle = spawn_named(thread_name, [pid] { wait_for(pid); });
    started = !handle.is_finished() || handle.join().has_value();
  } catch (...) {
    started = false;
  }
  if (!started) {
    ::kill(pid, SIGKILL);
    wait_for(pid);
  }
  return started;
}

}  // namespace vornet::desktop::process
