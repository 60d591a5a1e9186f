#pragma once
// Who the connected agent is, what it does now and what it did last, and the
// agent sessions the user disconnected. Main-thread only.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace vornet::control {
struct Agent;
struct Command;
}  // namespace vornet::control

namespace vornet::control::exec::presence {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kRecent = 3;
inline constexpr std::size_t kDisconnected = 16;
inline constexpr auto kVisible = std::chrono::seconds(45);
inline constexpr auto kShown = std::chrono::seconds(2);

namespace activity {
struct Opening {
  std::string file;
  bool operator==(const Opening&) const = default;
};
struct Showing {
  bool operator==(const Showing&) const = default;
};
struct Navigating {
  bool operator==(const Navigating&) const = default;
};
struct Measuring {
  bool operator==(const Measuring&) const = default;
};
struct Finding {
  std::uint64_t count = 0;
  bool operator==(const Finding&) const = default;
};
struct Capturing {
  bool operator==(const Capturing&) const = default;
};
struct Exporting {
  std::string file;
  std::uint64_t sheets = 0;
  bool operator==(const Exporting&) const = default;
};
struct Adjusting {
  bool operator==(const Adjusting&) const = default;
};
}  // namespace activity
using Activity = std::variant<activity::Opening, activity::Showing, activity::Navigating, activity::Measuring,
                              activity::Finding, activity::Capturing, activity::Exporting, activity::Adjusting>;

struct Done {
  Activity activity;
  Clock::time_point finished;
};

struct Present {
  std::string name;
  std::string session;
  std::optional<Activity> activity;
  std::deque<Done> recent;  // newest first
  Clock::time_point seen;
  std::optional<Clock::time_point> show_until;
};

struct Status {
  std::string name;
  std::optional<Activity> activity;
  std::deque<Done> recent;
  // When this snapshot next changes with no request in between: the shown
  // activity ends, or the agent is no longer counted as present. A window
  // that draws nothing while it rests looks again then, and only then.
  std::optional<Clock::time_point> changes_at;
};

// The activity a command and its result stand for, if any.
std::optional<Activity> activity_of(const Command& command, const nlohmann::json& result);

class Presence {
 public:
  // The agent check of the intake: a failure text refuses the request ("disconnected").
  std::expected<void, std::string> admit(const Agent& agent, Clock::time_point now);
  // Records the requesting agent's activity for a command's result.
  void note(const std::optional<Agent>& agent, const Command& command, const nlohmann::json& result,
            Clock::time_point now);
  [[nodiscard]] std::optional<Status> status(bool busy, Clock::time_point now) const;
  // The present agent was heard from at `when` (a request answered elsewhere).
  void saw(Clock::time_point when) {
    if (present_ && when > present_->seen) present_->seen = when;
  }
  void disconnect();

  [[nodiscard]] const std::optional<Present>& present() const { return present_; }
  [[nodiscard]] const std::deque<std::string>& disconnected() const { return disconnected_; }

 private:
  std::optional<Present> present_;
  std::deque<std::string> disconnected_;
};

inline constexpr std::string_view kDisconnectedText =
    "The user disconnected this agent in Kestrin. Ask them before connecting again; restarting the MCP server "
    "starts a new connection.";

}  // namespace vornet::control::exec::presence
