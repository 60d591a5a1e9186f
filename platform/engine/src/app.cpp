/*
 * Drives an app's updates over one world of resources and sleeps between them. Systems are
 * registered by schedule and sorted once into a run order, which a step then follows from First to
 * Render before ageing the messages and counting the frame. What a step asks for by way of Redraw
 * decides how long run() sleeps, and a wake, input or a deadline ends that sleep. Failures thrown
 * by systems gather in a shared resource that a step checks at its end. The presentation of frames
 * and the scripted window are here too.
 */
#include "vornet-engine/app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "window_state.hpp"

namespace vornet::engine {

namespace {
// The longest sleep between updates: with no deadline, or one further off than this, run() still
// updates after 60 seconds.
constexpr auto kMaxWait = std::chrono::seconds(60);
}

// The cause is stored before the notify, so a loop about to sleep finds it in its wait predicate
// and the wake is not lost.
void Waker::wake(std::string cause) const {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->causes.push_back(std::move(cause));
    // Copied under the lock and called after it is released, so the hook may itself take this
    // mutex or wake the loop again.
    hook = state_->hook;
  }
  state_->cv.notify_all();
  if (hook) hook();
}

void Presenter::present(const std::function<void()>& swap) {
  // The repeat test is not asked while a screenshot is pending, because the back buffer has to be
  // painted before it can be read.
  if (pending_.empty() && repeats_ && repeats_()) {
    ++held_;
    ++presented_;
    return;
  }
  for (auto& hook : hooks_) hook();
  if (!pending_.empty()) {
    // The list is emptied before the callbacks run: one that asks for another screenshot adds to
    // the next presentation and does not disturb this loop. The buffer is read once, and all the
    // requests share the result.
    auto requests = std::exchange(pending_, {});
    auto shot = reader_ ? reader_() : std::unexpected(std::string("This window cannot be read back"));
    for (auto& r : requests) r.done(r.id, shot);
  }
  if (swap) swap();
  ++presented_;
}

void ScriptedWindow::set_mode(WindowMode m) {
  requests.emplace_back(m == WindowMode::Windowed ? "mode windowed" : "mode fullscreen");
  current_mode = m;
}
void ScriptedWindow::set_size(std::uint32_t w, std::uint32_t h) {
  requests.push_back(fmt::format("size {}x{}", w, h));
  // Takes logical points and stores physical pixels, with the fraction cut off: a width of 801 at
  // scale 1.5 gives 1201.
  width = static_cast<std::uint32_t>(static_cast<float>(w) * pixels_per_point);
  height = static_cast<std::uint32_t>(static_cast<float>(h) * pixels_per_point);
}
void ScriptedWindow::set_min_size(std::uint32_t w, std::uint32_t h) { requests.push_back(fmt::format("min {}x{}", w, h)); }
void ScriptedWindow::maximize() {
  requests.emplace_back("maximize");
  is_maximized = true;
}
std::expected<void, std::string> ScriptedWindow::set_icon(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                                          std::uint32_t h) {
  // Widened to size_t before multiplying, so large sides do not wrap at 32 bits. A 16x16 icon
  // needs 1024 bytes.
  if (w == 0 || h == 0 || rgba.size() != std::size_t{w} * h * 4) return std::unexpected(std::string("Icon size mismatch"));
  requests.push_back(fmt::format("icon {}x{}", w, h));
  return {};
}
bool ScriptedWindow::set_pointer_lock(bool on) {
  locked = on && grants_lock;
  // Tells whether the request took effect: a refused lock answers false, while a release answers
  // true.
  return locked == on;
}
void ScriptedWindow::warp_cursor(Point p) {
  requests.push_back(fmt::format("warp {} {}", p.x, p.y));
  cursor = p;
}

// The earliest request of an update wins, and a tie keeps the first cause. After requests for 500
// ms, 16 ms and 100 ms, the 16 ms one stands. The delay counts from the start of the update, not
// from the moment of the call.
void Redraw::request(Clock::duration delay, std::string cause) {
  Clock::time_point at = now_time + delay;
  if (!deadline || at < *deadline) {
    deadline = at;
    deadline_cause = std::move(cause);
  }
}

// The name is looked up only when the order is built, so it may belong to a system registered
// later. Clearing built_ makes the next step sort again.
SystemConfig& SystemConfig::after(std::string name) {
  app_->systems_[index_].after.push_back(std::move(name));
  app_->built_ = false;
  return *this;
}
SystemConfig& SystemConfig::before(std::string name) {
  app_->systems_[index_].before.push_back(std::move(name));
  app_->built_ = false;
  return *this;
}
SystemConfig& SystemConfig::run_if(Condition condition) {
  // Replaces an earlier condition. It is tested at each run and has no part in the order, so
  // nothing is rebuilt.
  app_->systems_[index_].condition = std::move(condition);
  return *this;
}

