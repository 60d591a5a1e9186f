/*
 * Turns readings of host and device memory into byte limits for the CPU and the GPU, and steadies
 * how those limits move over time. MemoryPolicy::update asks candidate_of for a proposal that
 * depends only on its arguments, then weighs it against the decision in force. A drop in either
 * limit is adopted at once, while a rise may have to wait or be held back after trouble. The
 * policy keeps its limits, state and two times between calls, so results depend on call order and
 * on the clock values passed in. The remaining functions render these types as text.
 */
#include "vornet-content/memory.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vornet-content/saturating.hpp"

namespace vornet::content::memory {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t k128MiB = 134'217'728;
constexpr std::uint64_t k512MiB = 536'870'912;
constexpr std::uint64_t k4GiB = 4'294'967'296;
constexpr std::uint64_t k8GiB = 8'589'934'592;
// Used for two tests: the greatest age of a sample, and the longest time since the last adopted
// decision before update starts a hold.
constexpr Duration kFresh = 6s;
constexpr Duration kRaiseEvery = 2s;
constexpr Duration kHold = 30s;

Decision pressure_candidate() { return Decision{Bytes{0, 0}, false, BudgetState::Pressure}; }

// The host bytes the viewer may plan with, given what it owns and what is
// already at work: a quarter of what the system could hand it above a reserve.
struct Host {
  std::uint64_t total;
  std::uint64_t available;
  [[nodiscard]] std::uint64_t usable(std::uint64_t owned, std::uint64_t working) const {
    // The viewer's own bytes are added back because they already lower what the system reports as
    // available. With 16 GiB total, 8 available, 1 owned and 0.5 working, the reserve is 2 GiB, so
    // (9 - 2) / 4 - 0.5 leaves 1.25 GiB.
    const std::uint64_t reserve = std::max(total / 8, k512MiB);
    return sat_sub(sat_sub(std::min(total, sat_add(available, owned)), reserve) / 4, working);
  }
};

Decision candidate_of(Duration now, const Observation& observation, const Ownership& own) {
  const auto cpu_owned = checked_add(own.retained.cpu, own.working.cpu).and_then(
      [&](std::uint64_t v) { return checked_add(v, own.pending_release.cpu); });
  const auto gpu_owned = checked_add(own.retained.gpu, own.working.gpu).and_then(
      [&](std::uint64_t v) { return checked_add(v, own.pending_release.gpu); });
  // Comes before the staleness test, so critical pressure counts even in an old sample. Ownership
  // sums that overflow are treated the same way.
  if (!cpu_owned || !gpu_owned || observation.pressure == Pressure::Critical) return pressure_candidate();

  // A sample dated after now counts as stale too; one exactly 6 s old is still fresh.
  const bool stale = now < observation.sampled_at || now - observation.sampled_at > kFresh;
  const auto& host_memory = observation.host;
  if (!host_memory || host_memory->total == 0 || host_memory->available > host_memory->total || stale) {
    return Decision{Bytes{sat_sub(kConservativeHost, own.working.cpu), sat_sub(kConservativeDevice, own.working.gpu)},
                    false, BudgetState::Conservative};
  }
  const Host host{host_memory->total, host_memory->available};
  // Checked only in the branches where host and device draw on one pool or the device is unknown;
  // the dedicated branches keep the two sums apart.
  const auto all_owned = checked_add(*cpu_owned, *gpu_owned);
  const auto all_working = checked_add(own.working.cpu, own.working.gpu);
  // Working bytes are left out, so the dedicated branches see them as memory in use and need not
  // subtract them again.
  const std::uint64_t device_owned = sat_add(own.retained.gpu, own.pending_release.gpu);

  // Shared memory: half of what is usable for the GPU (at most 4 GiB), the
  // rest for the host (at most 8 GiB).
  const auto shared_split = [&](std::uint64_t x) {
    // For 10 GiB usable the GPU gets 4 and the host 6; for 1 GiB each gets half.
    const std::uint64_t g = std::min(x / 2, k4GiB);
    return Bytes{std::min(x - g, k8GiB), g};
  };

  if (std::holds_alternative<device::Shared>(observation.device)) {
    if (!all_owned || !all_working) return pressure_candidate();
    return Decision{shared_split(host.usable(*all_owned, *all_working)), false, BudgetState::Adaptive};
  }
  if (const auto* shared = std::get_if<device::SharedBudget>(&observation.device); shared && shared->recommended > 0) {
    if (!all_owned || !all_working) return pressure_candidate();
    Bytes limits = shared_split(host.usable(*all_owned, *all_working));
    // The budget can only lower the GPU share, and what it takes away is not handed to the host.
    limits.gpu = std::min(sat_sub(sat_sub(shared->recommended, k128MiB), own.working.gpu), limits.gpu);
    return Decision{limits, false, BudgetState::Adaptive};
  }
  if (const auto* dev = std::get_if<device::DedicatedDevice>(&observation.device); dev && dev->total > 0) {
    const auto sum = checked_add(dev->used, dev->available);
    // Figures that overflow or exceed the total fall through to the conservative split at the end.
    if (sum && *sum <= dev->total) {
      const std::uint64_t cpu = std::min(host.usable(*cpu_owned, own.working.cpu), k8GiB);
      // Capping the owned bytes at the reported use keeps the sum within the device total. With 8
      // GiB total, 3 used, 5 available and 1 owned, 6 are reclaimable, and (6 - 1) / 4 gives a
      // limit of 1.25 GiB.
      const std::uint64_t reclaimable = sat_add(dev->available, std::min(dev->used, device_owned));
      const std::uint64_t gpu = std::min(sat_sub(reclaimable, std::max(dev->total / 8, k128MiB)) / 4, k4GiB);
      return Decision{Bytes{cpu, gpu}, false, BudgetState::Adaptive};
    }
  }
  if (const auto* dev = std::get_if<device::Dedicated>(&observation.device); dev && dev->budget > 0) {
    const std::uint64_t cpu = std::min(host.usable(*cpu_owned, own.working.cpu), k8GiB);
    // Usage not owned by the viewer, or 0 if it owns more than is reported. A budget of 6 GiB with
    // 3 in use and 1 owned leaves 6 - 2 - 0.125 = 3.875 GiB, with no division by four here.
    const std::uint64_t others = sat_sub(dev->usage, std::min(dev->usage, device_owned));
    const std::uint64_t gpu = std::min(sat_sub(sat_sub(dev->budget, others), k128MiB), k4GiB);
    return Decision{Bytes{cpu, gpu}, false, BudgetState::Adaptive};
  }
  // Unknown device memory, or figures that do not hold together.
  if (!all_owned || !all_working) return pressure_candidate();
  const std::uint64_t x = host.usable(*all_owned, *all_working);
  const std::uint64_t g = std::min(x / 2, k4GiB);
  return Decision{Bytes{std::min(x - g, sat_sub(kConservativeHost, own.working.cpu)),
                        std::min(g, sat_sub(kConservativeDevice, own.working.gpu))},
                  false, BudgetState::Conservative};
}

}  // namespace

