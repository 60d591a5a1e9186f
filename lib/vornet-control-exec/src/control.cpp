// Construction, the per-frame intake with its checks, and the reply envelopes.
#include "vornet-control-exec/control.hpp"

#include <unistd.h>

#include <fmt/core.h>

#include "control_state.hpp"
#include "vornet-control/catalog.hpp"

namespace vornet::control::exec {

// Takes control requests from a socket, a pair of file descriptors or a bare queue, checks them
// and sends the replies. The factories wrap one such source in a Control. From then on poll, once
// per frame, and answer_between_frames draw requests through next_request and pass them to answer,
// which refuses, parks or executes them. Both entry points share the held request, which goes
// ahead of the queue, and the freshness flag, which answer clears before anything that may change
// the state. Replies carry the instance identity and the revision, which validate compares with
// those a request names.
struct Control::Source {
  std::variant<std::monostate, endpoint::socket::Endpoint, endpoint::stdio::Pipes> owner;
  std::optional<Receiver<Pending>> queue;  // when no endpoint owns it
  // The queue is dereferenced without a check, so a source that has no endpoint must have its
  // queue filled before the first call, as with_source does.
  Receiver<Pending>& receiver() {
    if (auto* s = std::get_if<endpoint::socket::Endpoint>(&owner)) return s->receiver();
    if (auto* p = std::get_if<endpoint::stdio::Pipes>(&owner)) return p->receiver();
    return *queue;
  }
  // How many client connections are read at once: the socket's bounded set,
  // or the one client of the standard streams or of a bare queue.
  [[nodiscard]] int clients_at_once() const {
    return std::holds_alternative<endpoint::socket::Endpoint>(owner) ? endpoint::connections_at_once : 1;
  }
};

// Joins process id and start time, for example 4242-1700000000000000000. Two viewers running at
// once differ in the first part, and a later process that gets the same id differs in the second.
// A clock set before the epoch gives an error instead of a negative number.
std::expected<std::string, std::string> instance() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::unexpected(std::string("second time provided was later than self"));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("{}-{}", ::getpid(), ns);
}

Control::State::State(std::unique_ptr<Source> source, std::string instance, bool headless,
                      std::shared_ptr<endpoint::Standing> standing)
    : source_(std::move(source)), standing_(std::move(standing)), headless_(headless), instance_(std::move(instance)) {}

// Defined here because destroying the unique_ptr to Source needs the complete type, which only
// this source file has.
Control::State::~State() = default;

Control::Control(std::unique_ptr<Source> source, std::string instance, bool headless,
                 std::shared_ptr<endpoint::Standing> standing)
    : state_(std::make_unique<State>(std::move(source), std::move(instance), headless, std::move(standing))) {}

Control::~Control() = default;

bool Control::closed() const { return state_->closed_; }
bool Control::headless() const { return state_->headless_; }
const std::string& Control::instance() const { return state_->instance_; }
std::uint64_t Control::revision() const { return state_->revision_; }
const std::map<std::uint64_t, Operation>& Control::operations() const { return state_->operations_; }
std::optional<presence::Status> Control::agent() const {
  return state_->presence_.status(newest_busy(), Clock::now());
}
void Control::disconnect_agent() { state_->presence_.disconnect(); }
// The map is ordered by id, so with operations 3 and 7 the size goes to 7. It is dropped when
// there are no operations, and a second call replaces the first size.
void Control::request_viewport(std::array<std::uint32_t, 2> size) {
  if (!state_->operations_.empty()) state_->operations_.rbegin()->second.viewport_request = size;
}
std::shared_ptr<exports::Job>& Control::export_job() { return state_->export_job_; }

int Control::clients_at_once() const { return state_->source_->clients_at_once(); }
// Moving passes on only the pointer to the state, so the State object keeps its address. A
// moved-from Control has no state and may only be destroyed or assigned to.
Control::Control(Control&&) noexcept = default;
Control& Control::operator=(Control&&) noexcept = default;

std::expected<Control, std::string> Control::bind(const std::filesystem::path& path, Wake wake) {
  return bind(path, std::move(wake), endpoint::Timing{});
}

std::expected<Control, std::string> Control::bind(const std::filesystem::path& path, Wake wake,
                                                  const endpoint::Timing& timing) {
  // The qualification is needed: inside a member function a plain instance() would find the
  // member, not the free function.
  auto id = exec::instance();
  if (!id) return std::unexpected(id.error());
  // The endpoint and the Control hold the same Standing, so what publish_standing stores is what
  // the endpoint sees. The identity is also given to both, so it may be moved only after the
  // endpoint has its own.
  auto standing = std::make_shared<endpoint::Standing>();
  auto endpoint = endpoint::socket::Endpoint::bind(path, std::move(wake), *id, timing, standing);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto source = std::make_unique<Source>();
  source->owner = std::move(*endpoint);
  return Control(std::move(source), std::move(*id), false, std::move(standing));
}

