#pragma once
// Agent access for the window: whether local AI agents may drive this viewer,
// and the control endpoint bound or unbound to match. Access is wanted when
// the stored switch in "agent-access.json" is on or the command line asked
// for it (--agent-access); the endpoint is then "agent.sock" in the discovery
// folder, announced by the discovery record. With --control-socket the
// endpoint is bound at that path instead, without a record, whether or not
// access is wanted. Main thread only; the control's wake is thread-safe.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vornet-control-exec/control.hpp"

namespace vornet::host::agents {

namespace issue {
struct AnotherWindow {
  bool operator==(const AnotherWindow&) const = default;
};
struct Unavailable {
  std::string text;
  bool operator==(const Unavailable&) const = default;
};
struct NotSaved {
  std::string text;
  bool operator==(const NotSaved&) const = default;
};
}  // namespace issue
using Issue = std::variant<issue::AnotherWindow, issue::Unavailable, issue::NotSaved>;

namespace request {
struct Switch {
  bool on = false;
};
struct Disconnect {};
}  // namespace request
using Request = std::variant<request::Switch, request::Disconnect>;

// What the agents panel shows.
struct Panel {
  std::optional<Issue> issue;
  std::optional<std::string> cli_path;
  std::optional<control::exec::presence::Status> agent;
  bool available = true;
  bool bound = false;
  bool enabled = false;
};

using ControlSlot = std::optional<control::exec::Control>;

class Agents {
 public:
  // `switch_file`: "agent-access.json", or why its place is unknown.
  Agents(std::expected<std::filesystem::path, std::string> switch_file,
         std::optional<std::filesystem::path> socket_override, bool cli_requested,
         std::expected<std::filesystem::path, std::string> folder);
  // Not movable: the destructor withdraws the record this object published.
  Agents(const Agents&) = delete;
  Agents& operator=(const Agents&) = delete;
  ~Agents() { withdraw(); }

  void sync(ControlSlot& control, const control::exec::Control::Wake& wake);
  Panel frame(std::vector<Request> requests, ControlSlot& control, const control::exec::Control::Wake& wake);
  void withdraw();

  [[nodiscard]] const std::optional<Issue>& issue() const { return issue_; }
  [[nodiscard]] bool enabled() const { return enabled_; }
  // Why the endpoint the command line asked for (--control-socket or
  // --agent-access) could not be made, as a sentence for the terminal; the
  // panel shows the same issue. Nothing when it was made or not asked for.
  [[nodiscard]] const std::optional<std::string>& start_problem() const { return start_problem_; }

 private:
  void bind_override(ControlSlot& control, const control::exec::Control::Wake& wake);
  void clear_start_issue();

  std::expected<std::filesystem::path, std::string> folder_;
  std::optional<Issue> issue_;
  std::optional<std::filesystem::path> switch_file_;
  std::optional<std::filesystem::path> socket_override_;
  bool cli_requested_ = false;
  std::optional<std::pair<std::filesystem::path, std::string>> published_;
  std::optional<std::string> cli_path_;
  bool enabled_ = false;
  bool attempted_ = false;
  std::optional<std::string> start_problem_;
};

// Writes the start problem, if any, to standard error after "Kestrin: ", and
// with `json_events` as an "error" launch event too: a script that asked for
// an endpoint learns why there is none. The viewer runs on either way.
void report_start(const Agents& agents, bool json_events);

// "kestrin-cli" beside the running program, when it is there.
std::optional<std::string> cli_beside_executable();

}  // namespace vornet::host::agents
