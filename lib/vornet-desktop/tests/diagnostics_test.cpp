// Memory texts and their calm, cache maintenance, and launch reports of
// failed or interrupted opens.
#include <fmt/format.h>

#include "fixture.hpp"
#include "vornet-desktop/cache_diagnostics.hpp"
#include "vornet-desktop/cache_maintenance.hpp"
#include "vornet-desktop/launch.hpp"

namespace runtime_test {
namespace {

namespace diag = desktop::cache_diagnostics;
namespace device = content::memory::device;

TEST(MemoryTexts, MebibytesAndLimits) {
  // Figures round to the nearest MiB with halves going up: 524,288 bytes is exactly half of
  // 1,048,576 and gives 1, one byte less gives 0.
  EXPECT_EQ(diag::mib(524'288), 1u);
  EXPECT_EQ(diag::mib(524'287), 0u);
  // kNoLimit drops the " / limit" part of the text. 12u << 20 is 12 MiB, so the shifts below can
  // be read directly as MiB.
  EXPECT_EQ(diag::byte_usage(12u << 20, diag::kNoLimit), "12 MiB");
  EXPECT_EQ(diag::byte_usage(412u << 20, 1536u << 20), "412 MiB / 1536 MiB");
  diag::MemorySnapshot s;
  // With accounting set, the status is built from the committed figures. host_limit keeps its
  // default here, and the RAM part of the text accordingly shows no limit.
  s.accounting = true;
  s.committed_device = 412u << 20;
  s.device_limit = 1536u << 20;
  s.committed_host = 980u << 20;
  EXPECT_EQ(s.live_memory_status(), "GPU 412 MiB / 1536 MiB · RAM 980 MiB");
  diag::CacheDiagnostics d;
  EXPECT_EQ(d.memory_compact_status(), "GPU 0M / 0M · RAM 0M / 0M");  // no accounting yet
  // The compact text comes from the snapshot last handed to the display, so changing s alone would
  // not move it. The first refresh is taken at once, even at time zero.
  d.refresh_memory_display(0s, s);
  EXPECT_EQ(d.memory_compact_status(), "GPU 412M / 1536M · RAM 980M");
  // Reservations above the committed figure give a resident figure of 0.
  s.reserved_host = 2000u << 20;
  // Committed host memory is still 980 MiB, so 980 - 2000 would wrap around in unsigned
  // arithmetic. The tooltip has to stop at 0 and still give the full 2000 MiB as reserved.
  EXPECT_NE(s.live_memory_tooltip().find("RAM allocated/acknowledged: 0 MiB; reserved: 2000 MiB"), std::string::npos);
}

TEST(MemoryTexts, DriverSentences) {
  EXPECT_EQ(diag::driver_status(device::Unknown{}), "Driver memory: unavailable");
  EXPECT_EQ(diag::driver_status(device::Shared{}),
            "Shared host/GPU memory allowance; process driver usage unavailable");
  // The fields go in as total, used, available, while the sentence puts the used figure first: 1
  // GiB reads 1024 MiB, 8 GiB 8192 MiB and 7 GiB 7168 MiB.
  EXPECT_EQ(diag::driver_status(device::DedicatedDevice{8ull << 30, 1ull << 30, 7ull << 30}),
            "Selected device-wide usage 1024 MiB / total 8192 MiB / available 7168 MiB; process budget unavailable");
}

TEST(MemoryTexts, WithoutAccountingTheSheetFiguresSpeak) {
  // accounting stays false, so the status falls back to the sheet totals and their budgets. The 2
  // MiB pending are not added to the GPU figure, which stays at the 10 MiB of total_gpu.
  diag::MemorySnapshot s;
  s.total_gpu = 10u << 20;
  s.pending_gpu = 2u << 20;
  s.ram_rgb = 5u << 20;
  s.gpu_budget = 64u << 20;
  s.ram_budget = 192u << 20;
  EXPECT_EQ(s.live_memory_status(), "GPU 10 MiB / 64 MiB · RAM 29 MiB / 192 MiB");
  s.rings = false;
  s.sheet_state = "Fully cached";
  EXPECT_NE(s.live_memory_tooltip().find("Fully cached · Speculation disabled (zero rings)"), std::string::npos);
}

// The sheet drawings' reservations only promise what the tiles may take: the
// status counts what the tiles hold instead (a tooltip that read 0 MiB
// allocated beside 1386 MiB reserved while thousands of tiles were resident).
TEST(MemoryTexts, SheetTilesCountWhatTheyHoldNotTheirReservations) {
  // reserve_parts takes host bytes first and device bytes second. The drawings ask for 100 and 200
  // MiB, the meshes for 6 and 8, which makes the 208 MiB of reserved device memory expected below.
  auto budget = content::PreparationBudget::desktop();
  auto drawings = budget->reserve_parts(content::ResourceClass::Drawings, 100u << 20, 200u << 20);
  auto meshes = budget->reserve_parts(content::ResourceClass::Meshes, 6u << 20, 8u << 20);
  ASSERT_TRUE(drawings && meshes);
  // This baseline is filled without sheet figures. The later checks are written as differences
  // from it, so they hold whatever else the budget already counts as committed.
  diag::MemorySnapshot before;
  diag::fill_budget(before, *budget);
  ASSERT_TRUE(before.accounting);
  ASSERT_EQ(before.reserved_device, 208u << 20);

  // Each pair is host bytes, then device bytes. Over the three states the tiles hold 30 + 5 + 2 =
  // 37 MiB of host memory and 40 + 0 + 3 = 43 MiB of device memory.
  content::memory::Ownership tiles;
  tiles.retained = {30u << 20, 40u << 20};  // raster cache and resident textures
  tiles.working = {5u << 20, 0};            // tiles in the making
  tiles.pending_release = {2u << 20, 3u << 20};
  diag::MemorySnapshot s;
  // The third argument pairs the drawings' reservation, which is taken out of the figures, with
  // what the tiles really hold, which is put in. The two must describe the same tiles or memory
  // would be counted twice or lost.
  diag::fill_budget(s, *budget, {{100u << 20, 200u << 20}, tiles});
  EXPECT_EQ(s.reserved_host, before.reserved_host - (100u << 20));
  EXPECT_EQ(s.reserved_device, 8u << 20);  // the meshes' reservation alone
  EXPECT_EQ(s.committed_host, before.committed_host - (100u << 20) + (37u << 20));
  EXPECT_EQ(s.committed_device, before.committed_device - (200u << 20) + (43u << 20));
  // Of the tiles' memory, just the part pending release counts as retiring; retained and working
  // bytes raise the committed figure alone.
  EXPECT_EQ(s.retiring_device, before.retiring_device + (3u << 20));
  // The tooltip: resident = committed - reserved - retiring.
  const std::uint64_t gpu_resident = diag::mib(s.committed_device - s.reserved_device - s.retiring_device);
  // Committed changes by -200 + 43, reserved by -200 and retiring by +3, so resident grows by 43 -
  // 3 = 40 MiB, the retained textures. The changes are whole MiB, so rounding cannot disturb the
  // sum.
  EXPECT_EQ(gpu_resident, diag::mib(before.committed_device - before.reserved_device - before.retiring_device) + 40);
  EXPECT_NE(s.live_memory_tooltip().find(fmt::format("GPU allocated/acknowledged: {} MiB; reserved: 8 MiB; awaiting "
                                                     "release: {} MiB.",
                                                     gpu_resident, diag::mib(s.retiring_device))),
            std::string::npos)
      << s.live_memory_tooltip();
  // The agents' diagnostics give the same accounts.
  const auto accounted = diag::accounted(s);
  EXPECT_EQ(accounted.gpu, s.committed_device);
  EXPECT_EQ(accounted.gpu_pending_release, s.retiring_device);
  // Given an Ownership instead of a snapshot, accounted adds up retained, working and pending
  // release, so 40 + 0 + 3 and 30 + 5 + 2 MiB come out.
  EXPECT_EQ(diag::accounted(tiles).gpu, 43u << 20);
  EXPECT_EQ(diag::accounted(tiles).cpu, 37u << 20);
}

TEST(MemoryTexts, ChangeAtMostEveryThreeSeconds) {
  diag::CacheDiagnostics d;
  diag::MemorySnapshot s;
  s.accounting = true;
  s.device_limit = s.host_limit = diag::kNoLimit;
  // An empty result means the text was brought up to date; a duration means the change was held
  // back for that long. This first refresh starts the calm period at 10 s.
  EXPECT_FALSE(d.refresh_memory_display(10s, s).has_value());
  EXPECT_EQ(*d.status(), "GPU 0 MiB · RAM 0 MiB");
  s.committed_host = 40u << 20;
  // One second of the three has passed, so two remain. The shown text must keep its old figure
  // although the snapshot has already changed.
  const auto wait = d.refresh_memory_display(11s, s);
  ASSERT_TRUE(wait.has_value());
  EXPECT_EQ(*wait, diag::Duration(2s));
  EXPECT_EQ(*d.status(), "GPU 0 MiB · RAM 0 MiB");
  // At 2,999 ms the change is still held back. The refused refreshes must not restart the period,
  // or the one at exactly 13 s would be refused too.
  EXPECT_TRUE(d.refresh_memory_display(12'999ms, s).has_value());
  EXPECT_FALSE(d.refresh_memory_display(13s, s).has_value());
  EXPECT_EQ(*d.status(), "GPU 0 MiB · RAM 40 MiB");
  // The log keeps the same calm unless the sheet state changes.
  EXPECT_TRUE(d.log_memory(13s, s, nullptr));
  EXPECT_FALSE(d.log_memory(14s, s, nullptr));
  s.sheet_state = "Fully cached";
  // The same time was refused two lines up, so it is the new sheet state alone that lets this
  // entry through.
  EXPECT_TRUE(d.log_memory(14s, s, nullptr));
}

// A memory text that changes within its calm period asks the frame services
// for a repaint when the period ends, but only while the interface shows the
// texts: hidden figures keep an idle window from drawing.
TEST(MemoryTexts, HiddenTextsAskForNoRepaint) {
  for (const bool shown : {false, true}) {
    kit::IsolatedHome home;
    auto app = make_app();
    desktop::Desktop desktop(desktop::Persistence(), desktop::pickers(), quiet_tools());
    desktop.start(app, nullptr);
    desktop::services::Host host;
    diag::CacheDiagnostics diagnostics;
    // One pass stands for a frame: poll, then finish, both on the same Frame. The returned frame
    // carries the repaint request, while the diagnostics outlive the pass and keep the calm period
    // between frames.
    const auto pass = [&] {
      desktop::services::Frame f;
      f.diagnostics = &diagnostics;
      f.memory_shown = shown;
      desktop::services::poll(desktop, app, f, host);
      desktop::services::finish(desktop, app, f, host, [] {});
      return f;
    };
    pass();
    ASSERT_TRUE(diagnostics.status().has_value());
    const std::string before = *diagnostics.status();
    EXPECT_FALSE(pass().repaint.after.has_value()) << shown;  // nothing changed
    // The reservation changes the budget's figures between two passes. The next pass then finds a
    // new snapshot while the displayed text is still in its calm period.
    auto held = desktop.budget->reserve(64u << 20);
    ASSERT_TRUE(held.has_value());
    const auto changed = pass();
    EXPECT_NE(diagnostics.snapshot().live_memory_status(), before);
    EXPECT_EQ(*diagnostics.status(), before);  // still calm
    if (shown) {
      EXPECT_EQ(changed.repaint.after, desktop::services::Duration(diag::kCalm));
    } else {
      EXPECT_FALSE(changed.repaint.after.has_value());
    }
  }
}

TEST(CacheMaintenance, MeasureClearAndUnavailable) {
  kit::TempDir dir;
  desktop::cache_maintenance::Maintenance maintenance;
  // Without a cache, start records an error and begins no work, so running() is false straight
  // away and there is nothing to poll for.
  maintenance.start(true, nullptr, [] {});
  EXPECT_EQ(maintenance.snapshot().error, "Generated drawing-cache storage is unavailable");
  EXPECT_FALSE(maintenance.running());

  auto cache = std::make_shared<desktop::disk_cache::DiskCache>(dir / "display-p4-r1", 1u << 30);
  // The wake callback is called from the worker thread, hence the atomic counter.
  std::atomic<int> wakes{0};
  maintenance.start(true, cache, [&] { ++wakes; });
  EXPECT_TRUE(maintenance.running());
  EXPECT_TRUE(maintenance.snapshot().clearing);
  // Had this second request been accepted, the snapshot would not end as cleared, or the callback
  // would have counted two wakes.
  maintenance.start(false, cache, [&] { ++wakes; });  // ignored while running
  // The worker's result is taken up by poll on this thread, so running() would stay true without
  // the calls. The loop gives up after about 2000 x 2 ms = 4 s instead of hanging.
  for (int i = 0; i < 2000 && maintenance.running(); ++i) {
    maintenance.poll();
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_FALSE(maintenance.running());
  // The worker sends its result before it wakes the loop, so the wake may trail the result.
  for (int i = 0; i < 2000 && wakes.load() == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(wakes.load(), 1);
  const auto& done = maintenance.snapshot();
  // The streamed error is evaluated only when the check fails, so the dereference does not happen
  // for an empty error.
  EXPECT_FALSE(done.error.has_value()) << *done.error;
  EXPECT_TRUE(done.cleared);
  EXPECT_EQ(done.used, 0u);
  EXPECT_EQ(done.location, (dir / "display-p4-r1").native());
}

TEST(LaunchEvents, FailureAndInterruption) {
  kit::IsolatedHome home;
  write_text(home.root() / "broken.skp", "not a model at all");
  auto app = make_app();
  desktop::Desktop desktop(desktop::Persistence(), desktop::pickers(), quiet_tools());
  desktop.start(app, nullptr);
  // The last field turns event reporting on; the quiet launch at the end of the test passes false
  // there.
  desktop::launch::Launch launch({home.root() / "broken.skp", std::nullopt, false, true});
  launch.start(app, nullptr);
  std::vector<nlohmann::json> events;
  // event is asked on each turn because it hands an event over once. Collecting them all lets the
  // count below show that a failed open is reported a single time.
  ASSERT_TRUE(run_until(desktop, app, [&] {
    if (auto e = launch.event(app)) events.push_back(*e);
    return !launch.pending();
  }));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "error");
  // The failure can be reported in two shapes, with a stage that must then be "content" or with a
  // reason, and either is accepted.
  const bool content_stage = events[0].contains("stage");
  EXPECT_TRUE(content_stage ? events[0]["stage"] == "content" : events[0].contains("reason")) << events[0].dump();

  desktop::launch::Launch interrupted({home.root() / "broken.skp", std::nullopt, false, true});
  interrupted.start(app, nullptr);
  // Loading again before the launch has settled replaces its open. The path is the same, so it is
  // the newer operation that counts, not a different file.
  desktop.load(app, home.root() / "broken.skp");
  const auto event = interrupted.event(app);
  ASSERT_TRUE(event.has_value());
  // nlohmann::json keeps object keys sorted, so "detail" comes before "event" and the whole text
  // can be compared.
  EXPECT_EQ(event->dump(), R"({"detail":"Launch interrupted by a newer operation","event":"error"})");
  EXPECT_FALSE(interrupted.event(app).has_value());

  // Without --json-events nothing is reported, though the file still opens.
  desktop::launch::Launch quiet({home.root() / "broken.skp", std::nullopt, false, false});
  quiet.start(app, nullptr);
  ASSERT_TRUE(run_until(desktop, app, [&] { return !quiet.event(app).has_value() && !quiet.pending(); }));
}

}  // namespace
}  // namespace runtime_test
