#pragma once
// The two per-frame calls that drive the viewer's background services from
// the main thread: `poll` before the interface is drawn and `finish` after it.
// Both copy service state into what the interface shows and say when the next
// frame is wanted. The host's sheet presentation and texture parts come in
// through `Host`, whose defaults are the windowless session's: sheets are
// presented at once and nothing waits for a GPU.
#include <chrono>
#include <cstdint>
#include <optional>

#include "vornet-desktop/cache_diagnostics.hpp"
#include "vornet-desktop/cache_maintenance.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-desktop/sheet_export.hpp"
#include "vornet-app/application.hpp"
#include "vornet-desktop/memory_probe.hpp"

namespace vornet::desktop::services {

using Duration = std::chrono::nanoseconds;

// What the interface shows of the services.
struct Shown {
  bool dialog_open = false;
  bool workers_busy = false;
  cache_maintenance::Snapshot maintenance;
  sheet_export::Status export_status = sheet_export::status::Idle{};
  bool reveal_failed = false;
};

// What the interface left for the services during the frame.
struct Requests {
  std::optional<desktop::FileAction> file_action;
  std::optional<bool> maintenance;  // measure (false) or clear (true)
};

// The earliest repaint asked for this frame; zero is "at once".
struct Repaint {
  std::optional<Duration> after;
  void request(Duration delay) {
    if (!after || delay < *after) after = delay;
  }
};

// The drawing memory limits the probe proposes, or the defaults.
struct Limits {
  std::uint64_t host = content::memory::kConservativeHost;
  std::uint64_t device = content::memory::kConservativeDevice;
};

class Host {
 public:
  virtual ~Host() = default;
  // Applies a memory observation to the sheet memory accounting; without
  // proposed limits the ones recorded before (or the defaults) stay.
  virtual void apply_memory(Duration /*time*/, const content::memory::Observation&, const std::optional<Limits>&) {}
  // The sheet store's part of the memory record (the budget part is added by the caller).
  virtual cache_diagnostics::MemorySnapshot sheet_memory() { return {}; }
  // Localisation, prefetch rings, tiles, session change and home (before the reader steps).
  virtual void before_reader(app::application::Application&) {}
  // A given-up sheet's textures are retired (hand-over marker 0 may settle).
  virtual bool sheet_retired(app::application::Application&) { return true; }
  // Presents a parked sheet: the failure to report, or none.
  virtual std::optional<app::Failure> present_sheet(app::application::Application&) { return std::nullopt; }
  // After the reader steps: viewport reset, browser sync, thumbnails.
  virtual void after_reader(app::application::Application&) {}
  // Sheet tiles are settling (released textures, finishing jobs).
  virtual bool settling() { return false; }
  // What the sheet store owns, whether it wants more memory, and its pressure signal (taken).
  virtual content::memory::Ownership sheet_ownership() { return {}; }
  // The drawing pool's reservations, which cover what the sheet store may use.
  virtual content::memory::Bytes sheet_drawings() { return {}; }
  virtual bool memory_demand(const app::application::Application&) { return false; }
  virtual bool take_pressure() { return false; }
};

struct Frame {
  Shown shown;
  Requests requests;
  Repaint repaint;
  bool renderer_ready = true;
  std::uint64_t renderer_generation = 0;
  // The interface's memory texts, refreshed in `poll`.
  cache_diagnostics::CacheDiagnostics* diagnostics = nullptr;
  // The interface drew the memory texts in its last pass. Texts no one sees
  // ask for no repaint when their calm period ends, and the memory probe wakes
  // the window for them only while they are shown.
  bool memory_shown = false;
};

void poll(desktop::Desktop& desktop, app::application::Application& app, Frame& frame, Host& host);
void finish(desktop::Desktop& desktop, app::application::Application& app, Frame& frame, Host& host,
            const cache_maintenance::Maintenance::Wake& wake);

// Workers busy, as the interface's activity flag shows it.
bool workers_busy(desktop::Desktop& desktop);

}  // namespace vornet::desktop::services
