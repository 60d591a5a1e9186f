// Operation records: how accepted changes are recorded, observed until they
// are presented or settled, and reported.
#include <fmt/core.h>

#include "control_state.hpp"
#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/snapshot.hpp"
#include "vornet-control-exec/stills_window.hpp"
#include "vornet-base/json.hpp"

namespace vornet::control::exec {

namespace {

Millis millis_since(Clock::time_point from, Clock::time_point now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - from).count();
  return ns <= 0 ? Millis{0} : static_cast<Millis>(ns) / 1'000'000;
}

bool live(OperationStatus s) {
  return s == OperationStatus::Queued || s == OperationStatus::Presented || s == OperationStatus::Settled;
}

// Each logical extent times the scale, rounded half away from zero, within 0..16384.
std::uint32_t physical(float points, float scale) {
  const double v = std::round(static_cast<double>(points) * static_cast<double>(scale));
  if (!(v > 0)) return 0;
  return v > 16384 ? 16384U : static_cast<std::uint32_t>(v);
}

// Whether two state texts that differ as text hold equal values.
bool same_value(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  auto x = json::parse_sorted(a);
  auto y = json::parse_sorted(b);
  return x && y && *x == *y;
}

}  // namespace

std::array<std::uint32_t, 2> realized_viewport(const Host& host) {
  return {physical(host.viewport.right - host.viewport.left, host.scale),
          physical(host.viewport.bottom - host.viewport.top, host.scale)};
}

std::optional<std::uint64_t> document_session(const application::Application& app) {
  const auto& project = app.state().reader.project();
  if (!project || !project->session) return std::nullopt;
  return project->session->number;
}

std::expected<void, std::string> guard(const application::Application& app, std::uint64_t session) {
  const auto current = document_session(app);
  if (current == session) return {};
  // Sessions are numbered across the whole run, one a file opened: an agent
  // that guesses one (or keeps one from before an open) hears the current.
  if (current)
    return std::unexpected(fmt::format("{}: the open project's session is {}, not {}; each file opened gets a new "
                                       "number, which get_state and the open's operation record name",
                                       kStale, *current, session));
  if (app.state().reader.opening())
    return std::unexpected(fmt::format("{}: no project is open yet, one is still opening; wait for the open to settle, "
                                       "then pass the session get_state names",
                                       kStale));
  return std::unexpected(fmt::format("{}: no project is open (get_state shows session null); open one with open_file, "
                                     "then pass the session its reply names",
                                     kStale));
}

nlohmann::json Control::record_mutation(Host& host, bool awaits_load,
                                        std::optional<app::reader::EntrySelection> target,
                                        std::optional<std::uint64_t> prior_session) {
  // An agent's change takes the view back from a fly-through.
  if (host.end_flight) host.end_flight();
  host.flight.requested = host.flight.captured = host.flight.boosted = false;
  const std::uint64_t id = ++state_->last_operation_;
  for (auto& [kept, op] : state_->operations_) {
    if (!live(op.status)) continue;
    op.status = OperationStatus::Superseded;
    op.detail = fmt::format("operation {} ({}) replaced it", id, state_->executing_.empty() ? std::string_view("a change") : state_->executing_);
  }
  Operation op;
  op.generation = host.app.state().reader.generation();
  op.revision = state_->revision_ + 1;
  op.accepted = Clock::now();
  op.intent = intent(host);
  op.awaiting_target = awaits_load;
  op.target = target;
  op.prior_session = prior_session;
  op.command = std::string(state_->executing_);
  state_->operations_.emplace(id, std::move(op));
  while (state_->operations_.size() > kOperationHistory) state_->operations_.erase(state_->operations_.begin());
  state_->observed_text_.clear();
  state_->observed_fresh_ = false;
  if (host.repaint) host.repaint(std::chrono::milliseconds(0));
  return {{"operation", id}, {"status", "queued"}};
}

Outcome Control::operation(std::uint64_t id) const {
  auto it = state_->operations_.find(id);
  if (it == state_->operations_.end()) return std::unexpected(std::string("Operation expired or unknown in this instance"));
  const Operation& op = it->second;
  OperationRecord r;
  r.operation = id;
  r.status = op.status;
  r.generation = op.generation;
  r.revision = op.revision;
  r.elapsed_ms = millis_since(op.accepted, Clock::now());
  r.detail = op.detail;
  r.reason = op.reason;
  r.presented_ms = op.presented_ms;
  r.settled_ms = op.settled_ms;
  r.timing_origin = "accepted application dispatch (excludes host startup)";
  auto value = r.to_value();
  // An open names the session its file was given, which every command on
  // that file then passes.
  if (value && op.opened_session) (*value)["session"] = *op.opened_session;
  return value;
}

std::string Control::not_current(const std::uint64_t* id) const {
  std::string newest = state_->operations_.empty()
                           ? std::string("no change was made yet, so make one first")
                           : fmt::format("the newest is {} (get_state's last_operation)", state_->operations_.rbegin()->first);
  if (!id) return "the request names no operation; " + newest;
  auto it = state_->operations_.find(*id);
  if (it == state_->operations_.end()) return fmt::format("operation {} is not kept; {}", *id, newest);
  const Operation& op = it->second;
  if (op.status != OperationStatus::Settled)
    return fmt::format("operation {} is {}{}; {}", *id, text(op.status),
                       op.status == OperationStatus::Queued || op.status == OperationStatus::Presented
                           ? ", so wait for it to settle"
                           : "",
                       newest);
  return fmt::format("operation {} settled at revision {} and the state is now at {}; {}", *id, op.revision, state_->revision_,
                     newest);
}

