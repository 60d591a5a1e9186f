#include "host/window_control.hpp"

#include <algorithm>
#include <cmath>

#include "host/flight.hpp"
#include "host/host_ui.hpp"
#include "host/window_sheets.hpp"
#include "viewer/viewer.hpp"
#include "vornet-control-exec/host.hpp"
#include "vornet-engine/window_control.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::host::window_control {

namespace {

constexpr std::string_view kWakeCause = "control";

// The renderer's completion clock as the control reads it.
class RenderClock final : public control::exec::GpuClock {
 public:
  explicit RenderClock(render::GpuCompletion clock) : clock_(std::move(clock)) {}
  [[nodiscard]] std::uint64_t submitted() const override { return clock_.submitted(); }
  [[nodiscard]] bool released(std::uint64_t marker) const override { return clock_.released(marker); }
  [[nodiscard]] bool pipelines_ready() const override { return clock_.pipelines_ready(); }

 private:
  render::GpuCompletion clock_;
};

// The content viewport request: the window leaves full screen and takes the
// physical size asked for. The observer then waits for the drawable to
// measure it (the window manager may refuse or adjust it).
void resize(HostUi& host, engine::WindowControl& window, std::array<std::uint32_t, 2> physical) {
  window.set_mode(engine::WindowMode::Windowed);
  host.applied_mode = engine::WindowMode::Windowed;
  if (host.viewer && host.viewer->window_state) host.viewer->window_state->set_fullscreen(false);
  const float scale = window.scale() > 0 ? window.scale() : 1.0f;
  const auto points = [scale](std::uint32_t px) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(px) / scale)));
  };
  window.set_size(points(physical[0]), points(physical[1]));
}

template <typename Step>
void with_host(HostUi& host, engine::World& w, Step step) {
  if (!host.control || !host.viewer || !host.desk) return;
  auto& window = *engine::window_control(w);
  auto& viewer = *host.viewer;
  RenderClock clock(w.res<render::GpuCompletion>());
  control::exec::Host facts{viewer.app};
  facts.completion = &clock;
  facts.backend = viewer.report.adapter;
  facts.headless = false;
  const auto [pw, ph] = window.pixel_size();
  facts.window_width = pw;
  facts.window_height = ph;
  facts.scale = window.scale() > 0 ? window.scale() : 1.0f;
  const gui::Rect area = host.desk->content_area();
  facts.viewport = {area.min.x, area.min.y, area.max.x, area.max.y};
  const auto& bridge = w.res<render::ModelBridge>();
  facts.render_target = {bridge.viewport_width, bridge.viewport_height};
  const auto& state = viewer.app.state();
  const auto setting = state.settings.render_scale;
  facts.render_scale = viewer.resolution.under(setting);
  facts.render_target_at_rest = viewer::render_target(host.model_view_px, viewer::Resolution::at_rest(setting));
  // A 3D picture drawn at a lowered adaptive scale is not its final detail:
  // the view settles once the scale is back at rest.
  const bool scale_at_rest = facts.render_scale == viewer::Resolution::at_rest(setting);
  facts.detail_ready = state.model_view ? viewer.report.model_detail_settled && scale_at_rest
                                        : !(host.sheets && host.sheets->showing()) || host.sheets->settled();
  auto* redraw = &w.res<engine::Redraw>();
  facts.repaint = [redraw](std::chrono::milliseconds after) { redraw->request(after, "control"); };
  facts.disk_cache = host.desktop.persistence.disk_cache();
  facts.fps = viewer.fps;
  facts.model_rendering = viewer.report.diagnostics;
  facts.admitted_meshes = viewer.report.admitted_meshes;
  if (host.sheets && host.sheets->showing()) {
    facts.sheet_detail = host.sheets->tiles().status();
    facts.sheet_native = host.sheets->tiles().native_formats();
  }
  if (host.sheets) {
    const auto sheets = desktop::cache_diagnostics::accounted(host.sheets->ownership());
    facts.sheet_cache = {sheets.cpu, sheets.gpu, sheets.gpu_pending_release};
  }
  // The record of this frame's memory step.
  const auto resources = desktop::cache_diagnostics::accounted(host.diagnostics.snapshot());
  facts.resource_memory = {resources.cpu, resources.gpu, resources.gpu_pending_release};
  facts.resize_window = [&host, &window](std::array<std::uint32_t, 2> size) { resize(host, window, size); };
  const auto& flight = viewer.flight;
  facts.flight.requested = flight.state != viewer::Flight::Off;
  facts.flight.captured = host.flight.captured.has_value();
  facts.flight.boosted = flight.boost;
  facts.flight.speed_mps = flight.speed;
  if (flight.notice) facts.flight.capture_issue = std::string(flight.notice->code());
  // The pointer goes back at once, so that what the change recorded (a flight
  // off, the pointer free) is what the rest of the frame shows: a release
  // left to the frame's capture step would change the state once more after
  // the change and supersede the operation that ended the flight.
  facts.end_flight = [&viewer, &host, &window] {
    viewer.flight.end();
    flight::release(host.flight, window);
  };
  step(*host.control, facts);
}

}  // namespace

