/*
 * Admits or refuses host and device memory before it is used and keeps running totals of what is
 * owned. PreparationBudget holds the shared State behind a lock; observe() feeds it memory
 * readings, and reserve_parts() weighs a request against them and hands back a Reservation. A
 * Reservation is a movable lease that carries its own byte counts, class and phase, and returns
 * those bytes when released or destroyed. Per-phase and per-class totals must stay in step with
 * host_used and device_used. Take sample_mark() before reading memory, then pass the mark to
 * observe() with that reading.
 */
#include "vornet-content/preparation_budget.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vornet-content/saturating.hpp"

namespace vornet::content {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t k128MiB = 134'217'728;
constexpr std::uint64_t k512MiB = 536'870'912;
// Age at which a sample stops counting as current: at 5.9 s it is used as it stands, at exactly 6
// s it is stale.
constexpr auto kStale = 6s;

// Decisions are taken under the lock; their texts are built after it is
// released, so nothing under the lock allocates or throws.
enum class Refusal {
  PreparationUnavailable,
  AccountingUnavailable,
  Inconsistent,
  Critical,
  DeviceShort,
  HostShort,
  CgroupShort,
  PhysicalOverflow,
  HostOverflow,
  DeviceOverflow,
  Backwards,
  CannotGrow,
  PartitionExceeds,
  UnknownClass,
};

// The byte figures are printed by the refusals that report a shortage; UnknownClass carries the
// class number in `needed` instead.
struct Refused {
  Refusal what;
  std::uint64_t needed = 0;
  std::uint64_t available = 0;
};

Error error_of(Refused r) {
  switch (r.what) {
    case Refusal::PreparationUnavailable:
      return Error(ErrorKind::Internal, "Preparation accounting unavailable");
    case Refusal::AccountingUnavailable:
      return Error(ErrorKind::Internal, "Resource accounting unavailable");
    case Refusal::Inconsistent:
      return Error(ErrorKind::Internal, "Resource ownership accounting is inconsistent");
    case Refusal::Critical:
      return Error(ErrorKind::ResourceLimit, "Critical system memory pressure");
    case Refusal::DeviceShort:
      return Error(ErrorKind::ResourceLimit,
                   fmt::format("Resource allocation needs {} device bytes; {} bytes available", r.needed, r.available));
    case Refusal::HostShort:
      return Error(ErrorKind::ResourceLimit, fmt::format("Resource allocation needs {} host/shared bytes; {} bytes available",
                                                         r.needed, r.available));
    case Refusal::CgroupShort:
      return Error(ErrorKind::ResourceLimit,
                   fmt::format("Linux cgroup memory limit: request needs {} host bytes; {} bytes available", r.needed,
                               r.available));
    case Refusal::PhysicalOverflow:
      return Error(ErrorKind::ResourceLimit, "Resource physical reservation overflow");
    case Refusal::HostOverflow:
      return Error(ErrorKind::ResourceLimit, "Resource host accounting overflow");
    case Refusal::DeviceOverflow:
      return Error(ErrorKind::ResourceLimit, "Resource device accounting overflow");
    case Refusal::Backwards:
      return Error(ErrorKind::Internal, "Resource lifetime cannot move backwards");
    case Refusal::CannotGrow:
      return Error(ErrorKind::Internal, "Resource lease reduction cannot grow");
    case Refusal::PartitionExceeds:
      return Error(ErrorKind::Internal, "Resource partition exceeds owned bytes");
    case Refusal::UnknownClass:
      return Error(ErrorKind::Internal, fmt::format("Resource class {} is unknown", r.needed));
  }
  // Every enumerator returns above, so this is reached only by a value outside the enum.
  return Error(ErrorKind::Internal, "Resource accounting unavailable");
}

std::unexpected<Error> refuse(Refused r) { return std::unexpected(error_of(r)); }

// Classes and phases index arrays in State, and an enum can hold a value beyond its enumerators,
// so both are range-checked first.
bool valid_class(ResourceClass cls) { return static_cast<std::size_t>(cls) < kResourceClassCount; }
bool valid_phase(ReservationPhase phase) { return static_cast<std::size_t>(phase) < kPhaseCount; }

// An empty clock falls back to steady time, which does not jump when wall time is adjusted.
// Passing a clock lets the caller control how samples age.
PreparationBudget::Clock or_steady(PreparationBudget::Clock clock) {
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

template <typename Instant>
bool at_least_since(Instant now, Instant then, std::chrono::nanoseconds span) {
  // A clock that seems to run backwards counts as no time passed.
  return now > then && now - then >= span;
}

// Adds `add` to both halves of `into`, or names the side that would overflow.
std::optional<Refusal> add_pair(Bytes& into, std::uint64_t host, std::uint64_t device) {
  const auto h = checked_add(into.cpu, host);
  if (!h) return Refusal::HostOverflow;
  const auto d = checked_add(into.gpu, device);
  if (!d) return Refusal::DeviceOverflow;
  // Stored only once both sums are known to fit, so a refusal leaves `into` unchanged.
  into = Bytes{*h, *d};
  return std::nullopt;
}

// Subtracts from both halves, or false when either would fall below zero.
bool sub_pair(Bytes& from, std::uint64_t host, std::uint64_t device) {
  if (from.cpu < host || from.gpu < device) return false;
  from.cpu -= host;
  from.gpu -= device;
  return true;
}

}  // namespace

std::optional<ResourceClass> resource_class(std::uint8_t index) {
  if (index >= kResourceClassCount) return std::nullopt;
  return static_cast<ResourceClass>(index);
}

// With unified memory the device bytes also weigh on the host side: host 6 and device 4 against a
// host limit of 8 gives 2 over. The device side is measured on its own, and a side under its limit
// gives 0.
Bytes ResourceUsage::over_target() const {
  const std::uint64_t used = unified ? sat_add(host_used, device_used) : host_used;
  return Bytes{sat_sub(used, host_limit), sat_sub(device_used, device_limit)};
}

PreparationBudget::PreparationBudget(Private, Clock clock) : clock_(or_steady(std::move(clock))) {}

// Reservations keep the budget alive through shared_from_this(), so a budget has to be owned by a
// shared_ptr from the start.
std::shared_ptr<PreparationBudget> PreparationBudget::create(Clock clock) {
  return std::make_shared<PreparationBudget>(Private{}, std::move(clock));
}

std::shared_ptr<PreparationBudget> PreparationBudget::with_limits(std::uint64_t host, std::uint64_t device,
                                                                  bool unified, Clock clock) {
  auto budget = create(std::move(clock));
  auto guard = budget->state_.lock();
  (*guard)->host_limit = host;
  (*guard)->device_limit = device;
  (*guard)->unified = unified;
  return budget;
}

// The fixed limits sit at kMaxBytes here, so tighter bounds come from what observe() records: the
// drawing limits, the pressure level and the host constraint.
std::shared_ptr<PreparationBudget> PreparationBudget::desktop(Clock clock) {
  return with_limits(kMaxBytes, kMaxBytes, false, std::move(clock));
}

// The caller holds the lock. Observed limits bind only drawing requests, and only after a first
// observe(); they can lower the fixed limits but not raise them.
Bytes PreparationBudget::effective_limits(const State& s, bool drawing, Instant now) {
  Bytes limits{s.host_limit, s.device_limit};
  if (drawing && s.observed_at) {
    Bytes observed = s.observed_limits;
    // A stale sample is capped at the defaults rather than dropped, so old good news stops
    // counting while old bad news still does. A clock that reads earlier than the sample leaves it
    // fresh, and testing that first avoids a negative age.
    if (!(now < *s.observed_at) && now - *s.observed_at >= kStale) {
      observed.cpu = std::min(observed.cpu, kDefaultHostLimit);
      observed.gpu = std::min(observed.gpu, kDefaultDeviceLimit);
    }
    limits.cpu = std::min(limits.cpu, observed.cpu);
    limits.gpu = std::min(limits.gpu, observed.gpu);
  }
  return limits;
}

// The single path by which bytes enter the budget. Checks run in the order device, host, host
// constraint, and the first failure names the refusal. Totals change only after every check has
// passed, so a refused request leaves no trace.
Result<Reservation> PreparationBudget::reserve_parts(ResourceClass cls, std::uint64_t host, std::uint64_t device) {
  if (!valid_class(cls)) return refuse({Refusal::UnknownClass, static_cast<std::uint64_t>(cls)});
  const bool drawing = cls == ResourceClass::Drawings;
  // effective_limits() ignores the time for other classes, so the clock is read just for Drawings,
  // before the lock is taken.
  const Instant now = drawing ? this->now() : Instant{};
  {
    auto guard = state_.lock();
    if (!guard) return refuse({Refusal::PreparationUnavailable});
    State& s = **guard;
    // A request for zero bytes skips these two refusals, so an empty reservation can be made even
    // under critical pressure.
    if (host != 0 || device != 0) {
      if (s.inconsistent) return refuse({Refusal::Inconsistent});
      if (s.pressure == memory::Pressure::Critical) return refuse({Refusal::Critical});
    }
    const Bytes limits = effective_limits(s, drawing, now);

    // Limits can fall below what is already in use after a new observation; the saturating
    // subtraction then gives 0 instead of wrapping to a huge figure.
    const std::uint64_t device_available = sat_sub(limits.gpu, s.device_used);
    if (device > device_available) return refuse({Refusal::DeviceShort, device, device_available});

    std::uint64_t needed = host;
    std::uint64_t used = s.host_used;
    // Unified memory serves both sides from one pool, so the request and the usage are summed.
    // With 4 host and 3 device bytes used of 10, a request for 3 and 2 needs 5 but finds 3. With a
    // host constraint set, only host bytes are compared.
    if (s.unified && !s.host_constraint) {
      const auto sum = checked_add(host, device);
      if (!sum) return refuse({Refusal::PhysicalOverflow});
      needed = *sum;
      used = sat_add(s.host_used, s.device_used);
    }
    const std::uint64_t host_available = sat_sub(limits.cpu, used);
    if (needed > host_available) return refuse({Refusal::HostShort, needed, host_available});

    if (s.host_constraint) {
      const auto& c = *s.host_constraint;
      // Without a sampled remainder the constraint's room is estimated from our own usage: a limit
      // of 4 GiB with 1 GiB used leaves 3 GiB. A sampled remainder of 2 GiB is used as it is,
      // capped by the limit.
      const std::uint64_t available = std::min(c.limit, c.remaining ? *c.remaining : sat_sub(c.limit, s.host_used));
      if (host > available) return refuse({Refusal::CgroupShort, host, available});
    }

    const auto phase = static_cast<std::size_t>(ReservationPhase::Reserved);
    const auto index = static_cast<std::size_t>(cls);
    // Work on copies so that an overflow in the class total cannot leave the phase total already
    // raised.
    Bytes phase_total = s.phases[phase];
    Bytes class_total = s.classes[index];
    if (const auto overflow = add_pair(phase_total, host, device)) return refuse({*overflow});
    if (const auto overflow = add_pair(class_total, host, device)) return refuse({*overflow});
    s.phases[phase] = phase_total;
    s.classes[index] = class_total;
    s.host_used = sat_add(s.host_used, host);
    s.device_used = sat_add(s.device_used, device);
    // A running count that release() and reduce_to() do not lower; observe() takes the difference
    // from an earlier mark to learn how much was reserved since.
    s.host_reserved_total = sat_add(s.host_reserved_total, host);
    // Charge the sampled remainder at once, or several requests between two samples could each
    // claim the same room. Releasing does not add it back; the next observe() replaces it.
    if (s.host_constraint && s.host_constraint->remaining) {
      *s.host_constraint->remaining = sat_sub(*s.host_constraint->remaining, host);
    }
    s.host_peak = std::max(s.host_peak, s.host_used);
    s.device_peak = std::max(s.device_peak, s.device_used);
    // Kept separately because the two peaks may fall at different times: host 10 then 0 with
    // device 0 then 10 peaks at 10 combined, not 20.
    s.combined_peak = std::max(s.combined_peak, sat_add(s.host_used, s.device_used));
  }
  return Reservation(shared_from_this(), host, device, cls, ReservationPhase::Reserved);
}

Result<Reservation> PreparationBudget::reserve_resource(ResourceClass cls, std::uint64_t host, std::uint64_t device) {
  return reserve_parts(cls, host, device);
}

Result<Reservation> PreparationBudget::reserve(std::uint64_t host) {
  return reserve_parts(ResourceClass::Content, host, 0);
}

// Reports limits as a drawing or any other request would meet them, so the flag changes the limits
// but not the usage figures.
Result<ResourceUsage> PreparationBudget::usage_for(bool drawing) {
  const Instant now = drawing ? this->now() : Instant{};
  auto guard = state_.lock();
  if (!guard) return refuse({Refusal::AccountingUnavailable});
  const State& s = **guard;
  const Bytes limits = effective_limits(s, drawing, now);
  ResourceUsage usage;
  usage.host_used = s.host_used;
  usage.device_used = s.device_used;
  usage.host_peak = s.host_peak;
  usage.device_peak = s.device_peak;
  usage.combined_peak = s.combined_peak;
  usage.phases = s.phases;
  usage.host_limit = s.host_constraint ? std::min(limits.cpu, s.host_constraint->limit) : limits.cpu;
  usage.device_limit = limits.gpu;
  usage.classes = s.classes;
  // Same condition as in reserve_parts(), so over_target() sums the two sides exactly when
  // admission does.
  usage.unified = s.unified && !s.host_constraint;
  return usage;
}

// Tests only the standing refusals, without reserving or looking at limits; a later reservation
// can still be refused for lack of room.
Status PreparationBudget::check_growth() {
  std::optional<Refusal> refusal;
  {
    auto guard = state_.lock();
    if (!guard) {
      refusal = Refusal::AccountingUnavailable;
    } else if ((*guard)->inconsistent) {
      refusal = Refusal::Inconsistent;
    } else if ((*guard)->pressure == memory::Pressure::Critical) {
      refusal = Refusal::Critical;
    }
  }
  if (refusal) return refuse({*refusal});
  return {};
}

// True only when a current host sample shows fewer available bytes than asked for. No sample, a
// stale one or a failed lock all give false.
bool PreparationBudget::prefer_disk_backing(std::uint64_t bytes) {
  const Instant now = this->now();
  auto guard = state_.lock();
  if (!guard) return false;
  const State& s = **guard;
  if (!s.host_seen_at) return false;
  const bool fresh = now < *s.host_seen_at || now - *s.host_seen_at < kStale;
  return fresh && bytes > s.host_available;
}

// Replaces the previous readings as a whole; if the lock fails they stay in force. The two marks
// are the pair returned by sample_mark().
void PreparationBudget::observe(std::uint64_t mark_reserved, std::uint64_t mark_total,
                                const memory::Observation& observation,
                                std::optional<memory::HostConstraint> constraint) {
  const Instant now = this->now();
  auto guard = state_.lock();
  if (!guard) return;
  State& s = **guard;
  s.pressure = observation.pressure;
  s.unified = std::holds_alternative<memory::device::Shared>(observation.device) ||
              std::holds_alternative<memory::device::SharedBudget>(observation.device);
  s.host_seen_at = observation.host ? std::optional<Instant>(now) : std::nullopt;
  s.host_available = observation.host ? observation.host->available : 0;
  s.observed_at = now;

  const auto allocated = static_cast<std::size_t>(ReservationPhase::Allocated);
  const auto pending = static_cast<std::size_t>(ReservationPhase::PendingRelease);
  // Only allocated and pending bytes are taken as already missing from the sampled free memory.
  // Bytes merely reserved are not, so they must not be added back below.
  const std::uint64_t host_owned = sat_add(s.phases[allocated].cpu, s.phases[pending].cpu);
  const std::uint64_t device_owned = sat_add(s.phases[allocated].gpu, s.phases[pending].gpu);

  if (!observation.host) {
    // Without a host reading both sides fall back to the defaults, even if a device reading is
    // present.
    s.observed_limits = Bytes{kDefaultHostLimit, kDefaultDeviceLimit};
  } else {
    const auto& host = *observation.host;
    const std::uint64_t counted = s.unified ? sat_add(host_owned, device_owned) : host_owned;
    // Limits are compared with our total usage, so our own bytes are added back to the free
    // memory, and a reserve of an eighth or 512 MiB, whichever is larger, is held back. Total 16
    // GiB, available 10 and owned 2 give 12 - 2 = 10 GiB.
    const std::uint64_t host_limit =
        sat_sub(std::min(host.total, sat_add(host.available, counted)), std::max(host.total / 8, k512MiB));
    // Turns each kind of device reading into a limit; a kind without a matching overload does not
    // compile.
    struct DeviceLimit {
      std::uint64_t host_limit;
      std::uint64_t device_owned;
      std::uint64_t operator()(const memory::device::Unknown&) const { return kDefaultDeviceLimit; }
      std::uint64_t operator()(const memory::device::Shared&) const { return host_limit; }
      std::uint64_t operator()(const memory::device::SharedBudget& d) const {
        return std::min(sat_sub(d.recommended, k128MiB), host_limit);
      }
      std::uint64_t operator()(const memory::device::DedicatedDevice& d) const {
        // Free memory less the reserve, plus our own share of what is used. Total 8 GiB, available
        // 5, used 3 and owned 1 give 5 - 1 + 1 = 5 GiB.
        return sat_add(sat_sub(d.available, std::max(d.total / 8, k128MiB)), std::min(d.used, device_owned));
      }
      std::uint64_t operator()(const memory::device::Dedicated& d) const {
        // Only usage beyond our own bytes is charged to the budget. Budget 6 GiB, usage 2 and
        // owned 1.5 leave 5.5 GiB, less 128 MiB.
        return sat_sub(sat_sub(d.budget, sat_sub(d.usage, std::min(d.usage, device_owned))), k128MiB);
      }
    };
    s.observed_limits = Bytes{host_limit, std::visit(DeviceLimit{host_limit, device_owned}, observation.device)};
  }

  if (constraint && constraint->remaining) {
    // Bytes reserved but not yet allocated when the mark was taken, and bytes
    // reserved since, are not yet visible in the sample.
    const std::uint64_t unseen = sat_add(mark_reserved, sat_sub(s.host_reserved_total, mark_total));
    constraint->remaining = sat_sub(*constraint->remaining, unseen);
  }
  s.host_constraint = constraint;
}

std::pair<std::uint64_t, std::uint64_t> PreparationBudget::sample_mark() {
  auto guard = state_.lock();
  if (!guard) return {0, 0};
  return {(*guard)->phases[static_cast<std::size_t>(ReservationPhase::Reserved)].cpu, (*guard)->host_reserved_total};
}

// ---- Reservation ----

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::move(other.budget_)),
      host_(std::exchange(other.host_, 0)),
      device_(std::exchange(other.device_, 0)),
      class_(other.class_),
      phase_(other.phase_) {}