// Works like bind but marks the session headless, which makes answer refuse commands that need a
// window, a GPU or a ray-traced still.
std::expected<Control, std::string> Control::pipes(int in, int out, Wake wake) {
  auto id = exec::instance();
  if (!id) return std::unexpected(id.error());
  auto standing = std::make_shared<endpoint::Standing>();
  auto pipes = endpoint::stdio::Pipes::serve(in, out, std::move(wake), *id, {}, standing);
  if (!pipes) return std::unexpected(pipes.error());
  auto source = std::make_unique<Source>();
  source->owner = std::move(*pipes);
  return Control(std::move(source), std::move(*id), true, std::move(standing));
}

// No Standing is passed, so publishing, withdrawing and noting a seen agent do nothing for a bare
// queue.
Control Control::with_source(Receiver<Pending> queue, std::string instance, bool headless) {
  auto source = std::make_unique<Source>();
  source->queue.emplace(std::move(queue));
  return Control(std::move(source), std::move(instance), headless);
}

std::expected<void, std::string> Control::validate(const Request& request) const {
  if (request.api != api_version) {
    return std::unexpected(fmt::format("Kestrin {} speaks control API {}; use the kestrin-cli installed with it",
                                       kBuild, api_version));
  }
  // A request that writes a file needs the identity as much as one that
  // changes the view: a client still talking to a restarted viewer must not
  // write files into the new session.
  const auto* op = request.command.operation();
  const bool writes = op && op->effect == catalog::Effect::File;
  // An absent identity compares unequal to any string. So a plain read may leave it out, a read
  // that names another instance is refused, and a change or a file write without one is refused
  // too.
  if ((request.command.mutates() || writes || request.instance) && request.instance != state_->instance_) {
    return std::unexpected(fmt::format("Wrong or missing instance identity: this viewer is instance {} and the request "
                                       "names {}; a viewer that restarted has a new one, so read get_state before "
                                       "acting again",
                                       state_->instance_, request.instance ? *request.instance : std::string("none")));
  }
  // Naming a revision is optional. With the state at 7, a request naming 6 is refused and one
  // naming none passes.
  if (request.revision && *request.revision != state_->revision_) {
    return std::unexpected(fmt::format("Stale state revision; inspect state: the state is at revision {}, the "
                                       "request names {}",
                                       state_->revision_, *request.revision));
  }
  return {};
}

// The revision is read at the time of the call, so a command's changes must be observed before its
// result is wrapped.
nlohmann::json Control::envelope(nlohmann::json result) const {
  Reply r;
  r.instance = state_->instance_;
  r.revision = state_->revision_;
  r.result = std::move(result);
  return std::move(r).to_value();
}

nlohmann::json Control::error(ErrorBody body) const {
  return Reply::failure(state_->instance_, state_->revision_, std::move(body)).to_value();
}

// Prefers the reader's last refusal and falls back to its status text. This fits the current
// request only because answer forgets older refusals before it dispatches.
std::string Control::refused(const Host& host) {
  const auto& reader = host.app.state().reader;
  if (reader.last_refusal()) return reader.last_refusal()->text();
  return reader.status().text();
}

std::optional<Pending> Control::next_request() {
  // The held request was received before anything still in the queue, so it goes first to keep the
  // order of arrival. The exchange empties the slot for the next one.
  if (state_->held_) return std::exchange(state_->held_, std::nullopt);
  auto item = state_->source_->receiver().try_recv();
  if (item) return std::move(*item);
  // An empty queue also ends up here, but only a disconnected one closes the control.
  if (item.error() == ChannelError::Disconnected) state_->closed_ = true;
  return std::nullopt;
}

void Control::withdraw_standing() {
  if (state_->standing_) state_->standing_->withdraw();
}

void Control::publish_standing(const Host& host) {
  // A stale observation is not published, since the text and the revision could then disagree with
  // the application.
  if (!state_->standing_ || !state_->observed_fresh_) return;
  auto answers = std::make_shared<endpoint::Standing::Answers>();
  answers->instance = state_->instance_;
  answers->revision = state_->revision_;
  answers->state = state_line(host);
  if (const auto& present = state_->presence_.present()) answers->agent = Agent{present->name, present->session};
  state_->standing_->publish(std::move(answers));
}

// Passes a sighting recorded in the shared Standing on to presence. Both entry points do this
// before they take requests, so presence is up to date when an agent is admitted or compared.
void Control::note_agent_seen() {
  if (!state_->standing_) return;
  if (auto seen = state_->standing_->take_agent_seen()) state_->presence_.saw(*seen);
}

void Control::poll(Host& host) {
  note_agent_seen();
  observe(host);
  // The cap keeps a busy client from holding up the frame; what is left stays queued for the next
  // one.
  for (std::size_t taken = 0; taken < kRequestsPerFrame; ++taken) {
    auto item = next_request();
    if (!item) return;
    answer(*item, host);
  }
}

