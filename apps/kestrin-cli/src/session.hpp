#pragma once
// The control session of one kestrin-cli process: the back-end (`Link`), the
// viewer identity learnt by the capabilities handshake, the agent identity,
// the identity check of every reply, restart detection and, in automatic
// mode, the moves between the user's window and a private windowless viewer.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "arguments.hpp"
#include "backends.hpp"
#include "vornet-base/version.hpp"
#include "vornet-control/request.hpp"

namespace kestrin_cli {

using vornet::control::Agent;
using vornet::control::Command;
using vornet::control::Until;

inline constexpr std::string_view version = vornet::kProgramVersion;

struct Named {
  std::filesystem::path path;
};
struct HeadlessLink {
  std::unique_ptr<headless::Headless> child;
};
struct ConnectedLink {
  std::unique_ptr<connect::Connected> window;
};
struct AutoLink {
  std::unique_ptr<connect::Connected> window;
  std::unique_ptr<auto_mode::Private> session;
  std::atomic<bool> private_active{false};
  std::atomic<bool> window_denied{false};
};
using Link = std::variant<Named, HeadlessLink, ConnectedLink, std::unique_ptr<AutoLink>>;

std::expected<Link, std::string> link(const arguments::Options& options);

class Client {
 public:
  static std::expected<std::shared_ptr<Client>, std::string> connect(Link link, std::optional<std::string> expected);

  void introduce(std::string_view name);
  std::optional<Agent> agent() const;
  std::string instance() const;
  void set_instance(std::string id);
  std::expected<std::string, std::string> handshake();
  std::expected<nlohmann::json, std::string> send(Command command, std::optional<std::uint64_t> revision);
  std::expected<nlohmann::json, std::string> exchange(vornet::control::Request request);
  std::expected<nlohmann::json, std::string> verify(nlohmann::json reply) const;
  std::string_view backend() const;
  void ping();
  // True when automatic mode runs privately because the window refused us.
  bool window_refused() const;
  // Nobody waits for this client's answers any more (the agent went away):
  // waits in flight and to come end at their next look.
  void abandon() { abandoned_ = true; }
  [[nodiscard]] bool abandoned() const { return abandoned_; }

  // `seen`, when given, hears each verified reply that does not end the wait.
  std::expected<nlohmann::json, std::string> wait(std::uint64_t operation, Until until, std::chrono::milliseconds timeout,
                                                  const std::function<void(const nlohmann::json&)>& seen = {});
  nlohmann::json wait_timeout(nlohmann::json last_known) const;

  // The agent name kept after removing control characters and cutting to 64.
  static std::string agent_name(std::string_view requested);

 private:
  explicit Client(Link l) : link_(std::move(l)) {}
  std::expected<nlohmann::json, std::string> window(connect::Connected& c, Command command,
                                                    std::optional<std::uint64_t> revision);
  std::expected<nlohmann::json, std::string> exchange_with(connect::Connected& c, const vornet::control::Request& r);
  vornet::control::Request request(Command command, std::optional<std::uint64_t> revision) const;
  // One status query bounded by the deadline: nothing when it has no answer.
  std::optional<std::expected<nlohmann::json, std::string>> observe(std::uint64_t operation,
                                                                    std::chrono::steady_clock::time_point deadline);

  Link link_;
  mutable std::mutex identity_mutex_;
  std::string identity_;
  mutable std::mutex agent_mutex_;
  std::optional<Agent> agent_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace kestrin_cli
