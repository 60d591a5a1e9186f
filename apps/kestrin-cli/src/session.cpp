#include "session.hpp"

#include <thread>

#include <unistd.h>

#include "vornet-base/utf8.hpp"
#include "vornet-control/client.hpp"
#include "vornet-control/discovery.hpp"
#include "vornet-control/reply.hpp"
#include "vornet-control/writer.hpp"

namespace kestrin_cli {

namespace vc = vornet::control;
using Clock = std::chrono::steady_clock;

namespace {

const std::string mismatch = "Reply identity/API mismatch; outcome unknown, inspect named viewer";

std::string to_window = "The Kestrin window now lets agents in, so this session switched to it and sent nothing. Read "
                        "get_state before acting: files and operations of the private session are not there.";
std::string to_private = "No Kestrin window lets agents in now, so this session switched to a private session without a "
                         "window and sent nothing. Read get_state before acting.";

std::expected<std::filesystem::path, std::string> viewer_path(const arguments::Options& o) {
  if (o.viewer) return *o.viewer;
  return headless::default_viewer();
}

}  // namespace

std::expected<Link, std::string> link(const arguments::Options& o) {
  using arguments::Backend;
  switch (o.backend) {
    case Backend::Unset: {
      auto viewer = viewer_path(o);
      if (!viewer) return std::unexpected(viewer.error());
      auto a = std::make_unique<AutoLink>();
      a->window = std::make_unique<connect::Connected>(vc::endpoint::discovery::folder(), std::nullopt);
      a->session = std::make_unique<auto_mode::Private>(*viewer);
      return Link(std::move(a));
    }
    case Backend::Connect:
      return Link(ConnectedLink{std::make_unique<connect::Connected>(vc::endpoint::discovery::folder(), std::nullopt)});
    case Backend::Launch: {
      auto viewer = viewer_path(o);
      if (!viewer) return std::unexpected(viewer.error());
      return Link(ConnectedLink{std::make_unique<connect::Connected>(vc::endpoint::discovery::folder(), *viewer)});
    }
    case Backend::Explicit:
      break;
  }
  if (o.headless) {
    auto viewer = viewer_path(o);
    if (!viewer) return std::unexpected(viewer.error());
    auto child = headless::Headless::spawn(*viewer);
    if (!child) return std::unexpected(child.error());
    return Link(HeadlessLink{std::move(*child)});
  }
  return Link(Named{o.socket});
}

std::expected<std::shared_ptr<Client>, std::string> Client::connect(Link l, std::optional<std::string> expected) {
  std::shared_ptr<Client> c(new Client(std::move(l)));
  if (std::holds_alternative<Named>(c->link_) || std::holds_alternative<HeadlessLink>(c->link_)) {
    auto id = c->handshake();
    if (!id) return std::unexpected(id.error());
    if (expected && *expected != *id) return std::unexpected(std::string("Named socket belongs to another instance"));
    c->set_instance(*id);
  }
  return c;
}

std::string Client::agent_name(std::string_view requested) {
  std::string kept;
  std::size_t count = 0;
  std::size_t k = 0;
  const std::string text = vornet::lossy_utf8(requested);
  while (k < text.size() && count < 64) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::string_view ch(text.data() + k, std::min(len, text.size() - k));
    k += ch.size();
    bool control = c < 0x20 || c == 0x7F;
    if (ch.size() == 2 && c == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F) control = true;  // U+0080..U+009F
    if (control) continue;
    kept += ch;
    ++count;
  }
  if (kept.find_first_not_of(" \t\n\v\f\r") == std::string::npos) return "AI agent";
  return kept;
}

void Client::introduce(std::string_view name) {
  std::lock_guard lock(agent_mutex_);
  if (agent_) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  agent_ = Agent{agent_name(name), std::to_string(::getpid()) + "-" + std::to_string(ns)};
}

std::optional<Agent> Client::agent() const {
  if (std::holds_alternative<HeadlessLink>(link_)) return std::nullopt;
  std::lock_guard lock(agent_mutex_);
  return agent_;
}