// These resources must exist from the start, since the loop fetches them with res(), which asserts
// that they are there.
App::App() : world_(std::make_unique<World>()), clock_([] { return Clock::now(); }) {
  world_->insert(Redraw{});
  world_->insert(Failures{});
  world_->insert(Presenter{});
  add_messages<Event>();
}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() {
  // Resources (GPU devices among them) go before the window and its context.
  world_.reset();
  window_.reset();
}

App App::headless() { return App(); }

bool App::has_window() const { return window_ != nullptr; }

SystemConfig App::add_system(Schedule schedule, std::string name, System fn) {
  systems_.push_back({schedule, std::move(name), std::move(fn), {}, {}, {}});
  built_ = false;
  // The handle keeps an index, not a reference, because systems_ may reallocate as more systems
  // are added. It also points at this app, so finish configuring before moving the app.
  return SystemConfig(this, systems_.size() - 1);
}

// Sorts each schedule separately, so a constraint can only name a system of the same schedule. On
// an error built_ stays false and the next step tries again.
std::expected<void, EngineError> App::build() {
  order_.assign(kScheduleCount, {});
  for (std::size_t s = 0; s < kScheduleCount; ++s) {
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < systems_.size(); ++i)
      if (static_cast<std::size_t>(systems_[i].schedule) == s) members.push_back(i);
    // Gives a position within members, not an index into systems_. Of systems that share a name,
    // the first registered is found.
    auto find = [&](const std::string& name) -> std::optional<std::size_t> {
      for (std::size_t k = 0; k < members.size(); ++k)
        if (systems_[members[k]].name == name) return k;
      return std::nullopt;
    };
    // Edges a -> b: a runs before b.
    std::vector<std::vector<std::size_t>> next(members.size());
    // How many edges still hold a system back. A constraint given twice is counted twice here and
    // listed twice in next, so the two cancel out.
    std::vector<std::size_t> incoming(members.size(), 0);
    for (std::size_t k = 0; k < members.size(); ++k) {
      const SystemEntry& e = systems_[members[k]];
      for (const auto& name : e.after) {
        auto other = find(name);
        if (!other) return std::unexpected(EngineError{fmt::format("System {} runs after unknown system {}", e.name, name)});
        next[*other].push_back(k);
        ++incoming[k];
      }
      for (const auto& name : e.before) {
        auto other = find(name);
        if (!other) return std::unexpected(EngineError{fmt::format("System {} runs before unknown system {}", e.name, name)});
        next[k].push_back(*other);
        ++incoming[*other];
      }
    }
    // Kahn's order, always taking the earliest registered ready system.
    std::vector<bool> done(members.size(), false);
    // The scan restarts at the front for each place. With A, B, C registered and A after C, B is
    // placed first, then C, which frees A: the order is B, C, A.
    for (std::size_t placed = 0; placed < members.size(); ++placed) {
      std::size_t pick = members.size();
      for (std::size_t k = 0; k < members.size(); ++k)
        if (!done[k] && incoming[k] == 0) {
          pick = k;
          break;
        }
      // Nothing is ready though systems remain. The names include those merely waiting behind the
      // cycle as well as those in it.
      if (pick == members.size()) {
        std::string names;
        for (std::size_t k = 0; k < members.size(); ++k)
          if (!done[k]) names += (names.empty() ? "" : ", ") + systems_[members[k]].name;
        return std::unexpected(EngineError{fmt::format("System order has a cycle among: {}", names)});
      }
      done[pick] = true;
      order_[s].push_back(members[pick]);
      for (std::size_t n : next[pick]) --incoming[n];
    }
  }
  built_ = true;
  return {};
}

void App::set_clock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

void App::inject(Event event) {
  // The Window resource, where there is one, takes the new size at once, so systems reading it
  // agree with the message.
  if (auto* resized = std::get_if<Resized>(&event))
    if (auto* window = world_->get<Window>()) {
      window->width = resized->width;
      window->height = resized->height;
    }
  if (std::holds_alternative<CloseRequested>(event)) world_->res<Redraw>().exit();
  world_->res<Messages<Event>>().send(std::move(event));
}

// A throwing condition or system is recorded and the rest still run; the result is a success
// regardless, and step() reports the failure.
std::expected<void, EngineError> App::run_schedule(Schedule schedule) {
  for (std::size_t index : order_[static_cast<std::size_t>(schedule)]) {
    SystemEntry& e = systems_[index];
    try {
      if (e.condition && !e.condition(*world_)) continue;
      e.fn(*world_);
    } catch (const std::exception& ex) {
      world_->res<Failures>().texts.push_back(fmt::format("System {} failed: {}", e.name, ex.what()));
    } catch (...) {
      world_->res<Failures>().texts.push_back(fmt::format("System {} failed", e.name));
    }
  }
  return {};
}

