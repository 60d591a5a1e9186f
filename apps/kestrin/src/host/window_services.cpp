/*
 * Passes the per-frame service calls on to the sheet presenter; without one, each call defined
 * here does nothing and returns an empty record or no failure.
 */
#include "host/window_services.hpp"

#include "vornet-app/application.hpp"
#include "vornet-desktop/cache_diagnostics.hpp"

namespace vornet::host {

void WindowServices::apply_memory(desktop::services::Duration time, const content::memory::Observation& observation,
                                  const std::optional<desktop::services::Limits>& limits) {
  if (sheets_ == nullptr) return;
  std::optional<content::memory::Decision> decision;
  // The probe wins even when limits are passed too; with neither, the decision stays empty and the
  // memory step still runs.
  if (probe_ != nullptr) {
    decision = probe_->read().decision;
  } else if (limits) {
    decision = content::memory::Decision{{limits->host, limits->device}, false, content::memory::BudgetState::Conservative};
  }
  sheets_->memory_step(time, observation, decision, live, yielding);
}

desktop::cache_diagnostics::MemorySnapshot WindowServices::sheet_memory() {
  return sheets_ != nullptr ? sheets_->memory_record() : desktop::cache_diagnostics::MemorySnapshot{};
}

void WindowServices::before_reader(app::application::Application& app) {
  if (sheets_ == nullptr) return;
  const auto& project = app.state().reader.project();
  // Without an open session the presenter isn't told of a change, but finished work is still
  // released below.
  if (project && project->session) sheets_->change_session(project->session->number);
  sheets_->release_finished();
}

std::optional<app::Failure> WindowServices::present_sheet(app::application::Application& app) {
  const auto* sheet = app.state().reader.parked_sheet();
  // Nothing to present gives the same empty result as success, so callers can't tell the two
  // apart.
  if (sheets_ == nullptr || ctx_ == nullptr || sheet == nullptr) return std::nullopt;
  // A value returned here means failure, and is kept as the cause.
  if (auto failed = sheets_->present(*ctx_, *sheet))
    return app::Failure(app::FailureCode::ViewerFailed).with_cause(*failed);
  return std::nullopt;
}

void WindowServices::after_reader(app::application::Application& app) {
  if (sheets_ != nullptr) sheets_->follow(app);
}

}  // namespace vornet::host
