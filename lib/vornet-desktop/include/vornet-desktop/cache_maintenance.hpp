#pragma once
// Measuring and clearing the display cache for the settings dialog, on the
// thread "drawing-cache-maintenance"; one run at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vornet-base/channel.hpp"
#include "vornet-desktop/disk_cache.hpp"

namespace vornet::desktop::cache_maintenance {

inline constexpr std::string_view kUnavailable = "Generated drawing-cache storage is unavailable";
inline constexpr std::string_view kStopped = "Cache maintenance stopped before completion";

struct Snapshot {
  std::optional<std::uint64_t> used;
  std::string location;
  std::optional<std::string> error;
  bool running = false;
  bool clearing = false;
  bool cleared = false;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

class Maintenance {
 public:
  using Wake = std::function<void()>;

  void start(bool clear, std::shared_ptr<desktop::disk_cache::DiskCache> cache, Wake wake);
  void poll();
  [[nodiscard]] const Snapshot& snapshot() const { return snapshot_; }
  [[nodiscard]] bool running() const { return result_.has_value(); }

 private:
  Snapshot snapshot_;
  std::optional<Receiver<Snapshot>> result_;
};

}  // namespace vornet::desktop::cache_maintenance
