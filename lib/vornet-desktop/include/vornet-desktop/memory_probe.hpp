#pragma once
// The memory probe: what the machine can give the viewer, measured on the
// "vornet-memory" thread once at start, then 2 s after each measurement or
// sooner on request. Host figures come from /proc/meminfo, pressure from
// /proc/pressure/memory and a container's limit from the process's cgroup v2
// files; the GPU figure from what the renderer reported of its adapter. The
// main thread never waits for a measurement: `read` copies the latest one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vornet-base/channel.hpp"
#include "vornet-base/mutex.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-content/memory.hpp"
#include "vornet-content/preparation_budget.hpp"

namespace vornet::desktop::memory_probe {

using content::memory::Decision;
using content::memory::DeviceMemory;
using content::memory::Duration;
using content::memory::HostConstraint;
using content::memory::HostMemory;
using content::memory::Observation;
using content::memory::Ownership;
using content::memory::Pressure;

inline constexpr std::chrono::seconds kPeriod{2};
inline constexpr std::chrono::seconds kStale{6};
inline constexpr std::uint64_t kWakeDrop = 16'777'216;
inline constexpr std::size_t kReadLimit = 16'384;

// The GPU the renderer draws with, as its graphics interface reports it.
struct AdapterInfo {
  std::string backend;  // "OpenGL"
  std::string name;     // GL_RENDERER
  // Device-wide figures from the driver's memory extensions, when it has them.
  std::optional<content::memory::device::DedicatedDevice> dedicated;
};

// The GPU figure of an adapter: a driver reporting its memory gives
// device-wide figures; any other adapter, a software rasteriser among them,
// states no working set of its own, so its figure is unknown and the policy
// keeps sheet textures and caches to its conservative limits. (Counted as
// shared memory with no figure, a rasteriser that draws from the process's
// own heap would be handed half of a quarter of all free memory for tiles
// made ahead of the view.)
DeviceMemory device_memory(const std::optional<AdapterInfo>& adapter);

// Where the probe reads its files: "/" in the running viewer, a fake root in tests.
struct Sources {
  std::filesystem::path root = "/";
};

// One host measurement.
struct HostSample {
  std::optional<HostMemory> host;
  std::optional<HostConstraint> constraint;
  Pressure pressure = Pressure::Unknown;
};

// The parsers, each over one file's text.
std::optional<HostMemory> parse_meminfo(std::string_view text);
// "some avg10" of 10 % or more is Warning; "full avg10" of 5 % or more is Critical.
Pressure parse_pressure(std::string_view text);
// The unified hierarchy's path of this process ("0::/path" line), if any.
std::optional<std::string> parse_cgroup(std::string_view text);
// memory.max and memory.current: nothing when there is no limit ("max").
std::optional<HostConstraint> parse_cgroup_memory(std::string_view max, std::string_view current);
// Stalls alone are no shortage: on a busy machine the kernel's reclaim and
// page-cache churn stall every task for a while with most memory available.
// Critical stalls count as critical only while memory is short too (less than
// a tenth of the machine's, or of the container's limit, is left, or nothing
// says how much is left); otherwise they are a warning.
Pressure with_shortage(Pressure stalls, const std::optional<HostMemory>& host,
                       const std::optional<HostConstraint>& constraint);
HostSample sample_host(const Sources& sources);

struct Reading {
  Observation observation;
  Duration now{};
  Decision decision;
};

class MemoryProbe {
 public:
  using Wake = std::function<void()>;

  // Starts the thread; without a thread the probe still answers `read`.
  static std::unique_ptr<MemoryProbe> start(Wake wake, std::shared_ptr<content::PreparationBudget> budget,
                                            Sources sources = {});
  // Sends Stop and joins the thread.
  ~MemoryProbe();
  MemoryProbe(const MemoryProbe&) = delete;
  MemoryProbe& operator=(const MemoryProbe&) = delete;

  void select_device(std::optional<AdapterInfo> adapter);
  void feedback(const Ownership& ownership, bool demand, bool cache_rejected);
  // Whether the memory figures are on screen. While they are not, a reading
  // wakes the window only for tiles waiting for memory or memory to give back
  // (see `wakes`): a busy machine's moving free memory draws no frames.
  void watch(bool shown);
  [[nodiscard]] Reading read() const;
  // The device reading last measured (for the memory texts).
  [[nodiscard]] DeviceMemory device() const;

  struct Input {
    std::optional<AdapterInfo> adapter;
    std::uint64_t generation = 0;
    Ownership ownership;
    bool demand = false;
    bool cache_rejected = false;
    bool watched = false;
  };
  struct Snapshot {
    std::optional<std::uint64_t> generation;
    Observation observation;
    Decision decision;
  };
  enum class Command { Refresh, Stop };

  // What one cycle compares: the decision last announced to the window, the
  // one just made, the pressure stored before and measured now, and what the
  // main thread said last.
  struct Change {
    Decision announced;
    Decision decided;
    Pressure before = Pressure::Unknown;
    Pressure now = Pressure::Unknown;
    bool new_device = false;
    bool demand = false;
    bool watched = false;
  };
  // Whether a cycle wakes the window. Every change counts while the figures
  // are shown or tiles wait for memory; otherwise only a new device, and what
  // makes the viewer give memory back: pressure turning critical or the
  // policy entering its pressure state.
  static bool wakes(const Change& change);

 private:
  MemoryProbe(std::chrono::steady_clock::time_point started, Sender<Command> commands)
      : started_(started), commands_(std::move(commands)) {}
  [[nodiscard]] Duration elapsed() const { return std::chrono::steady_clock::now() - started_; }

  std::chrono::steady_clock::time_point started_;
  Sender<Command> commands_;
  std::shared_ptr<Mutex<Snapshot>> snapshot_;
  std::shared_ptr<Mutex<Input>> input_;
  std::optional<JoinHandle<std::monostate>> thread_;
};

}  // namespace vornet::desktop::memory_probe