control::exec::Control::Wake wake(engine::World& w) {
  engine::Waker waker = w.res<engine::Waker>();
  return std::make_shared<const std::function<void()>>([waker] { waker.wake(std::string(kWakeCause)); });
}

void poll(HostUi& host, engine::World& w) {
  with_host(host, w, [](control::exec::Control& c, control::exec::Host& facts) { c.poll(facts); });
}

void observe(HostUi& host, engine::World& w) {
  with_host(host, w, [](control::exec::Control& c, control::exec::Host& facts) {
    c.observe(facts);
    c.publish_standing(facts);
  });
}

void withdraw_standing(HostUi& host) {
  if (host.control) host.control->withdraw_standing();
}

bool quiet_wake(HostUi& host, engine::World& w, std::span<const std::string> causes) {
  bool control = false, thumbnail = false;
  for (const std::string& c : causes) {
    if (c == kWakeCause) control = true;
    else if (c == kThumbnailWake) thumbnail = true;
    else return false;
  }
  // A preview of a row off screen changes nothing shown: the walk over the
  // rest of the document goes on without drawing a frame for it.
  if (thumbnail && !(host.viewer && host.viewer->app.browser_thumbnails_between_frames())) return false;
  if (!control) return true;
  bool quiet = false;
  with_host(host, w, [&quiet](control::exec::Control& c, control::exec::Host& facts) { quiet = c.answer_between_frames(facts); });
  return quiet;
}

void finish_frame(HostUi& host, engine::World& w) {
  if (!host.control) return;
  auto* presenter = &w.res<engine::Presenter>();
  host.control->finish_frame([presenter](std::uint64_t frame, control::exec::CaptureDelivery deliver) {
    presenter->request_screenshot(
        frame, [deliver = std::move(deliver)](std::uint64_t id, std::expected<engine::Screenshot, std::string> shot) {
          if (!shot) return deliver(id, std::unexpected(shot.error()));
          deliver(id, control::exec::CapturedImage{shot->width, shot->height, std::move(shot->rgba)});
        });
  });
}

// What the agents panel shows of an activity: capturing reads as looking,
// navigating as viewing and adjusting as lighting.
ui::AgentActivity shown_activity(const control::exec::presence::Activity& a, double finished) {
  using Kind = ui::AgentActivity::Kind;
  namespace act = control::exec::presence::activity;
  ui::AgentActivity out;
  out.finished = finished;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, act::Opening>) {
          out.kind = Kind::Open;
          out.name = v.file;
        } else if constexpr (std::is_same_v<T, act::Showing>) {
          out.kind = Kind::Show;
        } else if constexpr (std::is_same_v<T, act::Navigating>) {
          out.kind = Kind::View;
        } else if constexpr (std::is_same_v<T, act::Measuring>) {
          out.kind = Kind::Measure;
        } else if constexpr (std::is_same_v<T, act::Finding>) {
          out.kind = Kind::Find;
          out.count = v.count;
        } else if constexpr (std::is_same_v<T, act::Capturing>) {
          out.kind = Kind::Look;
        } else if constexpr (std::is_same_v<T, act::Exporting>) {
          out.kind = Kind::Export;
          out.name = v.file;
          out.count = v.sheets;
        } else {
          out.kind = Kind::Light;
        }
      },
      a);
  return out;
}