Decision MemoryPolicy::update(Duration now, const Observation& observation, const Ownership& ownership, bool demand) {
  const Decision candidate = candidate_of(now, observation, ownership);

  // Both flags must be taken before changed_at_ is overwritten below. As a call 2 s or more after
  // the last adoption is itself adopted, a gap means that no call came between 2 s and 6 s after
  // it.
  const bool backwards = changed_at_ && now < *changed_at_;
  const bool gap = changed_at_ && !backwards && now - *changed_at_ > kFresh;
  // Done ahead of the early return, so speculation stops even when the candidate is not adopted.
  if (!demand) speculate_ = false;

  // What is left to wait is an equal or higher candidate in the same state: after an adoption at
  // 10 s, a rise seen at 11 s waits for a call at 12 s or later. Demand without speculation skips
  // that wait.
  const bool apply = candidate.limits.cpu < limits_.cpu || backwards || !changed_at_ ||
                     candidate.limits.gpu < limits_.gpu || (demand && !speculate_) || candidate.state != state_ ||
                     (changed_at_ && !backwards && now - *changed_at_ >= kRaiseEvery) ||
                     (observation.pressure == Pressure::Warning && speculate_);
  if (!apply) return decision();

  changed_at_ = now;
  // Each adopted Pressure decision restarts the hold, so its 30 s count from the last one.
  if (gap || backwards || candidate.state == BudgetState::Pressure ||
      (state_ == BudgetState::Adaptive && candidate.state == BudgetState::Conservative)) {
    hold_from_ = now;
  }
  // Evaluated after hold_from_ is set, so a hold begun in this call already binds it. Limits may
  // fall but not rise meanwhile: zeros adopted under Pressure at 100 s stay until 130 s.
  const bool held = candidate.state == BudgetState::Pressure || backwards ||
                    (hold_from_ && (now < *hold_from_ || now - *hold_from_ < kHold));
  Bytes limits = candidate.limits;
  if (held) {
    limits.cpu = std::min(limits.cpu, limits_.cpu);
    limits.gpu = std::min(limits.gpu, limits_.gpu);
  }
  speculate_ = demand && candidate.state == BudgetState::Adaptive && observation.pressure != Pressure::Warning && !held;
  limits_ = limits;
  // The state follows the candidate even during a hold, so Adaptive can stand beside limits still
  // kept low.
  state_ = candidate.state;
  return decision();
}

