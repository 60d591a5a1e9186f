// The memory probe over a fake /proc and cgroup tree.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_util.hpp"
#include "vornet-desktop/memory_probe.hpp"

namespace vornet::desktop::memory_probe {
namespace {

namespace fs = std::filesystem;
namespace device = content::memory::device;

// The available figure is exactly half of the total, so tests that use this text describe a
// machine with plenty of memory left.
constexpr std::string_view kMeminfo =
    "MemTotal:       16318788 kB\nMemFree:         1000000 kB\nMemAvailable:    8159394 kB\n";

// The file counts in kB and the result in bytes, hence the factor of 1024.
TEST(MemoryProbe, MeminfoFigures) {
  EXPECT_EQ(parse_meminfo(kMeminfo), (HostMemory{16318788ull * 1024, 8159394ull * 1024}));
  // One bad figure makes the whole reading unknown; no partial result is given. The twenty-digit
  // total does not fit in 64 bits and must be refused, not wrapped to a smaller number.
  const std::vector<std::string> unknown = {
      "MemTotal: 100 kB\n",                                          // no MemAvailable
      "MemTotal: 100 kB\nMemAvailable: 50 kB\nMemTotal: 100 kB\n",   // repeated key
      "MemTotal: 100 kB\nMemAvailable: 200 kB\n",                    // more available than total
      "MemTotal: 100\nMemAvailable: 50 kB\n",                        // no unit
      "MemTotal: 0 kB\nMemAvailable: 0 kB\n",                        // nothing
      "MemTotal: x kB\nMemAvailable: 1 kB\n",
      "MemTotal: 99999999999999999999 kB\nMemAvailable: 1 kB\n",
  };
  for (const auto& text : unknown) EXPECT_FALSE(parse_meminfo(text).has_value()) << text;
}

TEST(MemoryProbe, PressureLevels) {
  // Only the avg10 figures decide here. "some" at 10.00 is a warning while "full" stays at 4.99,
  // and "full" at 5.00 is critical even though "some" is only 9.99. Without a "some" line the
  // level is unknown, however high "full" is.
  const std::vector<std::pair<std::string, Pressure>> cases = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       Pressure::Normal},
      {"some avg10=10.00 avg60=0.00 avg300=0.00 total=9\nfull avg10=4.99 avg60=0 avg300=0 total=1\n",
       Pressure::Warning},
      {"some avg10=9.99 avg60=0 avg300=0 total=9\nfull avg10=5.00 avg60=0 avg300=0 total=1\n", Pressure::Critical},
      {"full avg10=50.00 avg60=0 avg300=0 total=1\n", Pressure::Unknown},
      {"some avg10=oops\n", Pressure::Unknown},
      {"", Pressure::Unknown},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_pressure(text), expected) << text;
}

// Full stalls are critical only while memory is short: less than a tenth of
// the machine's or the container's left, or nothing known of what is left.
TEST(MemoryProbe, StallsAreCriticalOnlyWhileMemoryIsShort) {
  // These sit on either side of the tenth: 99 of 1000 is short and exactly 100 is not, and 39 of
  // 400 is just under 40. `unmeasured` has a limit but no known remainder.
  const HostMemory roomy{1000, 500}, tight{1000, 99}, edge{1000, 100};
  const HostConstraint loose{400, 200}, near_limit{400, 39}, unmeasured{400, std::nullopt};
  // Only a critical level is ever lowered, and only to a warning; the other levels pass through
  // even when memory is tight. One short figure, the machine's or the container's, is enough to
  // stay critical. An unmeasured container proves nothing, so a roomy machine still lowers the
  // level, but with no machine figure either the level stays critical.
  struct Case {
    Pressure stalls;
    std::optional<HostMemory> host;
    std::optional<HostConstraint> constraint;
    Pressure expected;
  } cases[] = {
      {Pressure::Critical, roomy, std::nullopt, Pressure::Warning},
      {Pressure::Critical, edge, std::nullopt, Pressure::Warning},
      {Pressure::Critical, tight, std::nullopt, Pressure::Critical},
      {Pressure::Critical, roomy, loose, Pressure::Warning},
      {Pressure::Critical, roomy, near_limit, Pressure::Critical},
      {Pressure::Critical, roomy, unmeasured, Pressure::Warning},
      {Pressure::Critical, std::nullopt, near_limit, Pressure::Critical},
      {Pressure::Critical, std::nullopt, unmeasured, Pressure::Critical},
      {Pressure::Critical, std::nullopt, std::nullopt, Pressure::Critical},
      {Pressure::Warning, tight, near_limit, Pressure::Warning},
      {Pressure::Normal, tight, std::nullopt, Pressure::Normal},
      {Pressure::Unknown, tight, std::nullopt, Pressure::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_shortage(c.stalls, c.host, c.constraint), c.expected)
        << static_cast<int>(c.stalls) << " host " << (c.host ? c.host->available : 0) << " constraint "
        << (c.constraint && c.constraint->remaining ? *c.constraint->remaining : 0);
  }
}