namespace {

// Whether two fills show the same: the clock they are read on moves every
// frame, and the ages of finished work are shown in whole minutes.
bool same_shown(const ui::AgentPresence& a, const ui::AgentPresence& b) {
  const auto same_activity = [](const ui::AgentActivity& x, const ui::AgentActivity& y) {
    return x.kind == y.kind && x.name == y.name && x.count == y.count;
  };
  const auto same_issue = [](const auto& x, const auto& y) {
    return x.has_value() == y.has_value() && (!x || (x->kind == y->kind && x->reason == y->reason));
  };
  if (a.feature_shown != b.feature_shown || a.access_enabled != b.access_enabled || a.agent_name != b.agent_name ||
      a.cli_path != b.cli_path || !same_issue(a.issue, b.issue) || a.activity.has_value() != b.activity.has_value() ||
      a.recent.size() != b.recent.size())
    return false;
  if (a.activity && !same_activity(*a.activity, *b.activity)) return false;
  for (std::size_t i = 0; i < a.recent.size(); ++i) {
    const auto minutes = [](const ui::AgentPresence& p, std::size_t at) {
      return std::floor(std::max(0.0, p.now - p.recent[at].finished) / 60);
    };
    if (!same_activity(a.recent[i], b.recent[i]) || minutes(a, i) != minutes(b, i)) return false;
  }
  return true;
}

}  // namespace

ui::AgentPresence presence(const agents::Panel& panel) {
  ui::AgentPresence shown;
  shown.feature_shown = true;
  shown.access_enabled = panel.enabled;
  shown.cli_path = panel.cli_path;
  const auto seconds = [](control::exec::Clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
  };
  shown.now = seconds(control::exec::Clock::now());
  if (panel.issue) {
    using Kind = ui::AgentPresence::Issue::Kind;
    ui::AgentPresence::Issue issue;
    if (const auto* u = std::get_if<agents::issue::Unavailable>(&*panel.issue)) {
      issue = {Kind::Unavailable, u->text};
    } else if (const auto* n = std::get_if<agents::issue::NotSaved>(&*panel.issue)) {
      issue = {Kind::NotSaved, n->text};
    } else {
      issue.kind = Kind::AnotherWindow;
    }
    shown.issue = std::move(issue);
  }
  if (!panel.agent) return shown;
  shown.agent_name = panel.agent->name;
  if (panel.agent->activity) shown.activity = shown_activity(*panel.agent->activity, shown.now);
  for (const auto& done : panel.agent->recent) shown.recent.push_back(shown_activity(done.activity, seconds(done.finished)));
  return shown;
}

void agents_frame(HostUi& host, engine::World& w) {
  if (!host.agents) return;
  std::vector<agents::Request> requests;
  auto& services = host.desk_services;
  // The panel's requests in the order given: 0 access off, 1 access on, 2 disconnect.
  for (const std::uint8_t r : std::exchange(services.agent_requests, {})) {
    if (r == 2) requests.push_back(agents::request::Disconnect{});
    else requests.push_back(agents::request::Switch{r == 1});
  }
  const agents::Panel panel = host.agents->frame(std::move(requests), host.control, wake(w));
  ui::AgentPresence next = presence(panel);
  // The panel was drawn before this refill: a change of what it shows takes
  // one more frame, and a snapshot that changes by time alone (an activity's
  // shown seconds over, the agent gone quiet) is looked at when it does.
  auto& redraw = w.res<engine::Redraw>();
  if (!same_shown(services.agents, next)) redraw.now("agents panel changed");
  if (panel.agent && panel.agent->changes_at)
    redraw.request(std::max(*panel.agent->changes_at - control::exec::Clock::now(), control::exec::Clock::duration::zero()),
                   "agents panel due");
  services.agents = std::move(next);
}

}  // namespace vornet::host::window_control
