#include "vornet-desktop/cache_diagnostics.hpp"

#include <fmt/format.h>

#include "vornet-base/log.hpp"
#include "vornet-content/saturating.hpp"

namespace vornet::desktop::cache_diagnostics {

namespace device = content::memory::device;
using content::sat_add;
using content::sat_sub;

namespace {

std::string mib_text(std::uint64_t bytes) { return fmt::format("{} MiB", mib(bytes)); }

std::uint64_t ram_cache(const MemorySnapshot& s) {
  return sat_add(s.ram_rgb, sat_add(sat_add(s.total_gpu, s.pending_gpu), sat_add(s.total_gpu, s.pending_gpu)));
}

std::uint64_t resident(std::uint64_t committed, std::uint64_t reserved, std::uint64_t retiring) {
  return sat_sub(sat_sub(committed, reserved), retiring);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::uint64_t mib(std::uint64_t bytes) { return (bytes >> 20) + ((bytes >> 19) & 1); }

std::string byte_usage(std::uint64_t used, std::uint64_t limit) {
  if (limit == kNoLimit) return mib_text(used);
  return fmt::format("{} / {}", mib_text(used), mib_text(limit));
}

std::string driver_status(const DeviceMemory& reading) {
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, device::Unknown>) {
          return "Driver memory: unavailable";
        } else if constexpr (std::is_same_v<T, device::Shared>) {
          return "Shared host/GPU memory allowance; process driver usage unavailable";
        } else if constexpr (std::is_same_v<T, device::SharedBudget>) {
          return fmt::format(
              "Shared host/GPU allowance; driver recommended GPU working set {}; process driver usage unavailable",
              mib_text(r.recommended));
        } else if constexpr (std::is_same_v<T, device::DedicatedDevice>) {
          return fmt::format("Selected device-wide usage {} / total {} / available {}; process budget unavailable",
                             mib_text(r.used), mib_text(r.total), mib_text(r.available));
        } else {
          return fmt::format("Driver process usage {} / recommended budget {}", mib_text(r.usage),
                             mib_text(r.budget));
        }
      },
      reading);
}

void fill_budget(MemorySnapshot& s, content::PreparationBudget& budget, const SheetAccount& sheets) {
  auto usage = budget.usage();
  if (!usage) {
    s.accounting = false;
    return;
  }
  using content::ReservationPhase;
  const auto& phases = usage->phases;
  s.accounting = true;
  s.committed_host = usage->host_used;
  s.committed_device = usage->device_used;
  s.reserved_host = phases[static_cast<std::size_t>(ReservationPhase::Reserved)].cpu;
  s.reserved_device = phases[static_cast<std::size_t>(ReservationPhase::Reserved)].gpu;
  s.retiring_host = phases[static_cast<std::size_t>(ReservationPhase::PendingRelease)].cpu;
  s.retiring_device = phases[static_cast<std::size_t>(ReservationPhase::PendingRelease)].gpu;
  s.host_limit = usage->host_limit;
  s.device_limit = usage->device_limit;
  // The pool's reservations promise what the tiles may take; what they hold
  // is the tiles' own account: resident textures and their host copies,
  // the raster cache, the host bytes of tiles in the making, and textures
  // evicted but still in the GPU's hands.
  const auto& d = sheets.drawings;
  const auto& o = sheets.owned;
  s.committed_host =
      sat_add(sat_add(sat_add(sat_sub(s.committed_host, d.cpu), o.retained.cpu), o.working.cpu), o.pending_release.cpu);
  s.committed_device = sat_add(sat_add(sat_sub(s.committed_device, d.gpu), o.retained.gpu), o.pending_release.gpu);
  s.reserved_host = sat_sub(s.reserved_host, d.cpu);
  s.reserved_device = sat_sub(s.reserved_device, d.gpu);
  s.retiring_host = sat_add(s.retiring_host, o.pending_release.cpu);
  s.retiring_device = sat_add(s.retiring_device, o.pending_release.gpu);
}

Accounted accounted(const MemorySnapshot& s) {
  if (!s.accounting) return {};
  return {s.committed_host, s.committed_device, s.retiring_device};
}

Accounted accounted(const content::memory::Ownership& o) {
  return {sat_add(sat_add(o.retained.cpu, o.working.cpu), o.pending_release.cpu),
          sat_add(sat_add(o.retained.gpu, o.working.gpu), o.pending_release.gpu), o.pending_release.gpu};
}

std::string MemorySnapshot::live_memory_status() const {
  if (accounting) {
    return fmt::format("GPU {} · RAM {}", byte_usage(committed_device, device_limit),
                       byte_usage(committed_host, host_limit));
  }
  return fmt::format("GPU {} / {} · RAM {} / {}", mib_text(total_gpu), mib_text(gpu_budget),
                     mib_text(ram_cache(*this)), mib_text(ram_budget));
}