TEST(MemoryProbe, CgroupLimit) {
  // The path is taken from the "0::" line of the unified hierarchy; a line naming a controller, as
  // in the next check, gives none.
  EXPECT_EQ(parse_cgroup("0::/user.slice/app.scope\n"), "/user.slice/app.scope");
  EXPECT_FALSE(parse_cgroup("1:memory:/x\n").has_value());
  // "max" means the group has no limit, so there is no constraint to report.
  EXPECT_FALSE(parse_cgroup_memory("max\n", "100\n").has_value());
  EXPECT_EQ(parse_cgroup_memory("419430400\n", "100000000\n"), (HostConstraint{419430400, 319430400}));
  // Use above the limit leaves 0. The unsigned subtraction 1000 - 2000 would otherwise wrap to a
  // huge remainder.
  EXPECT_EQ(parse_cgroup_memory("1000\n", "2000\n"), (HostConstraint{1000, 0}));
  // When the use cannot be read the limit is still reported, with the remainder unknown instead of
  // guessed.
  EXPECT_EQ(parse_cgroup_memory("1000\n", ""), (HostConstraint{1000, std::nullopt}));
}

// Builds the tree that the probe reads below its root. The group named in proc/self/cgroup has to
// match the folder under sys/fs/cgroup, or the limit would not be found. The stalls, 12.50 for
// "some" and 0.00 for "full", amount to a warning.
void fake_root(const fs::path& root, std::string_view meminfo, std::string_view max) {
  testing::write_text(root / "proc/meminfo", meminfo);
  testing::write_text(root / "proc/pressure/memory",
                      "some avg10=12.50 avg60=1.00 avg300=0.10 total=5\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
  testing::write_text(root / "proc/self/cgroup", "0::/kestrin.scope\n");
  testing::write_text(root / "sys/fs/cgroup/kestrin.scope/memory.max", max);
  testing::write_text(root / "sys/fs/cgroup/kestrin.scope/memory.current", "104857600\n");
}

TEST(MemoryProbe, SampleReadsEveryFile) {
  kit::TempDir root;
  fake_root(root.path(), kMeminfo, "419430400\n");
  const HostSample sample = sample_host(Sources{root.path()});
  EXPECT_EQ(sample.host, (HostMemory{16318788ull * 1024, 8159394ull * 1024}));
  EXPECT_EQ(sample.pressure, Pressure::Warning);
  // The limit less the current use written by `fake_root`: 419430400 - 104857600 = 314572800
  // bytes.
  EXPECT_EQ(sample.constraint, (HostConstraint{419430400, 419430400 - 104857600}));
  // Files over 16 KiB are not read at all.
  testing::write_text(root.path() / "proc/meminfo", std::string(kMeminfo) + std::string(16384, ' '));
  // The figures at the start of the padded file are still valid, so the missing result comes from
  // its size alone.
  EXPECT_FALSE(sample_host(Sources{root.path()}).host.has_value());
}

// The sample of a busy machine whose memory stalls with half of it free is a
// warning; the same stalls with little left are critical.
TEST(MemoryProbe, SampleCountsStallsAsCriticalOnlyWhenShort) {
  kit::TempDir root;
  // "max" removes the container from the decision, leaving the machine's own figures to settle
  // whether memory is short.
  fake_root(root.path(), kMeminfo, "max\n");
  testing::write_text(root.path() / "proc/pressure/memory",
                      "some avg10=20.00 avg60=5.00 avg300=1.00 total=100\nfull avg10=9.00 avg60=2.00 avg300=1.00 total=50\n");
  // A "full" average of 9.00 is critical by itself, and half the memory being free lowers it to a
  // warning.
  EXPECT_EQ(sample_host(Sources{root.path()}).pressure, Pressure::Warning);
  testing::write_text(root.path() / "proc/meminfo", "MemTotal: 16318788 kB\nMemAvailable: 815939 kB\n");
  // Now 815939 of 16318788 kB is available, about 5 percent and under the tenth, so the same
  // stalls stay critical.
  EXPECT_EQ(sample_host(Sources{root.path()}).pressure, Pressure::Critical);
}

TEST(MemoryProbe, ReadingEqualsTheFilesAndTheBudgetFollowsTheCgroup) {
  kit::TempDir root;
  fake_root(root.path(), kMeminfo, "419430400\n");
  auto budget = content::PreparationBudget::desktop();
  // Declared before the probe because the probe's callback refers to it, so it is destroyed after
  // the probe. It is atomic so that the callback may come from another thread.
  std::atomic<int> wakes{0};
  auto probe = MemoryProbe::start([&] { ++wakes; }, budget, Sources{root.path()});
  probe->select_device(AdapterInfo{"OpenGL", "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt});
  Reading reading;
  // Reads until the figures have arrived and a wake has been seen, for roughly two seconds at
  // most. On a timeout the loop just ends and the expectations below report what is missing.
  for (int i = 0; i < 400; ++i) {
    reading = probe->read();
    if (reading.observation.host && wakes.load() > 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(reading.observation.host, (HostMemory{16318788ull * 1024, 8159394ull * 1024}));
  EXPECT_EQ(reading.observation.pressure, Pressure::Warning);
  // A software rasteriser states no working set: the device figure is unknown.
  EXPECT_TRUE(std::holds_alternative<device::Unknown>(reading.observation.device));
  EXPECT_GE(wakes.load(), 1);
  // The container's limit caps what the budget lets the viewer hold.
  auto usage = budget->usage();
  ASSERT_TRUE(usage.has_value());
  // An upper bound and not an equality, since the budget may set itself less than the container
  // allows.
  EXPECT_LE(usage->host_limit, 419430400u);
}

// A reading wakes the window for its figures on screen, for tiles waiting for
// memory, for a new device and for memory to give back; free memory moving on
// a busy machine with nothing of that wakes nothing.
TEST(MemoryProbe, WhatWakesTheWindow) {
  using content::memory::BudgetState;
  using C = MemoryProbe::Change;
  // The decision last announced to the window in all but one of the cases below. `fell` lowers one
  // limit by 300 MiB and `rose` raises the other by only 8 MiB, to tell a large move from a small
  // one.
  const Decision calm{{1000u << 20, 500u << 20}, false, BudgetState::Adaptive};
  Decision fell = calm;
  fell.limits.cpu -= 300u << 20;
  Decision rose = calm;
  rose.limits.gpu += 8u << 20;
  Decision speculating = calm;
  speculating.speculate = true;
  const Decision pressed{{100u << 20, 50u << 20}, false, BudgetState::Pressure};
  // Fills a change against `calm` as the announced decision, so the `decided` argument alone says
  // how far things have moved.
  const auto change = [&](Decision decided, Pressure before, Pressure now, bool device, bool demand, bool watched) {
    C c;
    c.announced = calm;
    c.decided = decided;
    c.before = before;
    c.now = now;
    c.new_device = device;
    c.demand = demand;
    c.watched = watched;
    return c;
  };
  const auto N = Pressure::Normal, W = Pressure::Warning, X = Pressure::Critical;
  // A fallen limit or new stalls matter only if someone is watching or, for the limit, tiles are
  // waiting. A small rise helps waiting tiles but is not worth a redraw of the figures. A new
  // device and the start of critical pressure wake even a hidden window. "still critical" also
  // announces the pressed decision, so nothing is new and it stays quiet.
  struct Case {
    const char* what;
    C change;
    bool wakes;
  } cases[] = {
      {"nothing moved", change(calm, N, N, false, false, false), false},
      {"nothing moved, shown", change(calm, N, N, false, true, true), false},
      {"limit fell, hidden", change(fell, N, N, false, false, false), false},
      {"limit fell, shown", change(fell, N, N, false, false, true), true},
      {"limit fell, tiles waiting", change(fell, N, N, false, true, false), true},
      {"small rise, tiles waiting", change(rose, N, N, false, true, false), true},
      {"small rise, shown", change(rose, N, N, false, false, true), false},
      {"stalls came, hidden", change(calm, N, W, false, false, false), false},
      {"stalls came, shown", change(calm, N, W, false, false, true), true},
      {"speculation, hidden", change(speculating, N, N, false, false, false), false},
      {"speculation, tiles waiting", change(speculating, N, N, false, true, false), true},
      {"new device", change(calm, N, N, true, false, false), true},
      {"critical", change(pressed, W, X, false, false, false), true},
      {"still critical", [&] { auto c = change(pressed, X, X, false, false, false); c.announced = pressed; return c; }(),
       false},
      {"critical over", change(calm, X, N, false, false, false), false},
  };
  // `wakes` depends only on the change passed in, so the table runs without a probe or its timing.
  for (const auto& c : cases) EXPECT_EQ(MemoryProbe::wakes(c.change), c.wakes) << c.what;
}

// The figure stays unknown without an adapter, with a software renderer, and with a graphics card
// that comes without memory figures; the name is not used to estimate one. Figures that do come
// with the adapter are passed on unchanged.
TEST(MemoryProbe, DeviceFigures) {
  EXPECT_TRUE(std::holds_alternative<device::Unknown>(device_memory(std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<device::Unknown>(device_memory(AdapterInfo{"OpenGL", "llvmpipe (LLVM 15.0.6)", {}})));
  EXPECT_TRUE(std::holds_alternative<device::Unknown>(device_memory(AdapterInfo{"OpenGL", "AMD Radeon", {}})));
  const device::DedicatedDevice card{8ull << 30, 1ull << 30, 7ull << 30};
  EXPECT_EQ(std::get<device::DedicatedDevice>(device_memory(AdapterInfo{"OpenGL", "NVIDIA", card})), card);
}

}  // namespace
}  // namespace vornet::desktop::memory_probe