// The bytes held so far go back first. Without the self check, moving a reservation onto itself
// would release it.
Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    host_ = std::exchange(other.host_, 0);
    device_ = std::exchange(other.device_, 0);
    class_ = other.class_;
    phase_ = other.phase_;
  }
  return *this;
}

Reservation::~Reservation() { release(); }

// Safe to repeat: the first call drops budget_, and later ones return at once, as they do for a
// moved-from reservation.
void Reservation::release() noexcept {
  if (!budget_) return;
  try {
    auto guard = budget_->state_.lock();
    if (guard) {
      auto& s = **guard;
      Bytes phase_total = s.phases[static_cast<std::size_t>(phase_)];
      Bytes class_total = s.classes[static_cast<std::size_t>(class_)];
      if (s.host_used < host_ || s.device_used < device_ || !sub_pair(phase_total, host_, device_) ||
          !sub_pair(class_total, host_, device_)) {
        // Totals smaller than this lease mean the books no longer add up. Nothing is subtracted,
        // and the flag makes later non-empty requests fail.
        s.inconsistent = true;
      } else {
        s.host_used -= host_;
        s.device_used -= device_;
        s.phases[static_cast<std::size_t>(phase_)] = phase_total;
        s.classes[static_cast<std::size_t>(class_)] = class_total;
      }
    }
  } catch (...) {
    // Dropping never fails; bytes that cannot be returned stay counted.
  }
  // This may be the last owner of the budget, so it is let go only after the guard on its state
  // has gone out of scope.
  budget_.reset();
  host_ = 0;
  device_ = 0;
}