std::string_view to_string(Pressure pressure) {
  switch (pressure) {
    case Pressure::Unknown: return "Unknown";
    case Pressure::Normal: return "Normal";
    case Pressure::Warning: return "Warning";
    case Pressure::Critical: return "Critical";
  }
  // Reached only for a value outside the enumerators.
  return "Unknown";
}

std::string_view to_string(BudgetState state) {
  switch (state) {
    case BudgetState::Conservative: return "Conservative";
    case BudgetState::Adaptive: return "Adaptive";
    case BudgetState::Pressure: return "Pressure";
  }
  return "Conservative";
}

namespace {
template <typename T>
std::string debug_optional(const std::optional<T>& value) {
  if (!value) return "None";
  // The compile-time branch spares integers from needing a debug overload; other types must have
  // one.
  if constexpr (std::is_integral_v<T>) {
    return fmt::format("Some({})", *value);
  } else {
    return fmt::format("Some({})", debug(*value));
  }
}
}  // namespace

std::string debug(const Bytes& bytes) { return fmt::format("Bytes {{ cpu: {}, gpu: {} }}", bytes.cpu, bytes.gpu); }

std::string debug(const HostMemory& host) {
  return fmt::format("HostMemory {{ total: {}, available: {} }}", host.total, host.available);
}

std::string debug(const DeviceMemory& device) {
  // One overload per alternative, so a kind added to DeviceMemory must be handled here before
  // std::visit compiles.
  struct Visitor {
    std::string operator()(const device::Unknown&) const { return "Unknown"; }
    std::string operator()(const device::Shared&) const { return "Shared"; }
    std::string operator()(const device::SharedBudget& d) const {
      return fmt::format("SharedBudget {{ recommended: {} }}", d.recommended);
    }
    std::string operator()(const device::DedicatedDevice& d) const {
      return fmt::format("DedicatedDevice {{ total: {}, used: {}, available: {} }}", d.total, d.used, d.available);
    }
    std::string operator()(const device::Dedicated& d) const {
      return fmt::format("Dedicated {{ budget: {}, usage: {} }}", d.budget, d.usage);
    }
  };
  return std::visit(Visitor{}, device);
}

std::string debug(const Observation& o) {
  return fmt::format("Observation {{ sampled_at: {}, host: {}, device: {}, pressure: {} }}", debug(o.sampled_at),
                     debug_optional(o.host), debug(o.device), to_string(o.pressure));
}

std::string debug(const HostConstraint& c) {
  return fmt::format("HostConstraint {{ limit: {}, remaining: {} }}", c.limit, debug_optional(c.remaining));
}

std::string debug(const Ownership& o) {
  return fmt::format("Ownership {{ retained: {}, working: {}, pending_release: {} }}", debug(o.retained),
                     debug(o.working), debug(o.pending_release));
}

std::string debug(const Decision& d) {
  return fmt::format("Decision {{ limits: {}, speculate: {}, state: {} }}", debug(d.limits), d.speculate,
                     to_string(d.state));
}

std::string debug(const MemoryPolicy& p) {
  return fmt::format("MemoryPolicy {{ limits: {}, state: {}, speculate: {}, changed_at: {}, hold_from: {} }}",
                     debug(p.limits_), to_string(p.state_), p.speculate_, debug_optional(p.changed_at_),
                     debug_optional(p.hold_from_));
}

std::string debug(Duration duration) {
  // Whole seconds and above print in seconds, smaller spans in the largest
  // unit that keeps an integer part, with the fraction's trailing zeros cut.
  const auto ns = duration.count();
  const char* sign = ns < 0 ? "-" : "";
  // Negating in unsigned arithmetic also gives the right magnitude for the lowest signed value,
  // which has no positive counterpart.
  const std::uint64_t n = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  const auto render = [&](std::uint64_t unit, int digits, const char* suffix) {
    // The zero padding keeps the fraction's place value: 1'050'000'000 ns leaves 050000000,
    // trimmed to 05, and prints 1.05s instead of 1.5s.
    std::string fraction = fmt::format("{:0{}}", n % unit, digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? fmt::format("{}{}{}", sign, n / unit, suffix)
                            : fmt::format("{}{}.{}{}", sign, n / unit, fraction, suffix);
  };
  // Tested from the largest unit down on the magnitude, so -1500 ns prints as -1.5µs.
  if (n >= 1'000'000'000) return render(1'000'000'000, 9, "s");
  if (n >= 1'000'000) return render(1'000'000, 6, "ms");
  if (n >= 1'000) return render(1'000, 3, "µs");
  return fmt::format("{}{}ns", sign, n);
}

}  // namespace vornet::content::memory