std::string Client::instance() const {
  std::lock_guard lock(identity_mutex_);
  return identity_;
}

void Client::set_instance(std::string id) {
  std::lock_guard lock(identity_mutex_);
  identity_ = std::move(id);
}

std::string_view Client::backend() const {
  if (std::holds_alternative<HeadlessLink>(link_)) return "headless";
  if (auto* a = std::get_if<std::unique_ptr<AutoLink>>(&link_); a && (*a)->private_active) return "headless";
  return "connected";
}

bool Client::window_refused() const {
  auto* a = std::get_if<std::unique_ptr<AutoLink>>(&link_);
  return a && (*a)->private_active && (*a)->window_denied;
}

vc::Request Client::request(Command command, std::optional<std::uint64_t> revision) const {
  vc::Request r;
  r.revision = revision;
  r.instance = instance();
  r.command = std::move(command);
  r.agent = agent();
  return r;
}

std::expected<std::string, std::string> Client::handshake() {
  vc::Request r;
  r.command = Command::make(vc::Op::Capabilities);
  r.agent = agent();
  auto value = exchange(std::move(r));
  if (!value) return std::unexpected(value.error());
  auto reply = vc::read_envelope(*value);
  if (!reply) return std::unexpected("Incompatible or unavailable viewer: " + vc::compact(*value));
  if (reply->api != 1)
    return std::unexpected("This kestrin-cli " + std::string(version) +
                           " speaks control API 1, which the Kestrin it reached does not: " +
                           (reply->error ? reply->error->detail : std::string()));
  if (reply->error) return std::unexpected("Incompatible or unavailable viewer: " + vc::compact(*value));
  if (!reply->instance) return std::unexpected(std::string("Missing instance identity"));
  return *reply->instance;
}

std::expected<nlohmann::json, std::string> Client::exchange_with(connect::Connected& c, const vc::Request& r) {
  auto path = c.socket();
  if (!path) return std::unexpected(path.error());
  return vc::client::send(*path, r);
}

std::expected<nlohmann::json, std::string> Client::exchange(vc::Request r) {
  if (auto* n = std::get_if<Named>(&link_)) return vc::client::send(n->path, r);
  if (auto* h = std::get_if<HeadlessLink>(&link_)) return headless::round_trip(h->child->sender(), std::move(r));
  if (auto* c = std::get_if<ConnectedLink>(&link_)) return exchange_with(*c->window, r);
  auto& a = *std::get<std::unique_ptr<AutoLink>>(link_);
  if (a.private_active) {
    auto s = a.session->sender();
    if (!s) return std::unexpected(s.error());
    return headless::round_trip(*s, std::move(r));
  }
  return exchange_with(*a.window, r);
}

std::expected<nlohmann::json, std::string> Client::verify(nlohmann::json value) const {
  auto reply = vc::read_envelope(value);
  if (!reply || reply->api != 1 || !reply->instance || *reply->instance != instance())
    return std::unexpected(mismatch);
  return value;
}

std::expected<nlohmann::json, std::string> Client::window(connect::Connected& c, Command command,
                                                          std::optional<std::uint64_t> revision) {
  if (!c.current() || instance().empty()) {
    auto path = c.socket();
    if (!path) return std::unexpected(path.error());
    auto id = handshake();
    if (!id) {
      c.forget();
      return std::unexpected(id.error());
    }
    std::string previous = instance();
    set_instance(*id);
    if (!previous.empty() && previous != *id)
      return std::unexpected("Kestrin restarted as instance " + *id +
                             "; nothing was sent. Read get_state before acting again: sessions and operations from "
                             "before are gone.");
  }
  auto r = request(std::move(command), revision);
  // A request too long to send is refused before anything is written: the
  // window is as it was, and the user hears only why nothing was sent.
  if (auto line = vc::client::encode(r); !line) return std::unexpected(line.error());
  auto value = exchange(std::move(r));
  if (!value) {
    c.forget();
    return std::unexpected(value.error() +
                           ". Kestrin may have closed or restarted; the next call reconnects. Read get_state before "
                           "repeating a change.");
  }
  // A window restarted at the same socket path refuses a request that names
  // the old identity, and says who it is now: that is a restart, and the
  // refused request changed nothing there. The new identity is kept, so the
  // next call goes through.
  if (auto reply = vc::read_envelope(*value); reply && reply->api == 1 && reply->error && reply->instance &&
                                              !reply->instance->empty() && *reply->instance != instance()) {
    set_instance(*reply->instance);
    return std::unexpected("Kestrin restarted as instance " + *reply->instance +
                           "; nothing was sent. Read get_state before acting again: sessions and operations from "
                           "before are gone.");
  }
  // Any other reply from elsewhere: drop the socket so that the next call
  // handshakes instead of failing the same way forever.
  auto verified = verify(std::move(*value));
  if (!verified) c.forget();
  return verified;
}