// Moves the bytes from one phase total to another; usage and class totals stay as they are. Phases
// may be skipped but not revisited, and asking for the current one succeeds without change.
Status Reservation::phase(ReservationPhase to) {
  if (!budget_) return refuse({Refusal::AccountingUnavailable});
  std::optional<Refusal> refusal;
  {
    auto guard = budget_->state_.lock();
    if (!guard) return refuse({Refusal::AccountingUnavailable});
    auto& s = **guard;
    if (!valid_phase(to) || to < phase_) return refuse({Refusal::Backwards});
    if (to == phase_) return {};
    Bytes from_total = s.phases[static_cast<std::size_t>(phase_)];
    Bytes to_total = s.phases[static_cast<std::size_t>(to)];
    if (!sub_pair(from_total, host_, device_)) {
      s.inconsistent = true;
      refusal = Refusal::Inconsistent;
    } else if (auto overflow = add_pair(to_total, host_, device_)) {
      refusal = overflow;
    } else {
      s.phases[static_cast<std::size_t>(phase_)] = from_total;
      s.phases[static_cast<std::size_t>(to)] = to_total;
    }
  }
  if (refusal) return refuse({*refusal});
  // The lease's own fields are changed outside the lock, so one Reservation must not be used from
  // two threads at once.
  phase_ = to;
  return {};
}

