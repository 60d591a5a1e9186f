/*
 * Copies the desktop services' state into the interface's record in one pass, straight field by
 * field, with no state of its own.
 */
#include "host/desktop_record.hpp"

#include "vornet-desktop/services.hpp"

namespace vornet::host::desktop_record {

void fill(ui::Services& services, desktop::Desktop& desktop,
          const desktop::cache_diagnostics::CacheDiagnostics& diagnostics) {
  services.picker_running = desktop.dialog_open();
  // Cache maintenance is asked for separately, so a running clean-up marks the services busy even
  // when the workers are idle.
  services.services_busy = desktop::services::workers_busy(desktop) || desktop.maintenance.running();

  services.memory.compact_status = diagnostics.memory_compact_status();
  services.memory.stored_status = diagnostics.status();
  services.memory.stored_detail = diagnostics.tooltip();
  services.memory.live_status = diagnostics.snapshot().live_memory_status();
  services.memory.live_detail = diagnostics.snapshot().live_memory_tooltip();

  const auto& maintenance = desktop.maintenance.snapshot();
  services.disk_cache.used_bytes = maintenance.used;
  // An empty location is passed on as none, so the interface does not receive an empty path as if
  // it were a place.
  services.disk_cache.location = maintenance.location.empty() ? std::nullopt : std::optional(maintenance.location);
  services.disk_cache.failure = maintenance.error;
  services.disk_cache.busy = maintenance.running;
  services.disk_cache.clearing = maintenance.clearing;
  services.disk_cache.cleared = maintenance.cleared;
}

}  // namespace vornet::host::desktop_record
