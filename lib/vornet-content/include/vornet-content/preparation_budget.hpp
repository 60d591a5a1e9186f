#pragma once
// The viewer's single account of the memory its own work holds, host bytes and
// device bytes. Every preparation step reserves before it allocates; a
// reservation gives its bytes back when it is dropped.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vornet-base/mutex.hpp"
#include "vornet-content/error.hpp"
#include "vornet-content/memory.hpp"

namespace vornet::content {

using memory::Bytes;

// The class of work a reservation is counted under. Value 2 has no caller and
// no name; its totals stay zero.
enum class ResourceClass : std::uint8_t {
  Content = 0,   // content preparation; the class of `reserve`
  Meshes = 1,    // the renderer's mesh, instance and upload-receipt buffers
  Geometry = 3,  // resident model scenes, mesh layout, still scene assets
  Textures = 4,  // model textures and GPU image admission
  Staging = 5,   // upload staging, overview textures, image publication
  Drawings = 6,  // sheet images and previews; the only class held to observed limits
  Targets = 7,   // fixed render targets
};
inline constexpr std::size_t kResourceClassCount = 8;

// The class of a small index, or nothing for an index above 7.
std::optional<ResourceClass> resource_class(std::uint8_t index);

// Lifetime phases, in the only order a reservation may move through them.
enum class ReservationPhase : std::uint8_t {
  Reserved = 0,        // bytes promised, not yet allocated
  Allocated = 1,       // the allocation exists
  PendingRelease = 2,  // let go, but the GPU may still use it
};
inline constexpr std::size_t kPhaseCount = 3;

inline constexpr std::uint64_t kDefaultHostLimit = 402'653'184;   // 384 MiB
inline constexpr std::uint64_t kDefaultDeviceLimit = 67'108'864;  // 64 MiB

struct ResourceUsage {
  std::uint64_t host_used = 0;
  std::uint64_t device_used = 0;
  std::uint64_t host_peak = 0;
  std::uint64_t device_peak = 0;
  std::uint64_t combined_peak = 0;
  std::array<Bytes, kPhaseCount> phases{};
  std::uint64_t host_limit = 0;  // effective limits
  std::uint64_t device_limit = 0;
  std::array<Bytes, kResourceClassCount> classes{};
  bool unified = false;  // one pool and no host constraint

  // How far use exceeds the limits.
  [[nodiscard]] Bytes over_target() const;
};

class Reservation;

class PreparationBudget : public std::enable_shared_from_this<PreparationBudget> {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // The monotonic clock the budget reads; tests pass their own.
  using Clock = std::function<Instant()>;

  // 384 MiB host, 64 MiB device, one unified pool.
  static std::shared_ptr<PreparationBudget> create(Clock clock = {});
  static std::shared_ptr<PreparationBudget> with_limits(std::uint64_t host, std::uint64_t device, bool unified,
                                                        Clock clock = {});
  // No configured limits and separate pools: the running viewer's budget,
  // narrowed by what the memory probe observes.
  static std::shared_ptr<PreparationBudget> desktop(Clock clock = {});

  PreparationBudget(const PreparationBudget&) = delete;
  PreparationBudget& operator=(const PreparationBudget&) = delete;

  Result<Reservation> reserve_parts(ResourceClass cls, std::uint64_t host, std::uint64_t device);
  Result<Reservation> reserve_resource(ResourceClass cls, std::uint64_t host, std::uint64_t device);
  // Host bytes of the Content class.
  Result<Reservation> reserve(std::uint64_t host);

  Result<ResourceUsage> usage_for(bool drawing);
  Result<ResourceUsage> usage() { return usage_for(false); }
  Result<ResourceUsage> drawing_usage() { return usage_for(true); }

  // Whether new growth may start at all.
  Status check_growth();

  // Whether `bytes` had better be spooled to disk than held in memory.
  bool prefer_disk_backing(std::uint64_t bytes);

  // Records the memory probe's latest sample. `mark_reserved` and `mark_total`
  // come from `sample_mark` taken just before the sample.
  void observe(std::uint64_t mark_reserved, std::uint64_t mark_total, const memory::Observation& observation,
               std::optional<memory::HostConstraint> constraint);

  // (host bytes still in the Reserved phase, host bytes ever reserved); zeros
  // when the accounting is unavailable.
  std::pair<std::uint64_t, std::uint64_t> sample_mark();

 private:
  friend class Reservation;
  friend struct BudgetTestAccess;

  struct State {
    std::uint64_t host_limit = kDefaultHostLimit;
    std::uint64_t device_limit = kDefaultDeviceLimit;
    std::uint64_t host_used = 0;
    std::uint64_t device_used = 0;
    std::uint64_t host_peak = 0;
    std::uint64_t device_peak = 0;
    std::uint64_t combined_peak = 0;
    std::uint64_t host_reserved_total = 0;
    std::array<Bytes, kPhaseCount> phases{};
    std::array<Bytes, kResourceClassCount> classes{};
    std::optional<Instant> observed_at;
    Bytes observed_limits{};
    std::optional<Instant> host_seen_at;
    std::uint64_t host_available = 0;
    std::optional<memory::HostConstraint> host_constraint;
    bool unified = true;
    memory::Pressure pressure = memory::Pressure::Unknown;
    bool inconsistent = false;
  };

  struct Private {};

 public:
  PreparationBudget(Private, Clock clock);

 private:
  [[nodiscard]] Instant now() const { return clock_(); }
  static Bytes effective_limits(const State& state, bool drawing, Instant now);

  Clock clock_;
  vornet::Mutex<State> state_;
};

// A held share of a budget. Move-only; dropping it returns its bytes.
class Reservation {
 public:
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation();

  [[nodiscard]] std::uint64_t host() const { return host_; }
  [[nodiscard]] std::uint64_t device() const { return device_; }
  [[nodiscard]] ResourceClass resource_class() const { return class_; }
  [[nodiscard]] ReservationPhase current_phase() const { return phase_; }
  [[nodiscard]] const std::shared_ptr<PreparationBudget>& budget() const { return budget_; }

  // Moves forward to `to`; the same phase again changes nothing.
  Status phase(ReservationPhase to);
  // Shrinks to the given amounts, returning the difference to the budget.
  Status reduce_to(std::uint64_t host, std::uint64_t device);
  // Sets the held amounts to exactly `host` and `device`: smaller amounts are
  // returned as by `reduce_to`, larger ones are reserved from the budget for
  // this reservation's class and phase. When the budget refuses the growth its
  // refusal is returned and no side grows (a side that shrank stays shrunk).
  Status resize_to(std::uint64_t host, std::uint64_t device);
  // Takes the given bytes into a new reservation of `cls` in the same phase.
  Result<Reservation> split_off(std::uint64_t host, std::uint64_t device, ResourceClass cls);

 private:
  friend class PreparationBudget;
  Reservation(std::shared_ptr<PreparationBudget> budget, std::uint64_t host, std::uint64_t device,
              ResourceClass cls, ReservationPhase phase)
      : budget_(std::move(budget)), host_(host), device_(device), class_(cls), phase_(phase) {}
  void release() noexcept;

  std::shared_ptr<PreparationBudget> budget_;
  std::uint64_t host_ = 0;
  std::uint64_t device_ = 0;
  ResourceClass class_ = ResourceClass::Content;
  ReservationPhase phase_ = ReservationPhase::Reserved;
};

}  // namespace vornet::content
