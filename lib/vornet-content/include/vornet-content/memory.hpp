#pragma once
// How the viewer talks about the machine's memory, and the sticky policy that
// turns one memory sample into limits for caches and speculative work.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vornet::content::memory {

// Times are measured on the monotonic clock from the start of the memory probe.
using Duration = std::chrono::nanoseconds;

struct Bytes {
  std::uint64_t cpu = 0;  // host bytes
  std::uint64_t gpu = 0;  // device bytes
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

struct HostMemory {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  friend bool operator==(const HostMemory&, const HostMemory&) = default;
};

namespace device {
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
// The GPU uses host memory with no separate figure.
struct Shared {
  friend bool operator==(const Shared&, const Shared&) = default;
};
// Shared memory with the working-set size the driver recommends.
struct SharedBudget {
  std::uint64_t recommended = 0;
  friend bool operator==(const SharedBudget&, const SharedBudget&) = default;
};
// A GPU with its own memory, reporting its totals.
struct DedicatedDevice {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t available = 0;
  friend bool operator==(const DedicatedDevice&, const DedicatedDevice&) = default;
};
// A GPU with its own memory, reporting a budget and its usage of it.
struct Dedicated {
  std::uint64_t budget = 0;
  std::uint64_t usage = 0;
  friend bool operator==(const Dedicated&, const Dedicated&) = default;
};
}  // namespace device

using DeviceMemory =
    std::variant<device::Unknown, device::Shared, device::SharedBudget, device::DedicatedDevice, device::Dedicated>;

enum class Pressure : std::uint8_t { Unknown, Normal, Warning, Critical };

struct Observation {
  Duration sampled_at{};
  std::optional<HostMemory> host;
  DeviceMemory device = device::Unknown{};
  Pressure pressure = Pressure::Unknown;
  friend bool operator==(const Observation&, const Observation&) = default;
};

// A host limit imposed from outside the process (a cgroup's memory limit).
struct HostConstraint {
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> remaining;
  friend bool operator==(const HostConstraint&, const HostConstraint&) = default;
};

// What the viewer itself holds.
struct Ownership {
  Bytes retained;         // caches kept for reuse
  Bytes working;          // work in progress
  Bytes pending_release;  // released but not yet freed by the GPU
  friend bool operator==(const Ownership&, const Ownership&) = default;
};

enum class BudgetState : std::uint8_t { Conservative, Adaptive, Pressure };

struct Decision {
  Bytes limits;
  bool speculate = false;
  BudgetState state = BudgetState::Conservative;
  friend bool operator==(const Decision&, const Decision&) = default;
};

inline constexpr std::uint64_t kConservativeHost = 201'326'592;  // 192 MiB
inline constexpr std::uint64_t kConservativeDevice = 67'108'864;  // 64 MiB

// Limits fall at once but rise only every 2 s, never within 30 s of a
// downgrade and never under critical pressure.
class MemoryPolicy {
 public:
  Decision update(Duration now, const Observation& observation, const Ownership& ownership, bool demand);

  [[nodiscard]] Decision decision() const { return Decision{limits_, speculate_, state_}; }
  [[nodiscard]] std::optional<Duration> changed_at() const { return changed_at_; }
  [[nodiscard]] std::optional<Duration> hold_from() const { return hold_from_; }

  friend std::string debug(const MemoryPolicy& policy);

 private:
  Bytes limits_{kConservativeHost, kConservativeDevice};
  BudgetState state_ = BudgetState::Conservative;
  bool speculate_ = false;
  std::optional<Duration> changed_at_;
  std::optional<Duration> hold_from_;
};

// Structured debug forms for logs: the type name, then its fields by name.
std::string_view to_string(Pressure pressure);
std::string_view to_string(BudgetState state);
std::string debug(const Bytes& bytes);
std::string debug(const HostMemory& host);
std::string debug(const DeviceMemory& device);
std::string debug(const Observation& observation);
std::string debug(const HostConstraint& constraint);
std::string debug(const Ownership& ownership);
std::string debug(const Decision& decision);
// A duration as the probe logs it ("2s", "1.5s", "250ms", "17ns").
std::string debug(Duration duration);

}  // namespace vornet::content::memory