std::expected<void, EngineError> App::step() {
  if (!built_)
    if (auto b = build(); !b) return b;
  Redraw& redraw = world_->res<Redraw>();
  // Read once, so systems of one update share the same time. The deadline is cleared with it: a
  // system that wants further frames must ask again in each update.
  redraw.now_time = clock_();
  redraw.deadline.reset();
  redraw.deadline_cause.clear();
  if (!started_) {
    started_ = true;
    run_schedule(Schedule::Startup);
  }
  for (Schedule s : {Schedule::First, Schedule::PreUpdate, Schedule::UiPass, Schedule::PostUpdate, Schedule::Last,
                     Schedule::Render})
    run_schedule(s);
  for (auto& age : agers_) age(*world_);
  ++world_->frame_;
  // The texts are not cleared here, so a recorded failure is returned by later steps too while it
  // remains in the list.
  const auto& failures = world_->res<Failures>().texts;
  if (!failures.empty()) return std::unexpected(EngineError{failures.front()});
  return {};
}

std::expected<std::uint64_t, EngineError> App::run_until_idle(std::uint64_t max) {
  for (std::uint64_t n = 1; n <= max; ++n) {
    if (auto s = step(); !s) return std::unexpected(s.error());
    const Redraw& redraw = world_->res<Redraw>();
    // A deadline still in the future counts as idle, as nothing here sleeps. A request with zero
    // delay equals now_time and brings another update; one of 16 ms ends the loop.
    if (redraw.exit_requested || !redraw.deadline || *redraw.deadline > redraw.now_time) return n;
  }
  return std::unexpected(EngineError{
      fmt::format("Still repainting after {} updates: {}", max, world_->res<Redraw>().deadline_cause)});
}

std::expected<void, EngineError> App::run() {
  for (;;) {
    if (auto s = step(); !s) return s;
    Redraw& redraw = world_->res<Redraw>();
    if (redraw.exit_requested) return {};
    Clock::time_point now = clock_();
    Clock::time_point until = now + kMaxWait;
    const bool asked = redraw.deadline && *redraw.deadline < until;
    if (asked) until = *redraw.deadline;
    // A wake by a deadline is logged with the cause that asked for it, so a
    // window that does not rest says who keeps it drawing.
    const std::string cause = asked ? redraw.deadline_cause : std::string();
    // Waits until the same moment on each pass, so wakes that the quiet handler deals with cost no
    // update.
    for (;;) {
      const std::size_t logged = wake_log_.size();
      const bool input = pump_events(until);
      if (!cause.empty() && wake_log_.size() > logged && wake_log_.back() == "deadline") wake_log_.back() += ": " + cause;
      if (world_->res<Redraw>().exit_requested || input || !quiet_wake_ || wake_log_.size() == logged) break;
      // A view into the log, valid only until the log grows, hence taken afresh after each pump.
      const std::span<const std::string> causes(wake_log_.data() + logged, wake_log_.size() - logged);
      // Matched by prefix because the cause may have just been appended to "deadline".
      if (std::ranges::any_of(causes, [](const std::string& c) { return c.starts_with("deadline") || c == "input"; }))
        break;
      // Without this, a steady stream of quiet wakes could put off the update that is due.
      if (clock_() >= until) break;
      bool handled = false;
      try {
        // If this throws, handled stays false, so an update follows and its step returns the
        // failure.
        handled = quiet_wake_(*world_, causes);
      } catch (const std::exception& ex) {
        world_->res<Failures>().texts.push_back(fmt::format("Quiet wake failed: {}", ex.what()));
      } catch (...) {
        world_->res<Failures>().texts.push_back("Quiet wake failed");
      }
      if (!handled) break;
    }
    if (world_->res<Redraw>().exit_requested) {
      // Close arrived while waiting: run one more update so systems see it.
      if (auto s = step(); !s) return s;
      return {};
    }
  }
}

bool App::pump_events(std::optional<Clock::time_point> until) {
  if (window_) return window_pump(*this, *window_, until, *waker_.state_, wake_log_);
  std::unique_lock<std::mutex> lock(waker_.state_->mutex);
  auto& state = *waker_.state_;
  // Causes already pending end the wait at once. The untimed wait returns nothing, so the comma
  // expression supplies true.
  bool woken = until ? state.cv.wait_until(lock, *until, [&] { return !state.causes.empty(); })
                     : (state.cv.wait(lock, [&] { return !state.causes.empty(); }), true);
  if (!woken) {
    wake_log_.push_back("deadline");
    return false;
  }
  for (auto& cause : state.causes) wake_log_.push_back(std::move(cause));
  state.causes.clear();
  return false;
}

}  // namespace vornet::engine