// Gives back the difference and keeps the rest in the same phase and class. Sizes are targets, not
// amounts to remove, and on any error the lease keeps its old size.
Status Reservation::reduce_to(std::uint64_t host, std::uint64_t device) {
  if (host > host_ || device > device_) return refuse({Refusal::CannotGrow});
  if (!budget_) return refuse({Refusal::AccountingUnavailable});
  const std::uint64_t less_host = host_ - host;
  const std::uint64_t less_device = device_ - device;
  {
    auto guard = budget_->state_.lock();
    if (!guard) return refuse({Refusal::AccountingUnavailable});
    auto& s = **guard;
    Bytes phase_total = s.phases[static_cast<std::size_t>(phase_)];
    Bytes class_total = s.classes[static_cast<std::size_t>(class_)];
    if (s.host_used < less_host || s.device_used < less_device || !sub_pair(phase_total, less_host, less_device) ||
        !sub_pair(class_total, less_host, less_device)) {
      s.inconsistent = true;
      return refuse({Refusal::Inconsistent});
    }
    s.phases[static_cast<std::size_t>(phase_)] = phase_total;
    s.classes[static_cast<std::size_t>(class_)] = class_total;
    s.host_used -= less_host;
    s.device_used -= less_device;
  }
  host_ = host;
  device_ = device;
  return {};
}