std::string MemorySnapshot::live_memory_tooltip() const {
  if (accounting) {
    return fmt::format(
        "Accounted application resources (binary units). A limit is shown when one applies. Includes source data, "
        "live 2D caches, 3D geometry and images, renderer targets, uploads and retirement. Unused 2D cache quotas "
        "are excluded from the compact counters.\n"
        "GPU allocated/acknowledged: {}; reserved: {}; awaiting release: {}.\n"
        "RAM allocated/acknowledged: {}; reserved: {}; awaiting release: {}.\n"
        "Reserved in-flight commitments are reported separately from acknowledged allocations. Unused cache quotas "
        "are excluded. Distinct CPU and GPU copies are counted separately. These counters do not measure driver "
        "VRAM usage or physical residency.\n{}",
        mib_text(resident(committed_device, reserved_device, retiring_device)), mib_text(reserved_device),
        mib_text(retiring_device), mib_text(resident(committed_host, reserved_host, retiring_host)),
        mib_text(reserved_host), mib_text(retiring_host), driver_status(driver));
  }
  const std::string_view preparation = !rings                         ? "Speculation disabled (zero rings)"
                                       : sheet_state == "Fully cached" ? "No further preparation needed"
                                       : speculate                     ? "Visible detail first"
                                                                       : "Paused for pressure";
  return fmt::format(
      "GPU cache and CPU cache allocation bytes / effective cache ceilings (binary units).\n{} · {}\n"
      "Complete-sheet GPU estimate: {}\nGPU pending release: {}\n{}. Host telemetry {}.\n"
      "CPU includes decoded/prepared pixels and two retained host copies per GPU texture across live sessions; GPU "
      "staging, working allocations and other application resources require separate headroom. Shared copies "
      "consume one physical allowance. Allocations do not establish physical residency.",
      sheet_state, preparation, sheet_gpu_estimate ? mib_text(*sheet_gpu_estimate) : std::string("unavailable"),
      mib_text(pending_gpu), driver_status(driver), content::memory::to_string(policy));
}

std::optional<Duration> CacheDiagnostics::refresh_memory_display(Duration now, const MemorySnapshot& snapshot) {
  snapshot_ = snapshot;
  std::string status = snapshot.live_memory_status();
  std::string tooltip = snapshot.live_memory_tooltip();
  if (!status_ || !tooltip_) {
    status_ = std::move(status);
    tooltip_ = std::move(tooltip);
    changed_ = now;
    return std::nullopt;
  }
  if (status == *status_ && tooltip == *tooltip_) return std::nullopt;
  const Duration since = now > changed_ ? now - changed_ : Duration{0};
  const auto whole = std::chrono::floor<std::chrono::seconds>(since);
  if (whole >= kCalm) {
    status_ = std::move(status);
    tooltip_ = std::move(tooltip);
    changed_ = now;
    return std::nullopt;
  }
  return Duration(kCalm) - since;
}

std::string CacheDiagnostics::memory_compact_status() const {
  return replace_all(status_ ? *status_ : snapshot_.live_memory_status(), " MiB", "M");
}

bool CacheDiagnostics::log_memory(Duration now, const MemorySnapshot& s,
                                  const std::shared_ptr<desktop::disk_cache::DiskCache>& cache) {
  if (logged_ && s.sheet_state == logged_state_) {
    if (now < *logged_ || std::chrono::floor<std::chrono::seconds>(now - *logged_) < kCalm) return false;
  }
  logged_ = now;
  logged_state_ = s.sheet_state;
  constexpr std::string_view kTarget = "vornet::runtime::cache_diagnostics";
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  const std::string driver = driver_status(s.driver);
  if (s.accounting) {
    std::vector<LogField> fields{{"target", std::string(kTarget)},
                                 {"committed_cpu_bytes", n(s.committed_host)},
                                 {"committed_gpu_bytes", n(s.committed_device)},
                                 {"reserved_cpu_bytes", n(s.reserved_host)},
                                 {"reserved_gpu_bytes", n(s.reserved_device)},
                                 {"resident_cpu_bytes", n(resident(s.committed_host, s.reserved_host, s.retiring_host))},
                                 {"resident_gpu_bytes",
                                  n(resident(s.committed_device, s.reserved_device, s.retiring_device))},
                                 {"retiring_cpu_bytes", n(s.retiring_host)},
                                 {"retiring_gpu_bytes", n(s.retiring_device)}};
    if (s.host_limit != kNoLimit) fields.push_back({"cpu_limit_bytes", n(s.host_limit)});
    if (s.device_limit != kNoLimit) fields.push_back({"gpu_limit_bytes", n(s.device_limit)});
    fields.push_back({"device", driver});
    log_event(LogLevel::Debug, "Application resource accounting", fields);
  }
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  log_event(LogLevel::Debug, "memory cache",
            std::vector<LogField>{{"target", std::string(kTarget)},
                                  {"source", s.source},
                                  {"state", s.sheet_state},
                                  {"active_tiles", n(s.active_tiles)},
                                  {"required_tiles", n(s.required_tiles)},
                                  {"active_gpu_bytes", n(s.active_gpu)},
                                  {"total_gpu_bytes", n(s.total_gpu)},
                                  {"gpu_budget_bytes", n(s.gpu_budget)},
                                  {"ram_cache_bytes", n(ram_cache(s))},
                                  {"ram_rgb_bytes", n(s.ram_rgb)},
                                  {"ram_budget_bytes", n(s.ram_budget)},
                                  {"pending_gpu_bytes", n(s.pending_gpu)},
                                  {"speculate", flag(s.speculate)},
                                  {"queued", n(s.queued)},
                                  {"worker_remaining", n(s.worker_remaining)},
                                  {"deferred_upload", flag(s.deferred_upload)},
                                  {"policy", std::string(content::memory::to_string(s.policy))},
                                  {"device", driver}});
  if (cache) {
    log_event(LogLevel::Debug, "memory cache disk reuse",
              {{"target", std::string(kTarget)}, {"disk", cache->diagnostics()}});
  }
  return true;
}

}  // namespace vornet::desktop::cache_diagnostics