std::expected<nlohmann::json, std::string> Client::send(Command command, std::optional<std::uint64_t> revision) {
  if (auto* c = std::get_if<ConnectedLink>(&link_)) return window(*c->window, std::move(command), revision);
  if (auto* ap = std::get_if<std::unique_ptr<AutoLink>>(&link_)) {
    auto& a = **ap;
    auto [found, path] = a.window->probe();
    a.window_denied = found == connect::Probe::Denied;
    const bool cached = a.window->current().has_value();
    const bool active = a.private_active;
    auto switch_over = [&](bool to_window_mode) -> std::expected<void, std::string> {
      const bool had = !instance().empty();
      set_instance("");
      if (to_window_mode) {
        a.private_active = false;
        a.session->stop();
      } else {
        a.window->forget();
        a.private_active = true;
      }
      if (had) return std::unexpected(to_window_mode ? to_window : to_private);
      return {};
    };
    if (cached || found == connect::Probe::Found) {
      if (active)
        if (auto s = switch_over(true); !s) return std::unexpected(s.error());
      return window(*a.window, std::move(command), revision);
    }
    if (!active)
      if (auto s = switch_over(false); !s) return std::unexpected(s.error());
    if (instance().empty()) {
      auto id = handshake();
      if (!id) return std::unexpected(id.error());
      set_instance(*id);
    }
  }
  auto value = exchange(request(std::move(command), revision));
  if (!value) return std::unexpected(value.error());
  return verify(std::move(*value));
}

void Client::ping() {
  connect::Connected* c = nullptr;
  if (auto* l = std::get_if<ConnectedLink>(&link_)) c = l->window.get();
  if (auto* a = std::get_if<std::unique_ptr<AutoLink>>(&link_); a && !(*a)->private_active) c = (*a)->window.get();
  if (!c || !c->current() || !agent()) return;
  if (!send(Command::make(vc::Op::Capabilities), std::nullopt)) c->forget();
}

nlohmann::json Client::wait_timeout(nlohmann::json last_known) const {
  return {{"api", 1},
          {"error", vc::ErrorBody::make(vc::ErrorCode::WaitTimeout, "Deadline stops waiting; work was not canceled").to_value()},
          {"instance", instance()},
          {"last_known", std::move(last_known)}};
}

std::optional<std::expected<nlohmann::json, std::string>> Client::observe(std::uint64_t operation,
                                                                          Clock::time_point deadline) {
  Command cmd = Command::make(vc::Op::Operation);
  cmd.set("operation", operation);
  auto r = request(std::move(cmd), std::nullopt);
  auto bounded_trip = [&](headless::Queue q) -> std::optional<std::expected<nlohmann::json, std::string>> {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto wait = std::min(left, std::chrono::milliseconds(35000));
    auto result = headless::round_trip(std::move(q), std::move(r), wait);
    if (!result && Clock::now() >= deadline) return std::nullopt;
    return result;
  };
  if (auto* n = std::get_if<Named>(&link_)) return vc::client::send_until(n->path, r, deadline);
  if (auto* h = std::get_if<HeadlessLink>(&link_)) return bounded_trip(h->child->sender());
  connect::Connected* window = nullptr;
  if (auto* c = std::get_if<ConnectedLink>(&link_)) window = c->window.get();
  if (auto* ap = std::get_if<std::unique_ptr<AutoLink>>(&link_)) {
    auto& a = **ap;
    if (a.private_active) {
      auto s = a.session->sender();
      if (!s) return std::nullopt;
      return bounded_trip(*s);
    }
    window = a.window.get();
  }
  auto path = window->current();
  if (!path) return std::nullopt;
  return vc::client::send_until(*path, r, deadline);
}

