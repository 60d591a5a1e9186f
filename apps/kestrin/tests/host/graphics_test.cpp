// Graphics failure: the first failure wins, a loss the viewer caused itself is
// none, and every failure wakes the loop; the sample counts follow the device.
#include <gtest/gtest.h>

#include <thread>

#include "host/graphics.hpp"
#include "viewer/viewer.hpp"
#include "vornet-engine/app.hpp"

namespace {

using namespace vornet;

TEST(GraphicsFailure, FirstReportWinsAndWakesAnIdleLoop) {
  auto app = engine::App::headless();
  host::GraphicsFailure failure;
  // The very first submit loses the device.
  auto device = gpu::create_null_device({}, gpu::FaultPlan{.lose_at_submit = 1});
  host::watch_graphics(*device, failure, app.waker());
  // This system is what ends run(): it looks for a message on each pass of the loop and asks for
  // the exit.
  app.add_system(engine::Schedule::Last, "stop_on_graphics_error", [&](engine::World& w) {
    if (failure.message()) w.res<engine::Redraw>().exit();
  });
  // The loop sleeps (up to 60 s) until the loss, reported from another thread, wakes it.
  const auto start = std::chrono::steady_clock::now();
  std::thread gpu([&] {
    // The delay gives the loop time to fall asleep, so that the wake-up is really put to the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto frame = device->begin_frame();
    frame.submit();
  });
  ASSERT_TRUE(app.run());
  gpu.join();
  // The bound lies well under the 60 s sleep, so a loop that merely timed out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(failure.message());
  EXPECT_EQ(*failure.message(),
            "Graphics device lost: Graphics device was lost (injected). Restart Kestrin; check the graphics driver.");
  failure.report("second");
  EXPECT_NE(*failure.message(), "second") << "the first failure wins";
}

TEST(GraphicsFailure, ReleasingTheDeviceIsNoFailure) {
  auto app = engine::App::headless();
  host::GraphicsFailure quiet;
  auto device = gpu::create_null_device();
  host::watch_graphics(*device, quiet, app.waker());
  // Destroying the watched device must not reach the failure as a loss.
  device.reset();
  EXPECT_FALSE(quiet.message());
}

TEST(GraphicsFailure, SamplesFollowSupportAndSetting) {
  using S = app::settings::EdgeSmoothing;
  gpu::Caps caps;
  caps.max_samples = 4;
  const auto usable = host::msaa_support(caps);
  // The slots stand for 2, 4 and 8 samples, so a limit of 4 leaves the last one false.
  EXPECT_EQ(usable, (std::array<bool, 3>{true, true, false}));
  EXPECT_EQ(viewer::samples_for(S::Automatic, usable), 4u);
  EXPECT_EQ(viewer::samples_for(S::Sample8, usable), 4u) << "8 falls back as automatic";
  EXPECT_EQ(viewer::samples_for(S::Sample2, usable), 2u);
  EXPECT_EQ(viewer::samples_for(S::Off, usable), 1u);
  EXPECT_EQ(viewer::samples_for(S::Smaa, usable), 1u);
  // With no multisampling supported, even an explicit choice of 4 comes down to a single sample.
  EXPECT_EQ(viewer::samples_for(S::Sample4, {false, false, false}), 1u);
}

}  // namespace
