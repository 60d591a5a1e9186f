// The window's stills without a window: the denoiser adapter, the dialog's
// and the control's views of the still, failures, and save requests.
#include <gtest/gtest.h>

#include <vornet-desk/still/parts.hpp>

#include "host/window_stills.hpp"

namespace window_stills_test {

using namespace vornet;
namespace ws = host::window_stills;
using render::StillCondition;

// A picture of 2 x 1 pixels with three floats each, so every buffer holds six values. The colours
// run from 1e-7 to 3e4, so clamping or rounding to a narrow range on the way would show.
render::still::Hdr hdr(bool guides) {
  render::still::Hdr h;
  h.width = 2;
  h.height = 1;
  h.colour = {0.5f, 1e-7f, 3e4f, 0, 1, 2};
  if (guides) {
    h.albedo = render::still::Radiance{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    h.normal = render::still::Radiance{0, 0, 1, 0, 1, 0};
  }
  return h;
}

TEST(StillDenoiser, TheAdapterHandsOverEveryValueAndReturnsTheProgramsPicture) {
  for (const bool guides : {false, true}) {
    // The values are copied out inside the callback, so the checks after the call do not depend on
    // how long the input's buffers live. From `seen` only the size and the presence of the guides
    // are read.
    desktop::still::DenoiseInput seen;
    std::vector<float> colour, albedo, normal;
    auto denoise = ws::adapt([&](const desktop::still::DenoiseInput& in, const std::atomic<bool>&)
                                 -> std::expected<std::vector<float>, std::string> {
      seen = in;
      colour.assign(in.colour.begin(), in.colour.end());
      if (in.albedo) albedo.assign(in.albedo->begin(), in.albedo->end());
      if (in.normal) normal.assign(in.normal->begin(), in.normal->end());
      std::vector<float> out(in.colour.begin(), in.colour.end());
      // Doubling makes the program's picture differ from its input, so an adapter that handed back
      // the original colours would fail.
      for (auto& v : out) v *= 2;
      return out;
    });
    const auto h = hdr(guides);
    std::atomic<bool> cancel{false};
    auto out = denoise(h, cancel);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(seen.width, 2u);
    EXPECT_EQ(seen.height, 1u);
    EXPECT_EQ(colour, h.colour);
    EXPECT_EQ(seen.albedo.has_value(), guides);
    EXPECT_EQ(seen.normal.has_value(), guides);
    if (guides) {
      EXPECT_EQ(albedo, *h.albedo);
      EXPECT_EQ(normal, *h.normal);
    }
    // Exact comparison holds because doubling these floats loses no bits.
    for (std::size_t i = 0; i < out->size(); ++i) EXPECT_EQ((*out)[i], 2 * h.colour[i]);
  }
}

TEST(StillDenoiser, FailuresAndWrongSizesComeBackAsTexts) {
  std::atomic<bool> cancel{false};
  // The program's own error text must come through unchanged.
  auto failing = ws::adapt([](const desktop::still::DenoiseInput&, const std::atomic<bool>&)
                               -> std::expected<std::vector<float>, std::string> {
    return std::unexpected(std::string("Denoiser timed out"));
  });
  EXPECT_EQ(failing(hdr(true), cancel).error(), "Denoiser timed out");
  // A 2 x 1 picture needs six floats. Three come back as a success, and the adapter must turn that
  // into an error with a text of its own.
  auto short_picture = ws::adapt([](const desktop::still::DenoiseInput&, const std::atomic<bool>&)
                                     -> std::expected<std::vector<float>, std::string> {
    return std::vector<float>(3, 0.0f);
  });
  EXPECT_EQ(short_picture(hdr(false), cancel).error(), "The denoiser returned a picture of another size");
}

TEST(StillViews, TheDialogShowsWhatTheStillDoes) {
  using ui::still::Display;
  // Starts from a default condition and lets the lambda set just the fields that matter, so each
  // row shows what decides its display.
  auto c = [](auto set) {
    StillCondition v;
    set(v);
    return v;
  };
  const render::still::StillFailure failure{"limit.too_large", "4 GiB"};
  // With a job of 64 samples, progress 0 is Preparing, 8 is Tracing and 64 is Finishing. A worker
  // with `denoise` turns Finishing into Denoising, and a worker on a finished picture means
  // Adjusting. Stopping or retiring shows Cancelling, but a failure wins over retiring, as the
  // last row checks.
  struct Case {
    StillCondition condition;
    bool failed;
    Display display;
  } cases[] = {
      {StillCondition{}, false, Display::Closed},
      {c([](StillCondition& v) { v.pending = true; }), false, Display::Preparing},
      {c([](StillCondition& v) { v.job = true; v.samples = 64; }), false, Display::Preparing},
      {c([](StillCondition& v) { v.job = true; v.samples = 64; v.progress = 8; }), false, Display::Tracing},
      {c([](StillCondition& v) { v.job = true; v.samples = 64; v.progress = 64; }), false, Display::Finishing},
      {c([](StillCondition& v) { v.job = true; v.samples = 64; v.progress = 64; v.worker = true; v.denoise = true; }),
       false, Display::Denoising},
      {c([](StillCondition& v) { v.job = true; v.samples = 64; v.progress = 64; v.finished = true; }), false,
       Display::Ready},
      {c([](StillCondition& v) { v.job = true; v.progress = 64; v.finished = true; v.worker = true; }), false,
       Display::Adjusting},
      {c([](StillCondition& v) { v.job = true; v.stopping = true; }), false, Display::Cancelling},
      {c([](StillCondition& v) { v.retiring = true; }), false, Display::Cancelling},
      {c([](StillCondition& v) { v.retiring = true; }), true, Display::Failed},
  };
  for (const auto& k : cases) {
    // The failure reaches the dialog through the snapshot, separately from the condition, so the
    // same retiring condition can give either Cancelling or Failed.
    const auto snap = ws::snapshot_of(k.condition, k.failed ? std::optional(failure) : std::nullopt);
    EXPECT_EQ(ui::still::display_of(snap), k.display) << static_cast<int>(k.display);
    EXPECT_EQ(snap.failure.has_value(), k.failed);
  }
}

TEST(StillViews, TheControlSeesPreparationUntilTheFirstSample) {
  StillCondition v;
  v.job = true;
  v.samples = 64;
  EXPECT_TRUE(ws::control_condition(v, false).preparing);
  // One sample of 64 is enough to end the preparation; from here the control can show 1 of 64.
  v.progress = 1;
  const auto tracing = ws::control_condition(v, false);
  EXPECT_FALSE(tracing.preparing);
  EXPECT_EQ(tracing.progress, 1u);
  EXPECT_EQ(tracing.total, 64u);
  // The second argument alone reports the failure: the condition here is a default one without a
  // job.
  EXPECT_TRUE(ws::control_condition(StillCondition{}, true).failed);
}

TEST(StillViews, FailuresKeepTheirCodeAndCause) {
  // `text` is the code, followed by a colon and the cause if there is one. A code that is not
  // known becomes "internal", as the last row shows.
  struct Case {
    std::string code;
    std::optional<std::string> cause;
    std::string text;
  } cases[] = {
      {"still.unavailable", std::nullopt, "still.unavailable"},
      {"limit.too_large", std::nullopt, "limit.too_large"},
      {"limit.resource", "host memory", "limit.resource: host memory"},
      {"viewer.failed", "still renderer stopped making progress", "viewer.failed: still renderer stopped making progress"},
      {"cancelled", std::nullopt, "cancelled"},
      {"no.such.code", std::nullopt, "internal"},
  };
  for (const auto& c : cases) EXPECT_EQ(ws::failure_of({c.code, c.cause}).text(), c.text);
}

TEST(StillSave, DialogRequestsBecomeSaverActions) {
  namespace act = desktop::still_save::action;
  auto done = std::make_shared<render::still::Finished>();
  done->images.width = 3;
  done->images.height = 2;
  // 3 x 2 pixels of four bytes each make the 24 bytes.
  done->pixels = std::make_shared<const std::vector<std::uint8_t>>(24, std::uint8_t{7});
  auto save = ws::save_action(ui::still_request::Save{"Save still", 3, 2}, done);
  const auto* request = std::get_if<act::Request>(&save);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->prompt, "Save still");
  EXPECT_EQ(request->image.width, 3u);
  EXPECT_EQ(request->image.height, 2u);
  // Compares the two shared pointers, not the bytes, so a copy with equal contents would fail.
  EXPECT_EQ(request->image.pixels, done->pixels) << "the finished pixels are shared, not copied";
  // With no finished picture there is nothing to save, so even a Save request becomes a Reset.
  EXPECT_TRUE(std::holds_alternative<act::Reset>(ws::save_action(ui::still_request::Save{"Save still", 3, 2}, nullptr)));
  EXPECT_TRUE(std::holds_alternative<act::Replace>(ws::save_action(ui::still_request::Replace{}, done)));
  // The finished picture is passed to these requests too, so the action follows from the request
  // alone: Cancel keeps the saver's state, Refresh resets it.
  EXPECT_TRUE(std::holds_alternative<act::Keep>(ws::save_action(ui::still_request::Cancel{}, done)));
  EXPECT_TRUE(std::holds_alternative<act::Reset>(ws::save_action(ui::still_request::Refresh{}, done)));
}

TEST(WindowStills, WithoutAStillNothingCanStart) {
  ws::WindowStills stills(std::make_shared<gui::TextureRegistry>(), [] {});
  // The null pointer stands for a window that has no still to work with; the checks below describe
  // that state.
  stills.frame(nullptr, 0);
  EXPECT_EQ(stills.availability(), 1);
  EXPECT_FALSE(stills.busy());
  EXPECT_FALSE(stills.preview());
  EXPECT_FALSE(stills.start(ui::StillOptions{}));
  // Only the width differs from the default options, so the refusal must come from it.
  ui::StillOptions tiny;
  tiny.width = 10;
  EXPECT_TRUE(stills.invalid(tiny).has_value());
  // An empty result means the options are acceptable. These are the same defaults that start()
  // refused above, so the options were not the reason.
  EXPECT_FALSE(stills.invalid(ui::StillOptions{}).has_value());
}

}  // namespace window_stills_test
