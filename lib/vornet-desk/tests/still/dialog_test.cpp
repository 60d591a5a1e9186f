// The still dialog against a fake still: a refused start keeps the options
// open and says why; a started still shows progress, grades and saves.
#include <vornet-desk/still/parts.hpp>

#include "desk_rig.hpp"
#include "panels_rig.hpp"

namespace {

using namespace desk_test;
using vornet::ui::StillGrade;
using vornet::ui::StillOptions;
using vornet::ui::StillSnapshot;

struct FakeStill final : vornet::ui::StillControl {
  std::optional<std::string> refuse;
  StillSnapshot state;
  std::vector<StillOptions> starts;
  int closes = 0;
  std::uint8_t availability() const override { return 0; }
  bool busy() const override { return state.job; }
  StillSnapshot snapshot() const override { return state; }
  std::optional<std::string> invalid(const StillOptions& o) const override {
    if (std::uint64_t(o.width) * o.height > 4'000'000) return "too many pixels";
    return std::nullopt;
  }
  bool denoiser_available() const override { return false; }
  std::expected<void, std::string> start(const StillOptions& o) override {
    if (refuse) return std::unexpected(*refuse);
    starts.push_back(o);
    state = {};
    state.job = true;
    state.samples = o.samples;
    return {};
  }
  std::expected<void, std::string> set_adjustment(const StillGrade&) override { return {}; }
  void close() override {
    ++closes;
    state = {};
  }
};

void open_options(Rig& rig) {
  auto& still = rig.desk->widgets().still;
  still.options_open = true;
  still.return_focus = gui::Id::from("model-tool").with("ui-still-render");
  rig.settle();
}

TEST(StillDialog, RefusedStartShowsTheReason) {
  Rig rig;
  FakeStill fake;
  fake.refuse = "A still is already active";
  rig.services.still = &fake;
  open_options(rig);
  ASSERT_NE(rig.h.node("Render options"), nullptr);
  const auto buttons = rig.h.nodes("Render current view");
  ASSERT_FALSE(buttons.empty());
  rig.h.click_at(buttons.back()->bounds.center());
  rig.settle();
  EXPECT_TRUE(rig.desk->widgets().still.options_open) << "the options stay open";
  EXPECT_NE(rig.h.node("A still is already active"), nullptr)
      << "and say why the still did not start: " << panels_test::dump(rig.h);
}

TEST(StillDialog, StartsWithoutDenoiserAndCloses) {
  Rig rig;
  FakeStill fake;
  rig.services.still = &fake;
  open_options(rig);
  const auto buttons = rig.h.nodes("Render current view");
  ASSERT_FALSE(buttons.empty());
  rig.h.click_at(buttons.back()->bounds.center());
  rig.h.step();
  ASSERT_EQ(fake.starts.size(), 1u);
  EXPECT_FALSE(fake.starts[0].denoise) << "no denoiser: started without denoising";
  EXPECT_EQ(fake.starts[0].width, 2100u);
  fake.state.progress = 128;
  for (int i = 0; i < 3; ++i) rig.h.step();
  EXPECT_NE(panels_test::node(rig.h, "128 of 512 samples per pixel"), nullptr) << panels_test::dump(rig.h);
  ASSERT_TRUE(panels_test::click(rig.h, "Cancel"));
  rig.h.step();
  EXPECT_EQ(fake.closes, 1);
  rig.h.step();
  EXPECT_FALSE(rig.desk->widgets().still.open) << "closed once the still is gone";
}

TEST(StillDialog, OversizedOptionsDisableRender) {
  Rig rig;
  FakeStill fake;
  rig.services.still = &fake;
  auto& still = rig.desk->widgets().still;
  still.draft.lock_aspect = false;
  still.draft.options.width = 4096;
  still.draft.options.height = 4096;
  open_options(rig);
  EXPECT_NE(rig.h.node("Use 64\u20134096 pixels per side and up to 4 million pixels total."), nullptr);
  const auto buttons = rig.h.nodes("Render current view");
  ASSERT_FALSE(buttons.empty());
  EXPECT_FALSE(buttons.back()->info.enabled);
}

}  // namespace