// Returns true when the queue is drained and still connected. False means that the state is not
// fresh, that a request now waits in the held slot for poll, or that the source has closed.
bool Control::answer_between_frames(Host& host) {
  // Between two frames nothing changes the application, so the last frame's
  // observation is the state: a read answered now says what the next frame
  // would have said before it polled anything.
  if (!state_->observed_fresh_) return false;
  note_agent_seen();
  for (;;) {
    auto item = next_request();
    if (!item) return !state_->closed_;
    const Request& request = item->request;
    const auto* entry = request.command.operation();
    const bool reads = entry && (entry->road == catalog::Road::Observed || entry->road == catalog::Road::Listed);
    // A new agent, or a new name, is shown in the agents panel: that takes a frame.
    const auto& present = state_->presence_.present();
    // A request without an agent counts as known. Otherwise both session and name must match, so
    // the same session under a new name waits for a frame.
    const bool known = !request.agent || (present && present->session == request.agent->session &&
                                          present->name == request.agent->name);
    if (!reads || !known) {
      // The slot is free here, because next_request empties it before it looks at the queue. The
      // reply channel moves along, so the client simply waits for poll to answer.
      state_->held_ = std::move(*item);
      return false;
    }
    answer(*item, host);
  }
}

// Takes the request by reference because stills and captures move it out and are answered later;
// the other paths reply before returning.
void Control::answer(Pending& pending, Host& host) {
  const auto now = Clock::now();
  auto reply = [&](const nlohmann::json& value) { (void)pending.reply.try_send(compact(value)); };
  auto refuse = [&](ErrorCode code, std::string_view detail) { reply(error(ErrorBody::make(code, detail))); };
  const Request& request = pending.request;
  const Command& command = request.command;

  // Comes before everything else, so an expired request leaves no trace in presence or state.
  if (pending.deadline < now) return refuse(ErrorCode::Expired, "Request expired before dispatch");
  if (request.agent) {
    if (auto admitted = state_->presence_.admit(*request.agent, now); !admitted) {
      return refuse(ErrorCode::Disconnected, admitted.error());
    }
  }
  const auto* entry = command.operation();
  // A command without a catalog entry is treated as an arm: it goes to execute and counts as a
  // possible change.
  const auto road = entry ? entry->road : catalog::Road::Arm;
  if (state_->headless_) {
    auto needs = [&](catalog::Need n) { return entry && std::ranges::find(entry->needs, n) != entry->needs.end(); };
    // The window is tested first, so a command that needs both is reported as needing a window.
    const char* lacking = needs(catalog::Need::Window) ? "a window" : needs(catalog::Need::Gpu) ? "a GPU renderer" : nullptr;
    if (lacking) {
      return refuse(ErrorCode::Unavailable,
                    fmt::format("{} needs {}; this headless session has none. Use the running Kestrin app instead.",
                                command.tag(), lacking));
    }
    if (road == catalog::Road::Still) {
      return refuse(ErrorCode::Unavailable, "Headless sessions run no ray-traced stills");
    }
  }
  if (road == catalog::Road::Still) return park_still(std::move(pending), host);
  // Clears what earlier requests left, so a refusal found after execution belongs to this one.
  host.app.forget_refusal();
  state_->executing_ = command.tag();
  // An observed read only reads what the last observation already counted;
  // anything else may change the state the reply's revision stands for.
  const bool reads_only = road == catalog::Road::Observed;
  // Cleared before validation, so even a refused request of this kind stops publishing and
  // between-frame answers until the flag is set again.
  if (!reads_only) state_->observed_fresh_ = false;
  std::expected<nlohmann::json, std::string> outcome = std::unexpected(std::string());
  if (auto valid = validate(request); !valid) {
    outcome = std::unexpected(valid.error());
  } else if (road == catalog::Road::Frame) {
    // Only one capture can be parked or in flight; a second is refused rather than queued.
    if (state_->capture_ || state_->capture_in_flight_) return refuse(ErrorCode::Busy, "A capture is already pending");
    // Must come before the move below, because request and command refer into pending.
    state_->presence_.note(request.agent, command, nullptr, now);
    state_->capture_ = std::move(pending);
    // Asks for a frame at once, since the capture is answered from a frame and an idle window
    // might not draw one soon.
    if (host.repaint) host.repaint(std::chrono::milliseconds(0));
    return;
  } else if (command.op == Op::State) {
    // The state reply is written as text straight from the observed state:
    // it is the one read agents repeat most, and as a value tree it is
    // copied, written out and freed again for every request.
    state_->presence_.note(request.agent, command, nullptr, now);
    return (void)pending.reply.try_send(state_line(host));
  } else {
    outcome = execute(command, host);
  }
  if (outcome) {
    // Presence reads the result here, before it is moved into the reply. The clock is read again
    // because execution may have taken time.
    state_->presence_.note(request.agent, command, *outcome, Clock::now());
    // Observing before the envelope is built lets the reply carry the revision that includes this
    // command's changes, and later requests in the same frame are checked against it.
    if (!reads_only) observe(host);
    return reply(envelope(std::move(*outcome)));
  }
  auto body = ErrorBody::make(ErrorCode::Rejected, outcome.error());
  if (const auto& refusal = host.app.state().reader.last_refusal()) {
    body = body.with_reason(std::string(refusal->code_text()));
  }
  host.app.forget_refusal();
  reply(error(std::move(body)));
}

}  // namespace vornet::control::exec
