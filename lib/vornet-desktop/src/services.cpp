#include "vornet-desktop/services.hpp"

#include "vornet-content/saturating.hpp"

namespace vornet::desktop::services {

namespace command = app::application::command;
using namespace std::chrono_literals;

namespace {

constexpr Duration kPending = 16ms;
constexpr Duration kRevealing = 200ms;

bool inspecting(const app::application::Application& app) {
  const auto& tools = app.state().element_tools;
  return tools.inspection.pending.has_value() || tools.inspection_job.has_value();
}

std::pair<bool, std::uint64_t> open_session(const app::application::Application& app) {
  const auto& project = app.state().reader.project();
  if (!project || !project->session) return {project.has_value(), 0};
  return {true, project->session->number};
}

void show(desktop::Desktop& desktop, Frame& frame) {
  frame.shown.maintenance = desktop.maintenance.snapshot();
  frame.shown.dialog_open = desktop.dialog_open();
  frame.shown.workers_busy = workers_busy(desktop);
  frame.shown.export_status = desktop.exports.status();
  frame.shown.reveal_failed = desktop.exports.reveal_failed();
  if (desktop.exports.revealing()) frame.repaint.request(kRevealing);
}

// The application's resource memory: the sheet store's record, the shared
// budget's accounts with the sheet store's exact figures for its drawings,
// and the probe's reading of the GPU driver.
cache_diagnostics::MemorySnapshot resource_memory(desktop::Desktop& desktop, Host& host) {
  auto snapshot = host.sheet_memory();
  cache_diagnostics::fill_budget(snapshot, *desktop.budget, {host.sheet_drawings(), host.sheet_ownership()});
  if (desktop.memory) snapshot.driver = desktop.memory->device();
  return snapshot;
}

void memory_display(desktop::Desktop& desktop, Frame& frame, Host& host) {
  Duration time{0};
  content::memory::Observation observation;
  std::optional<Limits> limits;
  if (desktop.memory) {
    const auto reading = desktop.memory->read();
    time = reading.now;
    observation = reading.observation;
    limits = Limits{reading.decision.limits.cpu, reading.decision.limits.gpu};
  }
  host.apply_memory(time, observation, limits);
  if (frame.diagnostics == nullptr) return;
  const auto delay = frame.diagnostics->refresh_memory_display(time, resource_memory(desktop, host));
  if (delay && frame.memory_shown) frame.repaint.request(*delay);
}

}  // namespace

bool workers_busy(desktop::Desktop& desktop) {
  return desktop.persistence.busy() || desktop.exports.dialog_open() || !desktop.exports.idle() ||
         desktop.exports.writing();
}

void poll(desktop::Desktop& desktop, app::application::Application& app, Frame& frame, Host& host) {
  desktop.save.poll();
  desktop.persistence.poll(app);
  desktop.maintenance.poll();
  const auto [open, session] = open_session(app);
  desktop.exports.poll(open, session);
  desktop.take_request(app);
  desktop.poll_picker(app);
  memory_display(desktop, frame, host);
  show(desktop, frame);

  auto& reader = app.state().reader;
  if (reader.loading() && reader.opening()) {
    if (auto growth = desktop.budget->check_growth(); !growth) {
      app.dispatch(command::CancelOpening{});
      app.dispatch(command::ReportFailure{
          app::Failure(app::FailureCode::LimitResource).with_cause(growth.error().display())});
    }
  }
  host.before_reader(app);

  const std::uint64_t generation = app.state().reader.generation();
  switch (app.state().reader.handover()) {
    case 0:
      if (host.sheet_retired(app) && !host.settling()) app.settle_handover();
      break;
    case 1:
      if (frame.renderer_ready && frame.renderer_generation == generation && !inspecting(app)) {
        app.settle_handover();
      }
      break;
    default:
      break;
  }
  if (app.prepare() && app.state().reader.sheet_parked()) {
    app.dispatch(command::SheetPresented{host.present_sheet(app)});
  }
  host.after_reader(app);
  if (host.settling()) frame.repaint.request(kPending);
  if (!app.state().reader.idle() || inspecting(app) || frame.shown.dialog_open || frame.shown.workers_busy) {
    frame.repaint.request(kPending);
  }
}

void finish(desktop::Desktop& desktop, app::application::Application& app, Frame& frame, Host& host,
            const cache_maintenance::Maintenance::Wake& wake) {
  if (auto action = std::exchange(frame.requests.file_action, std::nullopt)) desktop.apply(app, std::move(*action));
  if (auto clear = std::exchange(frame.requests.maintenance, std::nullopt)) {
    desktop.maintenance.start(*clear, desktop.persistence.disk_cache(), wake);
  }
  desktop.persistence.poll(app);
  show(desktop, frame);
  if (desktop.persistence.busy() || desktop.exports.dialog_open() || !desktop.exports.idle() ||
      desktop.exports.writing() || desktop.dialog_open() || desktop.maintenance.running() ||
      !app.state().reader.idle()) {
    frame.repaint.request(Duration{0});
  }
  if (!desktop.memory) return;
  const auto time = desktop.memory->read().now;
  if (frame.diagnostics != nullptr)
    frame.diagnostics->log_memory(time, resource_memory(desktop, host), desktop.persistence.disk_cache());
  // What the viewer holds goes back to the probe as retained memory, which
  // the policy adds to what the machine has free: the drawing pool's
  // reservations are sized from the policy's own limits, so counting them as
  // work in progress (which the policy takes off those limits) would shrink
  // the next limits by what the last ones granted, and the allowance would
  // swing between a sliver and the whole of it from one sample to the next.
  const auto sheets = host.sheet_ownership();
  content::memory::Ownership totals;
  totals.retained = sheets.retained;
  totals.pending_release = sheets.pending_release;
  if (auto usage = desktop.budget->usage()) {
    using content::ReservationPhase;
    const auto& reserved = usage->phases[static_cast<std::size_t>(ReservationPhase::Reserved)];
    const auto& retiring = usage->phases[static_cast<std::size_t>(ReservationPhase::PendingRelease)];
    totals.retained = {content::sat_add(reserved.cpu, sheets.retained.cpu),
                       content::sat_add(reserved.gpu, sheets.retained.gpu)};
    totals.pending_release = {content::sat_add(retiring.cpu, sheets.pending_release.cpu),
                              content::sat_add(retiring.gpu, sheets.pending_release.gpu)};
  }
  const auto& state = app.state();
  const bool demand = !state.home && !state.model_view && !state.reader.loading() && host.memory_demand(app);
  desktop.memory->watch(frame.memory_shown);
  desktop.memory->feedback(totals, demand, host.take_pressure());
}

}  // namespace vornet::desktop::services
