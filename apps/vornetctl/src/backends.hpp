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

 private:
  Headless(Queue s, pid_t pid) : sender_(std::move(s)), pid_(pid) {}
  std::optional<Queue> sender_;
  pid_t pid_ = -1;
};

// One exchange through the child's reader thread, waiting at most `wait`.
Result round_trip(Queue sender, Request request, std::chrono::milliseconds wait = std::chrono::seconds(35));

}  // namespace headless

namespace auto_mode {

class Private {
 public:
  explicit Private(std::filesystem::path viewer) : viewer_(std::move(viewer)) {}
  std::expected<headless::Queue, std::string> sender();
  void stop();

 private:
  std::filesystem::path viewer_;
  std::mutex mutex_;
  std::unique_ptr<headless::Headless> headless_;
};

}  // namespace auto_mode

}  // namespace kestrin_cli
