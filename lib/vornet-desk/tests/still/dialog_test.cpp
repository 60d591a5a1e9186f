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
  std::vector<StillGrade> grades;
  std::expected<void, std::string> set_adjustment(const StillGrade& g) override {
    grades.push_back(g);
    return {};
  }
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

// A finished still in the dialog as a start with the denoiser leaves it.
void show_finished(Rig& rig, FakeStill& fake, std::optional<std::string> denoise_failure) {
  fake.state = {};
  fake.state.job = true;
  fake.state.samples = fake.state.progress = 512;
  fake.state.finished = true;
  fake.state.denoise = true;
  fake.state.denoise_failure = std::move(denoise_failure);
  auto& still = rig.desk->widgets().still;
  still.return_focus = gui::Id::from("model-tool").with("ui-still-render");
  still.denoise_available = true;
  still.requested.denoised = still.applied.denoised = true;
  rig.settle();
}

TEST(StillDialog, TheWholeFinishedStillDialogShowsAt1280By800) {
  Rig rig;
  FakeStill fake;
  rig.services.still = &fake;
  show_finished(rig, fake, std::nullopt);
  const auto* denoise = rig.h.node("Denoise");
  const auto* save = rig.h.node("Save PNG\u2026");
  ASSERT_TRUE(denoise && save) << panels_test::dump(rig.h);
  EXPECT_EQ(denoise->info.selected, true);
  const gui::Rect before = denoise->bounds;
  EXPECT_LT(before.max.y, save->bounds.min.y);
  // Nothing is left below the body's edge to scroll to: the wheel moves nothing.
  rig.h.move_to(rig.h.get("Shadows (EV)").bounds.center() - gui::Vec2{0, 60});
  rig.h.wheel({0, -200});
  rig.settle();
  ASSERT_NE(rig.h.node("Denoise"), nullptr);
  EXPECT_EQ(rig.h.node("Denoise")->bounds.min.y, before.min.y) << "the body scrolled: it does not fit";
}

TEST(StillDialog, AFailedDenoiserTurnsTheSwitchOffAndSaysWhy) {
  Rig rig;
  FakeStill fake;
  rig.services.still = &fake;
  const std::string reason = "Open Image Denoise exited with exit status: 1: oidnDenoise: out of memory";
  show_finished(rig, fake, reason);
  const auto* denoise = rig.h.node("Denoise");
  ASSERT_NE(denoise, nullptr) << panels_test::dump(rig.h);
  EXPECT_EQ(denoise->info.selected, false) << "the picture shown is the raw one";
  EXPECT_FALSE(denoise->info.enabled);
  EXPECT_NE(rig.h.node(reason), nullptr) << panels_test::dump(rig.h);
  // The raw picture is the one shown, so nothing is re-graded, and saving is allowed.
  EXPECT_TRUE(fake.grades.empty());
  ASSERT_NE(rig.h.node("Save PNG\u2026"), nullptr);
  EXPECT_TRUE(rig.h.node("Save PNG\u2026")->info.enabled);
  // A slider moved re-grades the raw picture.
  rig.desk->widgets().still.requested.midtones = 1;
  rig.settle();
  ASSERT_FALSE(fake.grades.empty());
  EXPECT_FALSE(fake.grades.back().denoised);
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
