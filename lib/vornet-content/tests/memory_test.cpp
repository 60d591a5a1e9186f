/*
 * Pins down how MemoryPolicy turns a timed memory sample, the bytes already owned and a demand
 * flag into CPU and GPU limits. A policy keeps state between updates, so the time-based tests feed
 * one policy a chosen sequence of times: falls apply at once, rises wait 2 s, and some events hold
 * the limits for 30 s. Where a case must not depend on earlier calls, it gets a policy of its own.
 * The last test fixes the text of the debug output.
 */
#include <gtest/gtest.h>

#include <limits>

#include "vornet-content/memory.hpp"

namespace memory_test {

using namespace vornet::content::memory;
using namespace std::chrono_literals;

namespace {
constexpr std::uint64_t MiB = 1024ull * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

// The time given here is when the sample was taken, separate from the now passed to update; the
// gap between them is the sample's age.
Observation sample(Duration at, std::optional<HostMemory> host, DeviceMemory device,
                   Pressure pressure = Pressure::Normal) {
  return Observation{at, host, device, pressure};
}

const HostMemory k16With8{16 * GiB, 8 * GiB};
}  // namespace

TEST(MemoryPolicy, FirstDecisionWithoutHostMemoryIsConservative) {
  MemoryPolicy policy;
  const auto d = policy.update(0s, sample(0s, std::nullopt, device::Unknown{}), {}, false);
  // These are 192 MiB and 64 MiB, the fallback that the Conservative cases below start from.
  EXPECT_EQ(d, (Decision{Bytes{201'326'592, 67'108'864}, false, BudgetState::Conservative}));
}

TEST(MemoryPolicy, CandidateLimitsByDeviceForm) {
  // A 16 GiB host with 8 GiB available: reserve 2 GiB, so a quarter of 6 GiB
  // (1.5 GiB) is usable before the device form splits it.
  struct Case {
    const char* name;
    std::optional<HostMemory> host;
    DeviceMemory device;
    Ownership own;
    Decision expected;
  };
  // For shared memory the 1.5 GiB is halved, and a small device budget lowers only the GPU half:
  // 512 MiB gives 384. Conservative cases start from 192 and 64 MiB and take off work in hand, so
  // 10 and 1 MiB leave 182 and 63. Ownership that overflows when added up gives zero limits and
  // Pressure rather than a wrapped figure.
  const Case cases[] = {
      {"shared budget", k16With8, device::SharedBudget{12 * GiB}, {},
       {Bytes{768 * MiB, 768 * MiB}, false, BudgetState::Adaptive}},
      {"shared budget below its reserve", k16With8, device::SharedBudget{512 * MiB}, {},
       {Bytes{768 * MiB, 384 * MiB}, false, BudgetState::Adaptive}},
      {"shared", k16With8, device::Shared{}, {}, {Bytes{768 * MiB, 768 * MiB}, false, BudgetState::Adaptive}},
      {"shared minus work", k16With8, device::Shared{}, Ownership{{}, Bytes{100 * MiB, 100 * MiB}, {}},
       // min(16, 8 + 0.2) - 2 = 6.2 GiB -> /4 - 200 MiB
       {Bytes{(1536 * MiB + 50 * MiB - 200 * MiB) - (1536 * MiB + 50 * MiB - 200 * MiB) / 2,
              (1536 * MiB + 50 * MiB - 200 * MiB) / 2},
        false, BudgetState::Adaptive}},
      {"unknown device", k16With8, device::Unknown{}, {},
       {Bytes{192 * MiB, 64 * MiB}, false, BudgetState::Conservative}},
      {"dedicated device", k16With8, device::DedicatedDevice{8 * GiB, 2 * GiB, 6 * GiB}, {},
       // gpu: (6 GiB - 1 GiB) / 4
       {Bytes{1536 * MiB, 1280 * MiB}, false, BudgetState::Adaptive}},
      {"dedicated device with owned bytes", k16With8, device::DedicatedDevice{8 * GiB, 2 * GiB, 6 * GiB},
       Ownership{Bytes{0, 1 * GiB}, {}, {}},
       // cpu uses only host ownership; gpu counts min(used, retained) back: (7 - 1) / 4 GiB
       {Bytes{1536 * MiB, 1536 * MiB}, false, BudgetState::Adaptive}},
      {"dedicated device whose figures do not add up", k16With8,
       device::DedicatedDevice{8 * GiB, 4 * GiB, 6 * GiB}, {},
       {Bytes{192 * MiB, 64 * MiB}, false, BudgetState::Conservative}},
      {"dedicated", k16With8, device::Dedicated{4 * GiB, 1 * GiB}, {},
       {Bytes{1536 * MiB, 3 * GiB - 128 * MiB}, false, BudgetState::Adaptive}},
      {"dedicated capped at 4 GiB", k16With8, device::Dedicated{16 * GiB, 0}, {},
       {Bytes{1536 * MiB, 4 * GiB}, false, BudgetState::Adaptive}},
      {"dedicated without budget", k16With8, device::Dedicated{0, 0}, {},
       {Bytes{192 * MiB, 64 * MiB}, false, BudgetState::Conservative}},
      {"available above total", HostMemory{4 * GiB, 5 * GiB}, device::Shared{}, Ownership{{}, Bytes{10 * MiB, 1 * MiB}, {}},
       {Bytes{182 * MiB, 63 * MiB}, false, BudgetState::Conservative}},
      {"zero total", HostMemory{0, 0}, device::Shared{}, {},
       {Bytes{192 * MiB, 64 * MiB}, false, BudgetState::Conservative}},
      {"overflowing ownership", k16With8, device::Shared{},
       Ownership{Bytes{std::numeric_limits<std::uint64_t>::max(), 0}, Bytes{1, 0}, {}},
       {Bytes{0, 0}, false, BudgetState::Pressure}},
      {"big host caps the host share at 8 GiB", HostMemory{128 * GiB, 100 * GiB}, device::Shared{}, {},
       // (100 - 16) / 4 = 21 GiB: gpu 4 GiB, cpu min(17, 8)
       {Bytes{8 * GiB, 4 * GiB}, false, BudgetState::Adaptive}},
  };
  for (const auto& c : cases) {
    MemoryPolicy policy;  // a fresh policy applies its first candidate at once
    EXPECT_EQ(policy.update(1s, sample(1s, c.host, c.device), c.own, false), c.expected) << c.name;
  }
}

TEST(MemoryPolicy, CriticalPressureDropsAtOnceAndHoldsForThirtySeconds) {
  MemoryPolicy policy;
  EXPECT_EQ(policy.update(0s, sample(0s, k16With8, device::SharedBudget{12 * GiB}, Pressure::Critical), {}, true),
            (Decision{Bytes{0, 0}, false, BudgetState::Pressure}));
  // Normal again: the state turns Adaptive at once, the limits stay at zero
  // until 30 s after the last Pressure decision.
  for (int t = 5; t < 30; t += 2) {
    // Steps of 2 s matter: a gap of more than 6 s between updates would start a new hold, and the
    // limits would not return at 31 s.
    const auto d = policy.update(std::chrono::seconds(t),
                                 sample(std::chrono::seconds(t), k16With8, device::SharedBudget{12 * GiB}), {}, true);
    EXPECT_EQ(d, (Decision{Bytes{0, 0}, false, BudgetState::Adaptive})) << "t=" << t;
  }
  const auto d = policy.update(31s, sample(31s, k16With8, device::SharedBudget{12 * GiB}), {}, true);
  EXPECT_EQ(d, (Decision{Bytes{768 * MiB, 768 * MiB}, true, BudgetState::Adaptive}));
}

TEST(MemoryPolicy, RisesWaitForTheTwoSecondTick) {
  MemoryPolicy policy;
  const DeviceMemory dev = device::SharedBudget{12 * GiB};
  // The first update applies at once and sets the change time to 10 s, from which the wait is
  // counted.
  EXPECT_EQ(policy.update(10s, sample(10s, k16With8, dev), {}, false).limits, (Bytes{768 * MiB, 768 * MiB}));
  const HostMemory more{16 * GiB, 8 * GiB + 100 * MiB};
  // One second is too soon for a rise, so the limits stay and the change time must not move;
  // otherwise steady small rises would keep postponing themselves.
  EXPECT_EQ(policy.update(11s, sample(11s, more, dev), {}, false).limits, (Bytes{768 * MiB, 768 * MiB}));
  EXPECT_EQ(policy.changed_at(), Duration(10s));
  // 2 s after the last change: (6 GiB + 100 MiB) / 4, halved.
  const std::uint64_t x = (6 * GiB + 100 * MiB) / 4;
  // x is 1,561 MiB. Taking x - x / 2 for the CPU keeps the two shares adding up to x even when x
  // is odd.
  EXPECT_EQ(policy.update(12s, sample(12s, more, dev), {}, false).limits, (Bytes{x - x / 2, x / 2}));
  // A fall applies at once, without waiting.
  EXPECT_EQ(policy.update(12500ms, sample(12500ms, HostMemory{16 * GiB, 6 * GiB}, dev), {}, false).limits,
            (Bytes{512 * MiB, 512 * MiB}));
}

TEST(MemoryPolicy, SixSecondsOldIsFreshAndOneNanosecondMoreIsStale) {
  const DeviceMemory dev = device::SharedBudget{12 * GiB};
  MemoryPolicy fresh;
  // The age is exactly 6 s, and the limit includes it.
  EXPECT_EQ(fresh.update(100s, sample(94s, k16With8, dev), {}, false).state, BudgetState::Adaptive);
  MemoryPolicy stale;
  EXPECT_EQ(stale.update(100s + 1ns, sample(94s, k16With8, dev), {}, false),
            (Decision{Bytes{192 * MiB, 64 * MiB}, false, BudgetState::Conservative}));
  MemoryPolicy future;  // a sample from after `now` is not trusted either
  EXPECT_EQ(future.update(100s, sample(101s, k16With8, dev), {}, false).state, BudgetState::Conservative);
}

TEST(MemoryPolicy, SpeculationNeedsDemandAndNoWarning) {
  const DeviceMemory dev = device::SharedBudget{12 * GiB};
  MemoryPolicy policy;
  EXPECT_FALSE(policy.update(0s, sample(0s, k16With8, dev), {}, false).speculate);
  EXPECT_TRUE(policy.update(1s, sample(1s, k16With8, dev), {}, true).speculate);
  // A warning switches speculation off although demand stays. Unlike Critical pressure it starts
  // no 30 s hold here: 2.5 s later, at 4 s, speculation is back.
  EXPECT_FALSE(policy.update(1500ms, sample(1500ms, k16With8, dev, Pressure::Warning), {}, true).speculate);
  EXPECT_TRUE(policy.update(4s, sample(4s, k16With8, dev), {}, true).speculate);
  // Demand withdrawn: off at once even when nothing else would apply.
  EXPECT_FALSE(policy.update(4100ms, sample(4100ms, k16With8, dev), {}, false).speculate);
}

TEST(MemoryPolicy, FallingBackToConservativeAndLongGapsStartAHold) {
  const DeviceMemory dev = device::SharedBudget{12 * GiB};
  MemoryPolicy policy;
  // Brings the policy to Adaptive first, since the hold checked below starts with the fall from
  // that state.
  policy.update(0s, sample(0s, k16With8, dev), {}, false);
  // A stale sample at 2 s: Conservative, and the fall from Adaptive holds.
  EXPECT_EQ(policy.update(2s, sample(-10s, k16With8, dev), {}, false).state, BudgetState::Conservative);
  EXPECT_EQ(policy.hold_from(), Duration(2s));
  const auto held = policy.update(4s, sample(4s, k16With8, dev), {}, true);
  // The fresh sample restores the state but not the limits, and demand can't switch speculation on
  // during the hold.
  EXPECT_EQ(held, (Decision{Bytes{192 * MiB, 64 * MiB}, false, BudgetState::Adaptive}));
  // The hold from 2 s would end at exactly 32 s, but the last update was at 4 s, and the 28 s gap
  // restarts it.
  EXPECT_EQ(policy.update(32s, sample(32s, k16With8, dev), {}, true).limits, (Bytes{192 * MiB, 64 * MiB}))
      << "a pause of more than 6 s starts a new hold";
  EXPECT_EQ(policy.hold_from(), Duration(32s));
  // A clock that runs backwards applies and holds as well.
  EXPECT_EQ(policy.update(20s, sample(20s, k16With8, dev), {}, true).limits, (Bytes{192 * MiB, 64 * MiB}));
  EXPECT_EQ(policy.hold_from(), Duration(20s));
}

TEST(MemoryDebug, StructuredForms) {
  EXPECT_EQ(debug(Bytes{1, 2}), "Bytes { cpu: 1, gpu: 2 }");
  // Optionals print as Some or None, and a duration takes its largest fitting unit with trailing
  // zeros dropped: 2,500 ms is 2.5s, while 250 ms stays in ms.
  EXPECT_EQ(debug(Observation{2500ms, HostMemory{3, 4}, device::SharedBudget{5}, Pressure::Warning}),
            "Observation { sampled_at: 2.5s, host: Some(HostMemory { total: 3, available: 4 }), device: "
            "SharedBudget { recommended: 5 }, pressure: Warning }");
  EXPECT_EQ(debug(HostConstraint{7, std::nullopt}), "HostConstraint { limit: 7, remaining: None }");
  EXPECT_EQ(debug(Decision{Bytes{0, 0}, true, BudgetState::Pressure}),
            "Decision { limits: Bytes { cpu: 0, gpu: 0 }, speculate: true, state: Pressure }");
  EXPECT_EQ(debug(Duration(2s)), "2s");
  EXPECT_EQ(debug(Duration(250ms)), "250ms");
  // The fraction runs to nine digits when a nanosecond is present, so an age just past the 6 s
  // limit can be told from one on it.
  EXPECT_EQ(debug(Duration(6s + 1ns)), "6.000000001s");
  EXPECT_EQ(debug(Duration(17ns)), "17ns");
}

}  // namespace memory_test
