// GPU culling control: the occlusion decision and its reason, in the order
// the reasons are tried, and the status entries it writes.
#include <gtest/gtest.h>

#include "culling.hpp"
#include "harness.hpp"
#include "model/access.hpp"
#include "scene_kit.hpp"

namespace vornet::render {
namespace {

TEST(Culling, ReasonsInOrderAndTheStatusEntries) {
  test::Harness h(std::shared_ptr<gpu::Device>(gpu::create_null_device()), content::PreparationBudget::create());
  kit::SceneBuilder b;
  b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), b.material({1, 0, 0, 1}));
  h.present(b.build(), 320, 240, true);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
  // The null device has no GPU culling either: the status says so.
  EXPECT_EQ(h.report().status["occlusion_culling"],
            nlohmann::json::parse(R"({"requested":true,"supported":false,"effective":false,"reason":"GPU culling unavailable or disabled by host"})"));
  EXPECT_EQ(h.report().status["optimizations"]["occlusion_culling"], false);

  auto* main = model::main_state(h.app.world());
  ASSERT_NE(main, nullptr);
  struct Case {
    bool requested, supported, instancing;
    std::uint32_t width;
    bool error;
    const char* reason;
  };
  const Case cases[] = {
      {false, false, true, 320, false, "disabled"},
      {true, false, true, 320, false, "GPU culling unavailable or disabled by host"},
      {true, true, false, 320, false, "instancing disabled"},
      {true, true, true, 63, false, "viewport smaller than 64 pixels"},
      {true, true, true, 320, true, "viewport memory admission or inactive view"},
  };
  for (const Case& c : cases) {
    ModelBridge bridge = h.bridge();
    bridge.presentation.optimizations.occlusion_culling = c.requested;
    bridge.presentation.optimizations.instancing = c.instancing;
    bridge.viewport_width = c.width;
    ModelReport report;
    if (c.error) report.error = "Model viewport paused: test";
    auto d = model::occlusion_culling({true, c.supported}, *main, bridge, report);
    EXPECT_FALSE(d.effective);
    ASSERT_NE(d.reason, nullptr);
    EXPECT_STREQ(d.reason, c.reason);
    // A status that is not an object gets nothing; one without optimizations gets only the object.
    report.status = nlohmann::json::array();
    model::sync_culling({true, c.supported}, *main, bridge, report);
    EXPECT_TRUE(report.status.is_array());
    report.status = nlohmann::json::object();
    model::sync_culling({true, c.supported}, *main, bridge, report);
    EXPECT_EQ(report.status["occlusion_culling"]["reason"], c.reason);
    EXPECT_FALSE(report.status.contains("optimizations"));
  }
}

}  // namespace
}  // namespace vornet::render
