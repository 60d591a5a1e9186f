/*
 * Exercises a shared byte budget by reserving host and device bytes, moving them through phases,
 * shrinking, growing, splitting and dropping them, then comparing the budget's usage figures and
 * exact refusal sentences. A reservation gives its bytes back when it is destroyed, so the
 * lifetime of a local variable or temporary is part of what a test sets up. System figures enter
 * through observe(), and their age is controlled by a clock handed to the budget at creation. A
 * few cases reach past the public interface to damage the locked state, which the ordinary
 * operations then have to report. Throughout, the used totals, phase totals and class totals
 * describe the same bytes and must move together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vornet-content/preparation_budget.hpp"

namespace vornet::content {
// Reaches the budget's state the way only a failing operation could.
struct BudgetTestAccess {
  // The guard needs a name: a temporary would be released at the end of its own statement, before
  // the throw. It is destroyed during unwinding, before the handler runs, and the handler swallows
  // the exception so that the calling test carries on with a poisoned budget.
  static void poison(PreparationBudget& budget) {
    // An exception unwinding through a held guard is what poisons the lock.
    try {
      auto guard = budget.state_.lock();
      throw std::runtime_error("abandoned while holding the budget");
    } catch (const std::runtime_error&) {
    }
  }
  // The temporary guard lives until the end of the full expression, so the flag is written while
  // the lock is held.
  static void mark_inconsistent(PreparationBudget& budget) { (*budget.state_.lock())->inconsistent = true; }
  // Changes one phase total and leaves the used and class totals alone, so the budget is out of
  // step afterwards. It suits a test of phase overflow, not one that goes on to check balances.
  static void set_reserved_phase_host(PreparationBudget& budget, std::uint64_t bytes) {
    (*budget.state_.lock())->phases[0].cpu = bytes;
  }
};
}  // namespace vornet::content

using namespace vornet::content;
using namespace std::chrono_literals;
using memory::Observation;
using memory::Pressure;

namespace {
// The ull suffix makes every product built on this constant 64-bit; sizes such as 10 * GiB do not
// fit in 32 bits.
constexpr std::uint64_t MiB = 1024ull * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A monotonic clock that moves only when the test says so.
class ManualClock {
 public:
  // The closure holds its own shared pointer to the offset, so a budget keeps a valid clock even
  // if it outlives this object, and later calls to advance() are seen by clocks already handed
  // out.
  PreparationBudget::Clock clock() const {
    auto offset = offset_;
    return [offset] { return PreparationBudget::Instant(std::chrono::nanoseconds(offset->load())); };
  }
  void advance(std::chrono::nanoseconds by) { offset_->fetch_add(by.count()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> offset_ = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
};

// Each observation built here carries the same leading 0s, so a test that needs old figures gets
// them by moving the budget's clock, not by changing the observation.
Observation observation(std::optional<memory::HostMemory> host, memory::DeviceMemory device,
                        Pressure pressure = Pressure::Normal) {
  return Observation{0s, host, device, pressure};
}

// Success becomes the word "accepted", so one string comparison checks both the outcome and the
// wording. When the argument is a temporary that was accepted, its bytes go back at the end of the
// calling statement and do not affect the next line.
std::string refusal(const Result<Reservation>& r) { return r ? std::string("accepted") : r.error().detail; }
std::string refusal(const Status& r) { return r ? std::string("accepted") : r.error().detail; }

// Lets a reservation go, as its holder would by dropping it.
void drop(Result<Reservation>& held) {
  // A failed ASSERT returns from this helper only; the calling test continues.
  ASSERT_TRUE(held.has_value());
  // The move takes ownership out of the caller's variable, and the local's destructor returns the
  // bytes on exit. The caller still has a moved-from reservation, whose later destruction must not
  // return them a second time.
  Reservation gone = std::move(*held);
}

// Passing true for drawing asks for the limits that apply to drawings, which follow observations.
// EXPECT is used because ASSERT cannot return from a function with a value; on failure the caller
// gets a default ResourceUsage.
ResourceUsage usage_of(PreparationBudget& budget, bool drawing = false) {
  auto usage = budget.usage_for(drawing);
  EXPECT_TRUE(usage.has_value());
  return usage.value_or(ResourceUsage{});
}
}  // namespace

// In the first row each part fits by itself, but 350 + 40 = 390 MiB exceeds the shared 384 MiB, so
// the message reports the sum. In the second both sides are too large and the device sentence
// wins. In the third, kMax + 1 would wrap to 0 and appear to fit, so the overflow has to be caught
// before any comparison. In the last, 320 + 64 = 384 MiB shows that the limit itself is allowed.
TEST(PreparationBudget, RefusalsStateExactByteCounts) {
  struct Case {
    const char* name;
    std::uint64_t host;
    std::uint64_t device;
    ErrorKind kind;
    const char* text;
  };
  // The default budget: 384 MiB host, 64 MiB device, one pool.
  const Case cases[] = {
      {"host plus device over the shared pool", 350 * MiB, 40 * MiB, ErrorKind::ResourceLimit,
       "Resource allocation needs 408944640 host/shared bytes; 402653184 bytes available"},
      {"device is tested first", 1 * GiB, 100 * MiB, ErrorKind::ResourceLimit,
       "Resource allocation needs 104857600 device bytes; 67108864 bytes available"},
      {"host and device sum overflows", kMax, 1, ErrorKind::ResourceLimit, "Resource physical reservation overflow"},
      {"exactly the limit fits", 320 * MiB, 64 * MiB, ErrorKind::Internal, "accepted"},
  };
  for (const auto& c : cases) {
    auto budget = PreparationBudget::create();
    const auto r = budget->reserve_parts(ResourceClass::Content, c.host, c.device);
    EXPECT_EQ(refusal(r), c.text) << c.name;
    // The kind is compared for refusals alone, so the Internal in the accepted row is never looked
    // at.
    if (!r) {
      EXPECT_EQ(r.error().kind, c.kind) << c.name;
      EXPECT_EQ(usage_of(*budget).host_used, 0u) << "a refusal changes nothing";
    }
  }
}

TEST(PreparationBudget, AvailableBytesAccountForWhatIsHeld) {
  auto budget = PreparationBudget::create();
  // With 300 + 20 MiB held, the shared pool has 64 MiB left and the device limit 64 - 20 = 44 MiB.
  // The 50 MiB device request below would fit the pool but not the device limit, so the device
  // figure is the one reported.
  auto held = budget->reserve_parts(ResourceClass::Geometry, 300 * MiB, 20 * MiB);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(refusal(budget->reserve_parts(ResourceClass::Content, 100 * MiB, 0)),
            "Resource allocation needs 104857600 host/shared bytes; 67108864 bytes available");
  EXPECT_EQ(refusal(budget->reserve_parts(ResourceClass::Content, 0, 50 * MiB)),
            "Resource allocation needs 52428800 device bytes; 46137344 bytes available");
  // Separate pools count host bytes alone.
  auto split = PreparationBudget::with_limits(100, 10, false);
  // Host 95 plus device 10 is 105, which a shared pool of 100 would refuse. Counted apart, both
  // fit and exactly 5 host bytes remain, which the next two requests probe from either side.
  auto a = split->reserve_parts(ResourceClass::Content, 95, 10);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(refusal(split->reserve(6)), "Resource allocation needs 6 host/shared bytes; 5 bytes available");
  EXPECT_TRUE(split->reserve(5).has_value());
}

TEST(PreparationBudget, ZeroBytesPassEvenUnderCriticalPressureOrInconsistency) {
  auto budget = PreparationBudget::desktop();
  // Critical pressure alone is enough to refuse growth: this observation has no host figures and
  // an unknown device. A request for zero bytes asks for no growth and still succeeds.
  budget->observe(0, 0, observation(std::nullopt, memory::device::Unknown{}, Pressure::Critical), std::nullopt);
  EXPECT_TRUE(budget->reserve_parts(ResourceClass::Drawings, 0, 0).has_value());
  EXPECT_EQ(refusal(budget->reserve(1)), "Critical system memory pressure");
  EXPECT_EQ(budget->reserve(1).error().kind, ErrorKind::ResourceLimit);
  EXPECT_EQ(refusal(budget->check_growth()), "Critical system memory pressure");

  // The reservation is taken before the budget is marked, because afterwards even one byte is
  // refused. It is then used to show that giving bytes back still works in that state, so holders
  // can always unwind.
  auto other = PreparationBudget::create();
  auto held = other->reserve(10);
  ASSERT_TRUE(held.has_value());
  BudgetTestAccess::mark_inconsistent(*other);
  EXPECT_TRUE(other->reserve(0).has_value());
  EXPECT_EQ(refusal(other->reserve_parts(ResourceClass::Targets, 0, 1)),
            "Resource ownership accounting is inconsistent");
  EXPECT_EQ(other->check_growth().error().kind, ErrorKind::Internal);
  // Drops and shrinks go on.
  EXPECT_TRUE(held->reduce_to(4, 0).has_value());
  drop(held);
  EXPECT_EQ(usage_of(*other).host_used, 0u);
}

TEST(PreparationBudget, DesktopBudgetFollowsObservationsOnlyForDrawings) {
  ManualClock clock;
  auto budget = PreparationBudget::desktop(clock.clock());
  // Both reservations are temporaries and are gone by the end of their statements, so nothing is
  // owned when the first observation arrives and the limits below come from the system figures
  // alone.
  EXPECT_TRUE(budget->reserve(10 * GiB).has_value());
  EXPECT_TRUE(budget->reserve_parts(ResourceClass::Drawings, 100 * MiB, 0).has_value());

  // Of the 8 GiB available, 6 GiB may be used and 2 GiB are held back. A shared device takes its
  // limit from the same figure. The view for other classes keeps the unobserved limit of kMax.
  budget->observe(0, 0, observation(memory::HostMemory{16 * GiB, 8 * GiB}, memory::device::Shared{}), std::nullopt);
  EXPECT_EQ(usage_of(*budget, true).host_limit, 6 * GiB);
  EXPECT_EQ(usage_of(*budget, true).device_limit, 6 * GiB);
  EXPECT_EQ(usage_of(*budget, false).host_limit, kMax);
  EXPECT_EQ(refusal(budget->reserve_parts(ResourceClass::Drawings, 7 * GiB, 0)),
            "Resource allocation needs 7516192768 host/shared bytes; 6442450944 bytes available");

  // One nanosecond short of six seconds the figures still count; at exactly six they do not. The
  // pair of steps pins the boundary as inclusive on the stale side.
  clock.advance(6s - 1ns);
  EXPECT_EQ(usage_of(*budget, true).host_limit, 6 * GiB);
  clock.advance(1ns);  // 6 s old: stale, capped at 384 MiB and 64 MiB
  EXPECT_EQ(usage_of(*budget, true).host_limit, 384 * MiB);
  EXPECT_EQ(usage_of(*budget, true).device_limit, 64 * MiB);
  clock.advance(1s);
  EXPECT_EQ(refusal(budget->reserve_parts(ResourceClass::Drawings, 385 * MiB, 0)),
            "Resource allocation needs 403701760 host/shared bytes; 402653184 bytes available");
  // The same 385 MiB that was just refused for drawings is accepted for content, because the
  // fallback caps do not reach other classes.
  EXPECT_TRUE(budget->reserve_parts(ResourceClass::Content, 385 * MiB, 0).has_value());
  EXPECT_TRUE(budget->reserve_parts(ResourceClass::Textures, 0, 1 * GiB).has_value());
}

TEST(PreparationBudget, ObservedLimitsByDeviceForm) {
  struct Case {
    const char* name;
    std::optional<memory::HostMemory> host;
    memory::DeviceMemory device;
    std::uint64_t allocated_host;
    std::uint64_t allocated_device;
    std::uint64_t host_limit;
    std::uint64_t device_limit;
  };
  // The 16 GiB total and 8 GiB available are the basis for the 6 GiB host limit in most rows.
  const memory::HostMemory h{16 * GiB, 8 * GiB};
  // Bytes the budget already owns are added back to the limit, since the system figures count them
  // as taken: 6 GiB + 1 GiB + 512 MiB = 7.5 GiB when shared, but just 6 + 1 = 7 GiB for separate
  // pools. A shared device budget loses 128 MiB and is then capped by the host limit, so 12 GiB
  // still yields 6. For Dedicated, 4 - 1 = 3 GiB less 128 MiB, plus 256 MiB owned, gives 3 GiB +
  // 128 MiB.
  const Case cases[] = {
      {"no host memory", std::nullopt, memory::device::Shared{}, 0, 0, 384 * MiB, 64 * MiB},
      {"unknown device", h, memory::device::Unknown{}, 0, 0, 6 * GiB, 64 * MiB},
      {"shared", h, memory::device::Shared{}, 0, 0, 6 * GiB, 6 * GiB},
      {"shared counts owned host and device bytes", h, memory::device::Shared{}, 1 * GiB, 512 * MiB,
       7 * GiB + 512 * MiB, 7 * GiB + 512 * MiB},
      {"separate pools count owned host bytes only", h, memory::device::Unknown{}, 1 * GiB, 512 * MiB, 7 * GiB,
       64 * MiB},
      {"shared budget", h, memory::device::SharedBudget{4 * GiB}, 0, 0, 6 * GiB, 4 * GiB - 128 * MiB},
      {"shared budget above the host limit", h, memory::device::SharedBudget{12 * GiB}, 0, 0, 6 * GiB, 6 * GiB},
      {"dedicated device", h, memory::device::DedicatedDevice{8 * GiB, 2 * GiB, 6 * GiB}, 0, 1 * GiB, 6 * GiB,
       6 * GiB},
      {"dedicated", h, memory::device::Dedicated{4 * GiB, 1 * GiB}, 0, 0, 6 * GiB, 3 * GiB - 128 * MiB},
      {"dedicated with owned bytes", h, memory::device::Dedicated{4 * GiB, 1 * GiB}, 0, 256 * MiB, 6 * GiB,
       3 * GiB + 128 * MiB},
      {"available beyond total", memory::HostMemory{1 * GiB, 1 * GiB}, memory::device::Shared{}, 0, 0, 512 * MiB,
       512 * MiB},
      {"tiny host saturates at zero", memory::HostMemory{256 * MiB, 256 * MiB}, memory::device::Unknown{}, 0, 0, 0,
       64 * MiB},
  };
  for (const auto& c : cases) {
    auto budget = PreparationBudget::desktop();
    // The bytes are reserved and moved to Allocated before the observation, so they count as
    // memory the figures already include. The reservation must stay alive until the usage is read,
    // or there would be nothing to add back.
    auto held = budget->reserve_parts(ResourceClass::Content, c.allocated_host, c.allocated_device);
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(held->phase(ReservationPhase::Allocated).has_value());
    budget->observe(0, 0, observation(c.host, c.device), std::nullopt);
    const auto usage = usage_of(*budget, true);
    EXPECT_EQ(usage.host_limit, c.host_limit) << c.name;
    EXPECT_EQ(usage.device_limit, c.device_limit) << c.name;
  }
}

TEST(PreparationBudget, HostConstraintLimitsEveryClass) {
  auto budget = PreparationBudget::desktop();
  auto early = budget->reserve(10 * MiB);
  ASSERT_TRUE(early.has_value());
  // The mark is taken before the system is measured and passed back with the observation. It pairs
  // the host bytes reserved but not yet allocated with the running total of all host bytes ever
  // reserved; the growth of that total, here 15 - 10 = 5 MiB, tells the budget what was promised
  // after the measurement.
  const auto [mark_reserved, mark_total] = budget->sample_mark();
  EXPECT_EQ(mark_reserved, 10 * MiB);
  EXPECT_EQ(mark_total, 10 * MiB);
  auto later = budget->reserve(5 * MiB);  // reserved after the mark
  ASSERT_TRUE(later.has_value());
  budget->observe(mark_reserved, mark_total,
                  observation(memory::HostMemory{16 * GiB, 8 * GiB}, memory::device::Shared{}),
                  memory::HostConstraint{1 * GiB, 100 * MiB});
  // 100 MiB remaining less 10 MiB unallocated at the mark and 5 MiB since: 85 MiB.
  EXPECT_EQ(refusal(budget->reserve(86 * MiB)),
            "Linux cgroup memory limit: request needs 90177536 host bytes; 89128960 bytes available");
  // A different class draws on the same remainder: 85 - 80 leaves 5 MiB, so the request for 6 MiB
  // is refused.
  auto fits = budget->reserve_parts(ResourceClass::Geometry, 80 * MiB, 0);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(refusal(budget->reserve(6 * MiB)),
            "Linux cgroup memory limit: request needs 6291456 host bytes; 5242880 bytes available");

  const auto usage = usage_of(*budget);
  EXPECT_EQ(usage.host_limit, 1 * GiB);
  EXPECT_FALSE(usage.unified) << "a constraint separates the pools";

  // Without `remaining`, the constraint's limit less what is used.
  auto other = PreparationBudget::desktop();
  // The second field of the constraint is empty, so the remainder is worked out from the budget's
  // own books: 100 - 60 = 40 bytes.
  other->observe(0, 0, observation(std::nullopt, memory::device::Unknown{}), memory::HostConstraint{100, {}});
  auto held = other->reserve(60);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(refusal(other->reserve(41)),
            "Linux cgroup memory limit: request needs 41 host bytes; 40 bytes available");
}

TEST(Reservation, PhasesMoveForwardOnly) {
  auto budget = PreparationBudget::create();
  auto r = budget->reserve_parts(ResourceClass::Textures, 100, 20);
  ASSERT_TRUE(r.has_value());
  // The phase totals are indexed in lifetime order: 0 for Reserved, 1 for Allocated and 2 for
  // PendingRelease.
  EXPECT_EQ(usage_of(*budget).phases[0], (Bytes{100, 20}));
  EXPECT_TRUE(r->phase(ReservationPhase::Allocated).has_value());
  // Asking for the current phase again succeeds and must not move the bytes twice, which the
  // totals read on the next line confirm.
  EXPECT_TRUE(r->phase(ReservationPhase::Allocated).has_value());
  const auto before = usage_of(*budget);
  EXPECT_EQ(before.phases[0], (Bytes{0, 0}));
  EXPECT_EQ(before.phases[1], (Bytes{100, 20}));
  const auto back = r->phase(ReservationPhase::Reserved);
  EXPECT_EQ(refusal(back), "Resource lifetime cannot move backwards");
  EXPECT_EQ(back.error().kind, ErrorKind::Internal);
  EXPECT_EQ(usage_of(*budget).phases, before.phases);
  EXPECT_EQ(r->current_phase(), ReservationPhase::Allocated);
  // Bytes awaiting release still count as used. They leave the budget when the reservation is
  // dropped, and the drop has to subtract them from the phase they are in at that moment.
  EXPECT_TRUE(r->phase(ReservationPhase::PendingRelease).has_value());
  EXPECT_EQ(usage_of(*budget).phases[2], (Bytes{100, 20}));
  EXPECT_EQ(usage_of(*budget).host_used, 100u) << "phases do not change what is used";
  drop(r);
  const auto after = usage_of(*budget);
  EXPECT_EQ(after.phases[2], (Bytes{0, 0}));
  EXPECT_EQ(after.classes[4], (Bytes{0, 0}));
  EXPECT_EQ(after.host_used, 0u);
  EXPECT_EQ(after.device_used, 0u);
}

TEST(Reservation, ReduceToShrinksAndNeverGrows) {
  auto budget = PreparationBudget::create();
  auto r = budget->reserve_parts(ResourceClass::Staging, 100, 50);
  ASSERT_TRUE(r.has_value());
  // The arguments are the new sizes, not amounts to take off. One growing side is enough to refuse
  // the whole call, even though host stays at 100 here.
  EXPECT_EQ(refusal(r->reduce_to(100, 51)), "Resource lease reduction cannot grow");
  EXPECT_TRUE(r->reduce_to(30, 50).has_value());
  auto usage = usage_of(*budget);
  EXPECT_EQ(usage.host_used, 30u);
  EXPECT_EQ(usage.classes[5], (Bytes{30, 50}));
  EXPECT_EQ(usage.host_peak, 100u) << "peaks stay";
  // After shrinking to nothing the drop has no bytes left to return. Subtracting the original 100
  // and 50 again would wrap the unsigned totals.
  EXPECT_TRUE(r->reduce_to(0, 0).has_value());
  drop(r);
  usage = usage_of(*budget);
  EXPECT_EQ(usage.host_used, 0u);
  EXPECT_EQ(usage.device_used, 0u);
  EXPECT_EQ(usage.classes[5], (Bytes{0, 0}));
}

// A model larger than its estimate must still open while memory is free: the
// reservation grows through the budget and is refused only by the budget.
TEST(Reservation, ResizeToGrowsThroughTheBudget) {
  auto budget = PreparationBudget::with_limits(1000, 100, false);
  auto r = budget->reserve_parts(ResourceClass::Content, 400, 0);
  ASSERT_TRUE(r.has_value());
  // Moving to Allocated first makes the phase of the grown bytes visible: they must appear in
  // phases[1], not in phases[0] as a fresh reservation would.
  ASSERT_TRUE(r->phase(ReservationPhase::Allocated).has_value());
  ASSERT_TRUE(r->resize_to(900, 0).has_value());
  EXPECT_EQ(r->host(), 900u);
  auto usage = usage_of(*budget);
  EXPECT_EQ(usage.host_used, 900u);
  EXPECT_EQ(usage.classes[0], (Bytes{900, 0}));
  EXPECT_EQ(usage.phases[1], (Bytes{900, 0})) << "grown bytes join the reservation's phase";
  EXPECT_EQ(usage.phases[0], (Bytes{0, 0}));

  // Past the limit the refusal is the budget's own sentence for that growth,
  // and nothing changes.
  const std::string plain = refusal(budget->reserve_parts(ResourceClass::Content, 300, 0));
  // Guards the comparison below, which would otherwise also pass if both calls were accepted. With
  // 900 of 1000 bytes used, a new request for 300 and growth from 900 to 1200 ask for the same 300
  // bytes, so the sentences must match.
  ASSERT_NE(plain, "accepted");
  EXPECT_EQ(refusal(r->resize_to(1200, 0)), plain);
  EXPECT_EQ(r->host(), 900u);
  EXPECT_EQ(usage_of(*budget).host_used, 900u);
  EXPECT_EQ(usage_of(*budget).phases[1], (Bytes{900, 0}));

  // Shrinking and equal sizes behave as reduce_to; mixed changes shrink one
  // side and grow the other.
  ASSERT_TRUE(r->resize_to(900, 0).has_value());
  ASSERT_TRUE(r->resize_to(100, 0).has_value());
  EXPECT_EQ(usage_of(*budget).host_used, 100u);
  auto mixed = budget->reserve_parts(ResourceClass::Textures, 50, 10);
  ASSERT_TRUE(mixed.has_value());
  // Host falls by 40 while device rises by 50, within the device limit of 100. This reservation is
  // still in phase 0 while the other is in phase 1, so the zero checks at the end cover both phase
  // totals.
  ASSERT_TRUE(mixed->resize_to(10, 60).has_value());
  usage = usage_of(*budget);
  EXPECT_EQ(usage.classes[4], (Bytes{10, 60}));
  EXPECT_EQ(usage.device_used, 60u);
  drop(r);
  drop(mixed);
  usage = usage_of(*budget);
  EXPECT_EQ(usage.host_used, 0u);
  EXPECT_EQ(usage.device_used, 0u);
  EXPECT_EQ(usage.classes[0], (Bytes{0, 0}));
  EXPECT_EQ(usage.classes[4], (Bytes{0, 0}));
  EXPECT_EQ(usage.phases[0], (Bytes{0, 0}));
  EXPECT_EQ(usage.phases[1], (Bytes{0, 0}));
}

TEST(Reservation, SplitOffMovesBytesBetweenClasses) {
  auto budget = PreparationBudget::create();
  auto r = budget->reserve_parts(ResourceClass::Content, 100, 10);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(r->phase(ReservationPhase::Allocated).has_value());
  EXPECT_EQ(refusal(r->split_off(101, 0, ResourceClass::Drawings)), "Resource partition exceeds owned bytes");
  // The new part takes the given class but inherits the phase of its source. Content drops to 60
  // and Drawings gains 40 host and 10 device bytes, while the used and phase totals stay put
  // because no bytes were added or freed.
  auto part = r->split_off(40, 10, ResourceClass::Drawings);
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->current_phase(), ReservationPhase::Allocated);
  EXPECT_EQ(part->budget(), budget);
  auto usage = usage_of(*budget);
  EXPECT_EQ(usage.classes[0], (Bytes{60, 0}));
  EXPECT_EQ(usage.classes[6], (Bytes{40, 10}));
  EXPECT_EQ(usage.phases[1], (Bytes{100, 10}));
  EXPECT_EQ(usage.host_used, 100u);

  // Source and target class may be the same. The 10 device bytes have already left with the first
  // part, so taking the last 60 host bytes empties the source.
  auto rest = r->split_off(60, 0, ResourceClass::Content);  // all of it
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(r->host(), 0u);
  drop(r);  // a reservation of zero bytes: its drop changes nothing
  EXPECT_EQ(usage_of(*budget).host_used, 100u);
  drop(part);
  drop(rest);
  usage = usage_of(*budget);
  EXPECT_EQ(usage.host_used, 0u);
  EXPECT_EQ(usage.classes[6], (Bytes{0, 0}));
  EXPECT_EQ(usage.phases[1], (Bytes{0, 0}));
}

TEST(PreparationBudget, PeaksAndTotalsNeverFall) {
  auto budget = PreparationBudget::create();
  {
    auto a = budget->reserve_parts(ResourceClass::Content, 100, 10);
    auto b = budget->reserve_parts(ResourceClass::Meshes, 50, 5);
    // Both reservations end with this block, so the checks after it see peaks and totals without
    // any live bytes.
    ASSERT_TRUE(a && b);
  }
  auto usage = usage_of(*budget);
  EXPECT_EQ(usage.host_used, 0u);
  EXPECT_EQ(usage.host_peak, 150u);
  EXPECT_EQ(usage.device_peak, 15u);
  EXPECT_EQ(usage.combined_peak, 165u);
  // The first value falls back to zero with the reservations, while the second keeps the 100 + 50
  // host bytes. Device bytes are not part of the mark.
  EXPECT_EQ(budget->sample_mark(), (std::pair<std::uint64_t, std::uint64_t>{0, 150}));
  auto c = budget->reserve(20);
  usage = usage_of(*budget);
  EXPECT_EQ(usage.host_peak, 150u);
  EXPECT_EQ(usage.host_used, 20u);
}

TEST(PreparationBudget, SaturatingArithmetic) {
  // Over target: differences stop at zero, sums at the largest value.
  ResourceUsage usage;
  usage.host_used = 10;
  usage.device_used = 5;
  usage.host_limit = 12;
  usage.device_limit = 8;
  usage.unified = true;
  // In a shared pool the host side is charged with the sum: 10 + 5 - 12 = 3. The device side is 5
  // against 8, and must stop at zero instead of wrapping. With separate pools 10 is below 12, so
  // nothing is over.
  EXPECT_EQ(usage.over_target(), (Bytes{3, 0}));
  usage.unified = false;
  EXPECT_EQ(usage.over_target(), (Bytes{0, 0}));
  usage.host_used = kMax;
  usage.device_used = kMax;
  usage.unified = true;
  usage.host_limit = 0;
  EXPECT_EQ(usage.over_target(), (Bytes{kMax, kMax - 8}));

  // The desktop budget takes the largest request that exists, and nothing more.
  auto budget = PreparationBudget::desktop();
  auto all = budget->reserve(kMax);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(refusal(budget->reserve(1)), "Resource allocation needs 1 host/shared bytes; 0 bytes available");
  EXPECT_EQ(budget->sample_mark().second, kMax);
  drop(all);
  // A second reservation of kMax would wrap the lifetime total to kMax - 1. It has to stop at
  // kMax, because marks are compared against a total that never falls.
  auto again = budget->reserve(kMax);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(budget->sample_mark().second, kMax) << "the lifetime total stops at the largest value";

  // A phase total that cannot take more reports the overflow and changes nothing.
  auto other = PreparationBudget::desktop();
  BudgetTestAccess::set_reserved_phase_host(*other, kMax);
  // The used total is still zero, so the limit check lets this byte through and the phase sum is
  // what overflows. Host use staying at zero shows that the sums are checked before anything is
  // stored.
  EXPECT_EQ(refusal(other->reserve(1)), "Resource host accounting overflow");
  EXPECT_EQ(usage_of(*other).host_used, 0u);
}

TEST(PreparationBudget, DiskBackingIsPreferredOnlyOnFreshHostFigures) {
  ManualClock clock;
  auto budget = PreparationBudget::desktop(clock.clock());
  // Without an observation there is nothing to compare with, so even the largest size gives no
  // preference for disk.
  EXPECT_FALSE(budget->prefer_disk_backing(kMax));
  budget->observe(0, 0, observation(memory::HostMemory{16 * GiB, 1 * GiB}, memory::device::Unknown{}),
                  std::nullopt);
  // The size must exceed the available gigabyte itself, with nothing held back as it is for
  // drawing limits. An exact fit stays in memory.
  EXPECT_TRUE(budget->prefer_disk_backing(1 * GiB + 1));
  EXPECT_FALSE(budget->prefer_disk_backing(1 * GiB));
  clock.advance(6s);
  EXPECT_FALSE(budget->prefer_disk_backing(1 * GiB + 1));
  budget->observe(0, 0, observation(memory::HostMemory{16 * GiB, 1 * GiB}, memory::device::Unknown{}),
                  std::nullopt);
  EXPECT_TRUE(budget->prefer_disk_backing(1 * GiB + 1));
  budget->observe(0, 0, observation(std::nullopt, memory::device::Unknown{}), std::nullopt);
  EXPECT_FALSE(budget->prefer_disk_backing(1 * GiB + 1)) << "an observation without host memory forgets it";
}

TEST(PreparationBudget, PoisonedLockMakesEveryLaterOperationUnavailable) {
  auto budget = PreparationBudget::create();
  auto held = budget->reserve_parts(ResourceClass::Content, 100, 10);
  ASSERT_TRUE(held.has_value());
  BudgetTestAccess::poison(*budget);

  // The two rounds show that a failed call does not clear the poisoned state. Even reserve(0)
  // fails here, unlike under pressure or inconsistency, because the lock is needed before a zero
  // size can be waved through.
  for (int round = 0; round < 2; ++round) {  // it stays that way
    const auto reserve = budget->reserve_parts(ResourceClass::Drawings, 1, 0);
    EXPECT_EQ(refusal(reserve), "Preparation accounting unavailable");
    EXPECT_EQ(reserve.error().kind, ErrorKind::Internal);
    EXPECT_EQ(refusal(budget->reserve(0)), "Preparation accounting unavailable");
    EXPECT_EQ(budget->usage().error().detail, "Resource accounting unavailable");
    EXPECT_EQ(budget->drawing_usage().error().detail, "Resource accounting unavailable");
    EXPECT_EQ(refusal(budget->check_growth()), "Resource accounting unavailable");
    EXPECT_EQ(refusal(held->phase(ReservationPhase::Allocated)), "Resource accounting unavailable");
    EXPECT_EQ(refusal(held->reduce_to(1, 1)), "Resource accounting unavailable");
    EXPECT_EQ(refusal(held->split_off(1, 1, ResourceClass::Meshes)), "Resource accounting unavailable");
    // Argument checks that need no lock still come first.
    EXPECT_EQ(refusal(held->reduce_to(100, 11)), "Resource lease reduction cannot grow");
    EXPECT_EQ(refusal(held->split_off(101, 0, ResourceClass::Meshes)), "Resource partition exceeds owned bytes");
    // The mark has no way to carry an error, so it falls back to zeros.
    EXPECT_EQ(budget->sample_mark(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    // An observation is dropped silently. Had it been stored, kMax would exceed the 1 GiB
    // available and the next line would be true.
    budget->observe(0, 0, observation(memory::HostMemory{16 * GiB, 1 * GiB}, memory::device::Unknown{}),
                    std::nullopt);
    EXPECT_FALSE(budget->prefer_disk_backing(kMax));
  }
  // The reservation keeps its own sizes, so they can be read without the budget's lock.
  EXPECT_EQ(held->host(), 100u) << "failed operations leave the reservation as it was";
  drop(held);  // dropping returns nothing and does not fail
}

TEST(PreparationBudget, UnknownClassIndexIsRefusedNotUsed) {
  EXPECT_EQ(resource_class(6), ResourceClass::Drawings);
  EXPECT_EQ(resource_class(2).has_value(), true);
  EXPECT_FALSE(resource_class(8).has_value());
  auto budget = PreparationBudget::create();
  // The cast produces a value outside the valid indices 0 to 7. It must be refused before it is
  // used to pick a class total.
  const auto r = budget->reserve_parts(static_cast<ResourceClass>(9), 1, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Internal);
  EXPECT_EQ(usage_of(*budget).host_used, 0u);
}

TEST(PreparationBudget, ReservationsFromManyThreadsBalance) {
  auto budget = PreparationBudget::create();
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop variable changes while threads run.
    // The budget and the counter are captured by reference, which holds because all threads are
    // joined before they go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // A thread holds at most one reservation of 1010 bytes, and splitting does not add to it,
        // so eight threads need at most 8080 bytes. No request can reach the limits, and a single
        // refusal would mean the accounting drifted.
        auto r = budget->reserve_parts(static_cast<ResourceClass>(t % 8 == 2 ? 0 : t % 8), 1000, 10);
        if (!r) {
          ++refused;
          continue;
        }
        if (i % 3 == 0) (void)r->phase(ReservationPhase::Allocated);
        // The part is destroyed as soon as this statement ends, returning its half under Drawings;
        // the remainder goes back at the end of the iteration. All threads therefore contend for
        // the Drawings total as well as their own class.
        if (i % 5 == 0) auto part = r->split_off(500, 5, ResourceClass::Drawings);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0);
  const auto usage = usage_of(*budget);
  EXPECT_EQ(usage.host_used, 0u);
  EXPECT_EQ(usage.device_used, 0u);
  for (const auto& phase : usage.phases) EXPECT_EQ(phase, (Bytes{0, 0}));
  for (const auto& cls : usage.classes) EXPECT_EQ(cls, (Bytes{0, 0}));
  EXPECT_TRUE(budget->check_growth().has_value());
}

TEST(PreparationBudget, SeededOperationMixKeepsTheTotalsInStep) {
  // Random reserve, phase, shrink, split and drop steps; after each one the
  // used totals, the phase totals, the class totals and the live reservations
  // must all agree.
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  // The fixed seed makes a failing step repeatable. The bound must not be zero because of the
  // modulo, which is why the callers test for an empty list or add one to a size.
  const auto next = [&seed](std::uint64_t bound) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed % bound;
  };
  // The limits are small enough to be hit: seven device requests of the largest size, 9,999 bytes,
  // already exceed 65,536. Refusals are thus part of the mix and must leave the totals unchanged.
  auto budget = PreparationBudget::with_limits(1 << 20, 1 << 16, true);
  std::vector<Reservation> live;
  for (int step = 0; step < 5000; ++step) {
    switch (next(5)) {
      case 0: {
        auto r = budget->reserve_parts(static_cast<ResourceClass>(next(8)), next(100'000), next(10'000));
        if (r) live.push_back(std::move(*r));
        break;
      }
      case 1:
        // The phase is random, so some calls ask to go backwards and are refused. The result is
        // ignored because the totals have to agree either way.
        if (!live.empty()) (void)live[next(live.size())].phase(static_cast<ReservationPhase>(next(3)));
        break;
      case 2:
        if (!live.empty()) {
          // Adding one to each size gives targets from zero up to the current size, so the call
          // never asks for growth.
          auto& r = live[next(live.size())];
          (void)r.reduce_to(next(r.host() + 1), next(r.device() + 1));
        }
        break;
      case 3:
        if (!live.empty()) {
          auto& r = live[next(live.size())];
          auto part = r.split_off(next(r.host() + 1), next(r.device() + 1), static_cast<ResourceClass>(next(8)));
          // Appending may reallocate the vector and leave the reference r dangling, so r must not
          // be used after this line.
          if (part) live.push_back(std::move(*part));
        }
        break;
      default:
        // Erasing from the middle shifts the later reservations down by move assignment. That
        // assignment must return the bytes of the one it overwrites, or the totals checked below
        // would stay too high.
        if (!live.empty()) live.erase(live.begin() + static_cast<std::ptrdiff_t>(next(live.size())));
        break;
    }
    const auto usage = usage_of(*budget);
    Bytes held{}, phases{}, classes{};
    // The live reservations are the independent side of the comparison: host bytes are summed into
    // cpu and device bytes into gpu, matching how the budget fills its own totals.
    for (const auto& r : live) held = Bytes{held.cpu + r.host(), held.gpu + r.device()};
    for (const auto& p : usage.phases) phases = Bytes{phases.cpu + p.cpu, phases.gpu + p.gpu};
    for (const auto& c : usage.classes) classes = Bytes{classes.cpu + c.cpu, classes.gpu + c.gpu};
    ASSERT_EQ((Bytes{usage.host_used, usage.device_used}), held) << "step " << step;
    ASSERT_EQ(phases, held) << "step " << step;
    ASSERT_EQ(classes, held) << "step " << step;
    ASSERT_LE(usage.host_used + usage.device_used, std::uint64_t{1} << 20);
  }
  ASSERT_TRUE(budget->check_growth().has_value());
}