std::expected<nlohmann::json, std::string> Client::wait(std::uint64_t operation, Until until,
                                                        std::chrono::milliseconds timeout,
                                                        const std::function<void(const nlohmann::json&)>& seen) {
  // The result of evaluating one verified reply, when it ends the wait.
  auto evaluate = [&](const nlohmann::json& reply) -> std::optional<nlohmann::json> {
    std::optional<vc::OperationRecord> record;
    if (auto r = vc::read_reply(reply))
      if (auto rec = vc::read_operation_record(r->result)) record = std::move(*rec);
    const auto status = record ? std::optional(record->status) : std::nullopt;
    using S = vc::OperationStatus;
    if (status && (*status == S::Settled || (until == Until::Presented && *status == S::Presented))) return reply;
    if (reply.is_object() && reply.contains("error")) return reply;
    if (status && (*status == S::Superseded || *status == S::Failed || *status == S::Canceled)) {
      // The cause the viewer recorded (a damaged file's text, the size a
      // window manager gave, what replaced the change) is what a caller
      // needs first, so it follows the status; the record stays whole under
      // "last_known".
      std::string detail = "Operation ended as " + std::string(vc::text(*status));
      if (record->detail && !record->detail->empty()) detail += ": " + *record->detail;
      auto body = vc::ErrorBody::make(vc::ErrorCode::OperationTerminal, detail).with_reason(record->reason);
      return nlohmann::json{{"api", 1}, {"error", body.to_value()}, {"instance", instance()}, {"last_known", reply}};
    }
    return std::nullopt;
  };
  if (timeout.count() == 0) {
    Command cmd = Command::make(vc::Op::Operation);
    cmd.set("operation", operation);
    auto reply = send(std::move(cmd), std::nullopt);
    if (!reply) return std::unexpected(reply.error());
    if (auto done = evaluate(*reply)) return *done;
    return wait_timeout(*reply);
  }
  const auto deadline = Clock::now() + timeout;
  nlohmann::json last_known = nullptr;
  // A wait that is the first contact with the user's window (a single
  // `--connect wait`) has no socket or identity to poll with yet: its first
  // query makes that contact through the normal send path.
  bool contacted = !instance().empty();
  if (contacted) {
    if (auto* c = std::get_if<ConnectedLink>(&link_)) contacted = c->window->current().has_value();
    if (auto* a = std::get_if<std::unique_ptr<AutoLink>>(&link_); a && !(*a)->private_active)
      contacted = (*a)->window->current().has_value();
  }
  if (!contacted) {
    Command cmd = Command::make(vc::Op::Operation);
    cmd.set("operation", operation);
    auto reply = send(std::move(cmd), std::nullopt);
    if (!reply) return std::unexpected(reply.error());
    if (auto done = evaluate(*reply)) return *done;
    last_known = std::move(*reply);
    if (Clock::now() >= deadline) return wait_timeout(last_known);
  }
  for (;;) {
    if (abandoned_) return std::unexpected("Nobody waits for operation " + std::to_string(operation) + " any more");
    auto answer = observe(operation, deadline);
    if (!answer || Clock::now() > deadline) return wait_timeout(last_known);
    if (!*answer) return std::unexpected(answer->error());
    auto verified = verify(std::move(**answer));
    if (!verified) return std::unexpected(verified.error());
    if (auto done = evaluate(*verified)) return *done;
    if (seen) seen(*verified);
    last_known = std::move(*verified);
    std::this_thread::sleep_until(std::min(Clock::now() + std::chrono::milliseconds(50), deadline));
    if (Clock::now() >= deadline) return wait_timeout(last_known);
  }
}

}  // namespace kestrin_cli