bool Control::newest_busy() const {
  return !state_->operations_.empty() && state_->operations_.rbegin()->second.status == OperationStatus::Queued;
}

void Control::observe(Host& host) {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  // 1. Session tracking: a new document starts with the fingerprint its
  // control `open` recorded, else with none.
  const auto session = document_session(host.app);
  if (session != state_->observed_session_) {
    state_->observed_session_ = session;
    state_->fingerprint_.clear();
    bool opened_here = false;
    for (const auto& [id, op] : state_->operations_) {
      opened_here = opened_here || (op.opens_file && op.generation == reader.generation());
    }
    if (opened_here && session) {
      std::lock_guard lock(state_->opened_fingerprint_->mutex);
      state_->fingerprint_ = state_->opened_fingerprint_->text;
    }
  }
  // 2-5. Snapshot, detail readiness and revision.
  // The adaptive render scale returns to full a moment after the camera
  // stops; it and the render target it sizes are reported but never count as
  // a change of state, or a settled operation would be superseded by the
  // renderer's own recovery. The target at rest still does. The diagnostics
  // change with every frame and never count either.
  // The state is compared as compact text, which is cheap to write and to
  // compare; only text that differs is read back, so that numbers equal as
  // values but not as text (0 and -0) do not count as a change.
  const auto spans = write_compared(state_->observing_, host);
  // The full snapshot is kept only for what hands it out later: a parked
  // capture's state file and a still request's recorded state.
  if (state_->capture_ || state_->capture_in_flight_ || (state_->still_ && state_->still_->pending)) state_->last_snapshot_ = snapshot(host);
  auto wait_for_next = [&] {
    if (!host.completion) {
      state_->presentation_wait_ = std::numeric_limits<std::uint64_t>::max();
      return;
    }
    const auto submitted = host.completion->submitted();
    state_->presentation_wait_ =
        submitted == std::numeric_limits<std::uint64_t>::max() ? submitted : submitted + 1;
  };
  if (host.detail_ready != state_->detail_ready_) {
    state_->detail_ready_ = host.detail_ready;
    wait_for_next();
  }
  if (state_->observing_ != state_->observed_text_ && !same_value(state_->observing_, state_->observed_text_)) {
    std::swap(state_->observed_text_, state_->observing_);
    state_->observed_spans_ = spans;
    ++state_->revision_;
    wait_for_next();
  }
  state_->observed_fresh_ = true;
  // 6-8. Advance the live operations.
  const bool busy = !reader.idle();
  const bool presented = host.completion && host.completion->released(state_->presentation_wait_) &&
                         host.completion->pipelines_ready();
  const auto current_view = view(host);
  IntentOnce current_intent{*this, host, std::nullopt};
  bool pending = state_->capture_.has_value() || state_->capture_in_flight_;
  for (auto& [id, op] : state_->operations_) {
    if (!live(op.status)) continue;
    advance(op, host, current_view, current_intent, busy, presented);
    pending = pending || op.status == OperationStatus::Queued || op.status == OperationStatus::Presented;
  }
  if (pending && host.repaint) host.repaint(std::chrono::milliseconds(16));
}

void Control::advance(Operation& op, Host& host, const std::optional<View>& view, IntentOnce& intent, bool busy,
                      bool presented) {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  const auto now = Clock::now();
  if (op.generation != reader.generation()) {
    op.status = OperationStatus::Superseded;
    op.detail = "another file or entry was opened after it, in the window or by a newer request";
    return;
  }
  if (op.viewport_request) {
    const auto realized = realized_viewport(host);
    if (realized != *op.viewport_request) {
      if (now - op.accepted > std::chrono::seconds(2)) {
        op.status = OperationStatus::Failed;
        op.detail = fmt::format("Window manager did not realize requested viewport; actual physical size [{}, {}]",
                                realized[0], realized[1]);
      } else {
        op.status = OperationStatus::Queued;
      }
      return;
    }
    op.viewport_request.reset();
    op.revision = state_->revision_;
  }
  if (op.awaiting_target) {
    if (busy) return;
    bool reached = view.has_value();
    if (reached && op.target) {
      const bool is_model = std::holds_alternative<ModelView>(view->value);
      reached = is_model == op.target->model && view->occurrence == op.target->index;
      // A model kept on screen after this request failed (a drawing that could
      // not be placed, say) is not what the request asked for.
      if (reached && is_model) reached = reader.model_generation() == reader.generation();
    }
    if (reached && op.opens_file && op.prior_session) {
      const auto session = document_session(host.app);
      reached = session && *session != *op.prior_session;
    }
    if (!reached) {
      op.status = OperationStatus::Failed;
      op.detail = reader.status().text();
      if (auto reason = reader.status().reason()) op.reason = std::string(*reason);
      return;
    }
    op.revision = state_->revision_;
    if (op.opens_file) op.opened_session = document_session(host.app);
    if (!presented) return;
    op.awaiting_target = false;
    op.intent = intent.get();
  }
  if (op.revision != state_->revision_) {
    if (op.status == OperationStatus::Settled || op.intent != intent.get()) {
      op.detail = op.status == OperationStatus::Settled
                      ? "the state changed after it had settled"
                      : "the view was changed before it settled, by the user or outside this request";
      op.status = OperationStatus::Superseded;
      return;
    }
    op.revision = state_->revision_;
  }
  if (!presented) return;
  if (!op.presented_ms) op.presented_ms = millis_since(op.accepted, now);
  if (host.detail_ready || state.home) {
    op.status = OperationStatus::Settled;
    if (!op.settled_ms) op.settled_ms = millis_since(op.accepted, now);
  } else {
    op.status = OperationStatus::Presented;
  }
}

}  // namespace vornet::control::exec
