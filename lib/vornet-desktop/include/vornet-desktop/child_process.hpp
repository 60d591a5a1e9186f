#pragma once
// Child processes of desktop tools (file dialogs, the link and folder opener):
// started from an argument vector, never through a shell, with close-on-exec
// descriptors; every child is reaped, by a poll, a wait after a kill, or a
// detached thread that waits for it.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vornet-desktop/native_fs.hpp"

namespace vornet::desktop::process {

// How a child ended: its exit code, or the signal that ended it.
struct Exit {
  int code = 0;
  int signal = 0;
  [[nodiscard]] bool success() const noexcept { return signal == 0 && code == 0; }
  // "exit status: 2", "signal: 9"
  [[nodiscard]] std::string describe() const;
};

// Where the child's standard output goes: the null device, or a pipe the parent reads.
enum class Output { Null, Pipe };
// Standard input: inherited from this process, or the null device.
enum class Input { Inherit, Null };

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child still running.
  ~Child();

  // Starts `argv[0]` (an absolute program path) with `argv`; standard error goes to the null device.
  static OsResult<Child> spawn(const std::vector<std::string>& argv, Input input, Output output);

  [[nodiscard]] bool running() const noexcept { return pid_ > 0; }
  // The read end of the output pipe (invalid unless Output::Pipe).
  Fd& output() noexcept { return output_; }
  // Without waiting: nothing while the child runs, else how it ended.
  OsResult<std::optional<Exit>> try_wait();
  // Kills the child (errors ignored), waits for it and closes its pipe.
  void kill_and_reap() noexcept;
  // Hands the child to a detached thread named `thread_name` that waits for it;
  // false when that thread could not start (the child is then killed and reaped).
  bool reap_detached(const std::string& thread_name) noexcept;

 private:
  pid_t pid_ = -1;
  Fd output_;
};

}  // namespace vornet::desktop::process
