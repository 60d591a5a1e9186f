#pragma once
// The memory texts of the status bar, the diagnostics dialog and the log, made
// from one record of the application's resource memory, and the throttling
// that lets the texts change at most every 3 s.
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "vornet-content/memory.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-desktop/disk_cache.hpp"

namespace vornet::desktop::cache_diagnostics {

using content::memory::BudgetState;
using content::memory::DeviceMemory;
using Duration = std::chrono::nanoseconds;

inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::chrono::seconds kCalm{3};

// The application's resource memory. The budget part comes from the shared
// preparation budget; the sheet part from the sheet store (zero without one).
struct MemorySnapshot {
  bool accounting = false;
  std::uint64_t committed_host = 0, committed_device = 0;
  std::uint64_t reserved_host = 0, reserved_device = 0;
  std::uint64_t retiring_host = 0, retiring_device = 0;
  std::uint64_t host_limit = kNoLimit, device_limit = kNoLimit;
  std::string source;
  std::uint64_t required_tiles = 0;
  std::optional<std::uint64_t> sheet_gpu_estimate;
  DeviceMemory driver = content::memory::device::Unknown{};
  std::string sheet_state = "No sheet";
  std::uint64_t total_gpu = 0, gpu_budget = 0;
  std::uint64_t ram_rgb = 0, ram_budget = 0;
  std::uint64_t pending_gpu = 0;
  std::uint64_t active_tiles = 0, active_gpu = 0;
  std::uint64_t queued = 0, worker_remaining = 0;
  bool speculate = false;
  bool deferred_upload = false;
  BudgetState policy = BudgetState::Conservative;
  bool rings = true;

  [[nodiscard]] std::string live_memory_status() const;
  [[nodiscard]] std::string live_memory_tooltip() const;
};

// What the sheet store holds: the drawing pool's reservations, which cover
// what the sheet tiles may use, and the tiles' exact ownership.
struct SheetAccount {
  content::memory::Bytes drawings;
  content::memory::Ownership owned;
};

// Fills the budget part from the budget's usage, with the budget's account of
// the sheet drawings (the pool's reservations, still in their first phase)
// replaced by what the sheet tiles really hold; without usable accounting the
// snapshot keeps no budget part.
void fill_budget(MemorySnapshot& snapshot, content::PreparationBudget& budget, const SheetAccount& sheets = {});

// Memory as the agents' diagnostics give it: host bytes and GPU bytes
// accounted, and the GPU bytes among them awaiting release.
struct Accounted {
  std::uint64_t cpu = 0, gpu = 0, gpu_pending_release = 0;
};
// Of the application's resources (zeros without the budget part), and of
// what the sheet tiles own.
Accounted accounted(const MemorySnapshot& snapshot);
Accounted accounted(const content::memory::Ownership& owned);

// x / 2^20 rounded half up.
std::uint64_t mib(std::uint64_t bytes);
std::string byte_usage(std::uint64_t used, std::uint64_t limit);
std::string driver_status(const DeviceMemory& reading);

class CacheDiagnostics {
 public:
  // Stores the snapshot and updates the shown texts; a delay asks for a repaint after it.
  std::optional<Duration> refresh_memory_display(Duration now, const MemorySnapshot& snapshot);
  [[nodiscard]] std::string memory_compact_status() const;
  [[nodiscard]] const std::optional<std::string>& status() const { return status_; }
  [[nodiscard]] const std::optional<std::string>& tooltip() const { return tooltip_; }
  [[nodiscard]] const MemorySnapshot& snapshot() const { return snapshot_; }
  // Debug log lines, at most every 3 s unless the sheet state changes; true when logged.
  bool log_memory(Duration now, const MemorySnapshot& snapshot,
                  const std::shared_ptr<desktop::disk_cache::DiskCache>& cache);

 private:
  MemorySnapshot snapshot_;
  std::optional<std::string> status_;
  std::optional<std::string> tooltip_;
  Duration changed_{};
  std::optional<Duration> logged_;
  std::string logged_state_;
};

}  // namespace vornet::desktop::cache_diagnostics
