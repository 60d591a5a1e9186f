#pragma once
// The three ways kestrin-cli reaches a viewer: the user's window found through
// the discovery record (optionally launched), a private windowless child on
// pipes, and the automatic mode's private session started on first need.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

#include "vornet-base/channel.hpp"
#include "vornet-control/client.hpp"

namespace kestrin_cli {

using vornet::control::Request;
using Result = vornet::control::client::Result;

// What a started viewer said on its standard error and how it ended, so that
// a child that dies at start is reported by its own words and status rather
// than by the broken pipe it leaves behind. A thread drains the child's
// standard error (passing it on to ours when asked) and keeps the last of it.
class ChildWatch {
 public:
  // Takes the read end of the child's standard error. With `reap` the watch
  // also reaps the child once its standard error closes (a detached viewer);
  // otherwise its owner does.
  static std::shared_ptr<ChildWatch> start(pid_t pid, int stderr_read, bool pass_on, bool reap);
  // How the child ended, waiting up to `grace` for it: "exited with status 3:
  // <the last line of its standard error>"; nothing while it runs.
  std::optional<std::string> ended(std::chrono::milliseconds grace) const;

 private:
  explicit ChildWatch(pid_t pid) : pid_(pid) {}
  void drain(int fd, bool pass_on, bool reap);
  std::optional<int> status() const;  // a wait status, once the child ended
  pid_t pid_;
  mutable std::mutex mutex_;
  std::string tail_;
  bool closed_ = false;
  std::optional<int> reaped_;
};

namespace connect {

enum class Probe { Found, Denied, Absent };

class Connected {
 public:
  Connected(std::expected<std::filesystem::path, std::string> folder, std::optional<std::filesystem::path> viewer,
            std::chrono::milliseconds launch_wait = std::chrono::seconds(30))
      : folder_(std::move(folder)), viewer_(std::move(viewer)), launch_wait_(launch_wait) {}

  // Probe result with the socket path when found.
  std::pair<Probe, std::filesystem::path> probe() const;
  std::optional<std::filesystem::path> current() const;
  void forget();
  std::expected<std::filesystem::path, std::string> socket();

 private:
  std::expected<std::filesystem::path, std::string> folder_;
  std::optional<std::filesystem::path> viewer_;
  std::chrono::milliseconds launch_wait_;
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> cached_;
};

}  // namespace connect

namespace headless {

struct Job {
  Request request;
  vornet::Sender<Result> reply;
};
using Queue = vornet::Sender<Job>;

std::expected<std::filesystem::path, std::string> default_viewer();

class Headless {
 public:
  static std::expected<std::unique_ptr<Headless>, std::string> spawn(const std::filesystem::path& viewer);
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  [[nodiscard]] Queue sender() const { return *sender_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Whether the child has ended (its exchanges then fail with its own words).
  [[nodiscard]] bool ended() const { return watch_->ended(std::chrono::milliseconds(0)).has_value(); }

 private:
  Headless(Queue s, pid_t pid, std::shared_ptr<ChildWatch> watch)
      : sender_(std::move(s)), pid_(pid), watch_(std::move(watch)) {}
  std::optional<Queue> sender_;
  pid_t pid_ = -1;
  std::shared_ptr<ChildWatch> watch_;
};

// One exchange through the child's reader thread, waiting at most `wait`.
Result round_trip(Queue sender, Request request, std::chrono::milliseconds wait = std::chrono::seconds(35));

}  // namespace headless

namespace auto_mode {

class Private {
 public:
  explicit Private(std::filesystem::path viewer) : viewer_(std::move(viewer)) {}
  // The running child's queue; a child that has ended is replaced by a fresh one.
  std::expected<headless::Queue, std::string> sender();
  void stop();

 private:
  std::filesystem::path viewer_;
  std::mutex mutex_;
  std::unique_ptr<headless::Headless> headless_;
};

}  // namespace auto_mode

}  // namespace kestrin_cli
