// The still options' size rules and the dialog's display state.
#include <vornet-desk/still/parts.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace vornet::ui::still;
using Size = std::pair<std::uint32_t, std::uint32_t>;

TEST(StillOptions, AspectLockKeepsThreeByTwo) {
  EXPECT_EQ(options::locked_from_width(1000), (Size{999, 666}));
  EXPECT_EQ(options::locked_from_width(100), (Size{99, 66}));
  EXPECT_EQ(options::locked_from_width(64), (Size{96, 64})) << "a third raised to 32";
  EXPECT_EQ(options::locked_from_width(4000), (Size{2448, 1632})) << "a third limited to 816";
  EXPECT_EQ(options::locked_from_width(2400), (Size{2400, 1600}));
  EXPECT_EQ(options::locked_from_height(701), (Size{1053, 702}));
  EXPECT_EQ(options::locked_from_height(64), (Size{96, 64}));
  EXPECT_EQ(options::locked_from_width(0xffffffffu), (Size{2448, 1632}));
}

TEST(StillOptions, FrameGuideBandsOnTheLongSidesOnly) {
  const gui::Rect wide{{0, 0}, {1000, 400}};
  const gui::Rect f = options::guide_frame(wide, 1.5f);
  EXPECT_FLOAT_EQ(f.height(), 400);
  EXPECT_FLOAT_EQ(f.width(), 600);
  EXPECT_FLOAT_EQ(f.min.x, 200);
  const gui::Rect tall = options::guide_frame({{0, 0}, {300, 900}}, 1.5f);
  EXPECT_FLOAT_EQ(tall.width(), 300);
  EXPECT_FLOAT_EQ(tall.min.y, 350);
  const gui::Rect nan = options::guide_frame(wide, std::nanf(""));
  EXPECT_FLOAT_EQ(nan.width(), 1000) << "a size that is not a number uses the whole viewport";
}

TEST(StillDisplay, FirstMatchingStateWins) {
  vornet::ui::StillSnapshot s;
  EXPECT_EQ(display_of(s), Display::Closed);
  s.start_pending = true;
  EXPECT_EQ(display_of(s), Display::Preparing);
  s = {};
  s.job = true;
  s.samples = 64;
  s.progress = 10;
  EXPECT_EQ(display_of(s), Display::Tracing);
  s.progress = 64;
  EXPECT_EQ(display_of(s), Display::Finishing);
  s.worker = true;
  s.denoise = true;
  EXPECT_EQ(display_of(s), Display::Denoising);
  s.finished = true;
  EXPECT_EQ(display_of(s), Display::Adjusting);
  s.worker = false;
  EXPECT_EQ(display_of(s), Display::Ready);
  s.failure = vornet::app::Failure(vornet::app::FailureCode::ViewerFailed);
  EXPECT_EQ(display_of(s), Display::Failed);
  s.close_requested = true;
  EXPECT_EQ(display_of(s), Display::Cancelling);
  s = {};
  s.retiring = true;
  EXPECT_EQ(display_of(s), Display::Cancelling);
}

}  // namespace
