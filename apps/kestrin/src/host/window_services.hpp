#pragma once
// The window's side of the per-frame desktop services, over the shown sheet's
// presenter.
#include "host/window_sheets.hpp"
#include "vornet-desktop/services.hpp"
#include "vornet-render/completion.hpp"

namespace vornet::host {

// The window's side of the per-frame services: the sheet presenter, the
// interface context its overview textures are made in, and the GPU's
// retirements.
class WindowServices final : public desktop::services::Host {
 public:
  WindowServices(const render::GpuCompletion& completion, WindowSheets* sheets, gui::Context* ctx,
                 const desktop::memory_probe::MemoryProbe* probe)
      : completion_(completion), sheets_(sheets), ctx_(ctx), probe_(probe) {}
  bool sheet_retired(app::application::Application&) override { return completion_.retirements_complete(); }
  bool settling() override { return sheets_ != nullptr && sheets_->busy(); }

  // The sheet tiles' memory step with the probe's whole decision (its state
  // holds warming off under pressure); without a probe, its limits or the
  // ones recorded before.
  void apply_memory(desktop::services::Duration time, const content::memory::Observation& observation,
                    const std::optional<desktop::services::Limits>& limits) override;
  desktop::cache_diagnostics::MemorySnapshot sheet_memory() override;
  // A changed content session drops what the presenter held of the old one.
  void before_reader(app::application::Application& app) override;
  // The parked sheet's overview image becomes its overview texture.
  std::optional<app::Failure> present_sheet(app::application::Application& app) override;
  // The presenter follows the sheet the reader shows now.
  void after_reader(app::application::Application& app) override;
  content::memory::Ownership sheet_ownership() override { return sheets_ ? sheets_->ownership() : content::memory::Ownership{}; }
  content::memory::Bytes sheet_drawings() override { return sheets_ ? sheets_->drawings() : content::memory::Bytes{}; }
  bool memory_demand(const app::application::Application&) override { return sheets_ != nullptr && sheets_->memory_demand(); }
  bool take_pressure() override { return sheets_ != nullptr && sheets_->take_pressure(); }

  bool live = false;  // a sheet is presented and the reader has nothing pending
  bool yielding = false;  // an export is being written: work ahead waits

 private:
  const render::GpuCompletion& completion_;
  WindowSheets* sheets_;
  gui::Context* ctx_;
  const desktop::memory_probe::MemoryProbe* probe_;
};

}  // namespace vornet::host