// Going from 100 host and 50 device to 80 and 70 first reduces to 80 and 50, then reserves 0 and
// 20. If that growth is refused, the lease stays at 80 and 50.
Status Reservation::resize_to(std::uint64_t host, std::uint64_t device) {
  if (!budget_) return refuse({Refusal::AccountingUnavailable});
  // Shrink the side that shrinks first, so growth is judged against what this
  // reservation really keeps.
  if (auto ok = reduce_to(std::min(host, host_), std::min(device, device_)); !ok) return ok;
  if (host == host_ && device == device_) return {};
  // The growth is an ordinary reservation of the same class, so it meets every
  // limit and refusal a fresh request would; it is then moved to this phase
  // and folded in.
  auto extra = budget_->reserve_parts(class_, host - host_, device - device_);
  if (!extra) return std::unexpected(extra.error());
  // On failure `extra` is destroyed on return and hands the growth back to the budget.
  if (auto ok = extra->phase(phase_); !ok) return ok;
  host_ += extra->host_;
  device_ += extra->device_;
  // The bytes now belong to this lease, so `extra` is emptied; otherwise its destructor would
  // return them a second time.
  extra->host_ = 0;
  extra->device_ = 0;
  extra->budget_.reset();
  return {};
}

// Both parts stay in the same phase and their sum is unchanged, so only the class totals move and
// no limit is checked again.
Result<Reservation> Reservation::split_off(std::uint64_t host, std::uint64_t device, ResourceClass cls) {
  if (host > host_ || device > device_) return refuse({Refusal::PartitionExceeds});
  if (!valid_class(cls)) return refuse({Refusal::UnknownClass, static_cast<std::uint64_t>(cls)});
  if (!budget_) return refuse({Refusal::AccountingUnavailable});
  {
    auto guard = budget_->state_.lock();
    if (!guard) return refuse({Refusal::AccountingUnavailable});
    auto& s = **guard;
    // Taken as a copy so both steps commit together; it also works when `cls` is the class already
    // held.
    auto classes = s.classes;
    if (!sub_pair(classes[static_cast<std::size_t>(class_)], host, device)) {
      s.inconsistent = true;
      return refuse({Refusal::Inconsistent});
    }
    if (auto overflow = add_pair(classes[static_cast<std::size_t>(cls)], host, device)) return refuse({*overflow});
    s.classes = classes;
  }
  host_ -= host;
  device_ -= device;
  return Reservation(budget_, host, device, cls, phase_);
}

}  // namespace vornet::content
