// Control stills in a window, over a fake still renderer: requests wait for
// the frame's still step, jobs follow the renderer to a PNG, and refusals
// come in their order with their texts.
#include <fmt/core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "control_rig.hpp"
#include "fake_still.hpp"
#include "vornet-base/base64.hpp"
#include "vornet-control/request.hpp"

namespace stills_window_test {

using namespace vornet;
using namespace vornet::control;
using namespace vornet::control::exec;
namespace application = app::application;
using control_test_kit::FakeStill;

class ControlStills : public control_test_kit::ControlRig {
 protected:
  ControlStills() : ControlRig(false) {}

  // The window's still step comes last in its frame.
  void frame_end() override {
    control_.advance_still(still_, [this](std::chrono::milliseconds after) { repaints_.push_back(after); });
  }
  // A change settled and current, as `render_still` needs.
  std::uint64_t settled() {
    auto reply = ask(change(R"({"op":"home"})"));
    const auto id = reply["result"]["operation"].get<std::uint64_t>();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(control_.operations().at(id).status, OperationStatus::Settled);
    return id;
  }
  nlohmann::json render(std::uint64_t operation, const std::string& options = "") {
    return ask(change(R"({"op":"render_still","operation":)" + std::to_string(operation) + options + "}"));
  }
  nlohmann::json status(std::uint64_t job, bool image = false) {
    return ask(with(R"({"op":"still_status","job":)" + std::to_string(job) + (image ? R"(,"image":true})" : "}")));
  }

  FakeStill still_;
  std::vector<std::chrono::milliseconds> repaints_;
};

TEST_F(ControlStills, ARequestWaitsForTheStillStepOfItsFrame) {
  auto r = queue(with(R"({"op":"still_status","job":1})"));
  control_.poll(host_);
  control_.observe(host_);
  EXPECT_FALSE(r.try_recv());
  control_.advance_still(still_, {});
  auto reply = r.try_recv();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"]["code"], "still_rejected");
  EXPECT_EQ((*reply)["error"]["detail"], "Unknown or expired still job");
  // A newer request displaces a parked one, which gets no reply.
  auto first = queue(with(R"({"op":"still_status","job":1})"));
  auto second = queue(with(R"({"op":"still_status","job":2})"));
  frame();
  EXPECT_EQ(first.try_recv().error(), ChannelError::Disconnected);
  EXPECT_TRUE(second.try_recv());
}

TEST_F(ControlStills, ADefaultStillRunsToAReadyPng) {
  const auto op = settled();
  auto started = render(op);
  ASSERT_TRUE(started.contains("result")) << started.dump();
  const auto& s = started["result"];
  EXPECT_EQ(s["job"], 1);
  EXPECT_EQ(s["status"], "preparing");
  EXPECT_EQ(s["samples"], 0);
  EXPECT_EQ(s["total_samples"], 512);
  EXPECT_EQ(s["width"], 2100);
  EXPECT_EQ(s["height"], 1400);
  EXPECT_EQ(s["max_bounces"], 24);
  EXPECT_EQ(s["denoise"], false) << "no denoiser here";
  EXPECT_FALSE(s.contains("operation"));
  EXPECT_EQ(s.size(), 17u);
  ASSERT_TRUE(still_.started);
  EXPECT_EQ(still_.started->width, 2100u);

  // Progress comes from the renderer.
  still_.state = {};
  still_.state.job = true;
  still_.state.progress = 100;
  still_.state.total = 512;
  auto rendering = status(1)["result"];
  EXPECT_EQ(rendering["status"], "rendering");
  EXPECT_EQ(rendering["samples"], 100);
  EXPECT_EQ(rendering["operation"], op);
  // The renderer brings the frames its changes need: the job asks for none.
  EXPECT_TRUE(repaints_.empty()) << repaints_.size();

  // A finished result goes to the encoder and the renderer is closed.
  std::vector<std::uint8_t> pixels(4 * 3 * 2, 0);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 10);
  still_.image = still::Image{3, 2, std::make_shared<const std::vector<std::uint8_t>>(pixels)};
  still_.state.progress = 512;
  still_.state.finished = true;
  frame();
  EXPECT_EQ(still_.closes, 1);
  // This renderer cannot wake the window: the encoding job is looked at.
  ASSERT_FALSE(repaints_.empty());
  EXPECT_EQ(repaints_.back(), std::chrono::milliseconds(16));
  nlohmann::json ready;
  for (int i = 0; i < 500; ++i) {
    ready = status(1, true)["result"];
    if (ready["status"] != "encoding") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(ready["status"], "ready") << ready.dump();
  EXPECT_EQ(ready["samples"], 512);
  EXPECT_TRUE(ready["state"].is_object());
  auto png = base64_decode(ready["png_base64"].get<std::string>());
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 24u);
  EXPECT_EQ((*png)[1], 'P');
  EXPECT_EQ((*png)[19], 3);  // width, big-endian
  EXPECT_EQ((*png)[23], 2);  // height
  // Without `image` the PNG stays out of the reply.
  EXPECT_FALSE(status(1)["result"].contains("png_base64"));

  // A new still replaces the ready job; the old id is gone.
  auto next = render(settled(), R"(,"options":{"size":[64,64],"samples":64})");
  EXPECT_EQ(next["result"]["job"], 2);
  EXPECT_EQ(next["result"]["width"], 64);
  EXPECT_EQ(status(1)["error"]["detail"], "Unknown or expired still job");
}

// A job asks for frames of its own only where nothing else would bring them:
// while it renders the renderer's threads wake the window, and the PNG
// encoder wakes it once the picture is encoded, unless the renderer gives no
// wake, when the encoding job is looked at every 16 ms.
TEST_F(ControlStills, AJobDrawsNoFrameOfItsOwnWhereAWakeBringsOne) {
  struct Case {
    const char* name;
    bool wakes;
    bool polled_while_encoding;
  };
  for (const Case c : {Case{"a renderer that wakes the window", true, false},
                       Case{"a renderer without a wake", false, true}}) {
    SCOPED_TRACE(c.name);
    auto wakes = std::make_shared<std::atomic<int>>(0);
    still_ = FakeStill{};
    if (c.wakes) still_.waker = [wakes] { ++*wakes; };
    const auto op = settled();
    auto started = render(op, R"(,"options":{"size":[64,64],"samples":64})");
    ASSERT_TRUE(started.contains("result")) << started.dump();
    const auto job = started["result"]["job"].get<std::uint64_t>();
    repaints_.clear();
    still_.state = {};
    still_.state.job = true;
    for (const std::uint32_t done : {0u, 1u, 32u, 63u}) {
      still_.state.progress = done;
      still_.state.preparing = done == 0;
      still_.state.total = 64;
      frame();
    }
    EXPECT_EQ(status(job)["result"]["samples"], 63);
    EXPECT_TRUE(repaints_.empty()) << "while rendering: " << repaints_.size();
    std::vector<std::uint8_t> pixels(4 * 64 * 64, 128);
    still_.image = still::Image{64, 64, std::make_shared<const std::vector<std::uint8_t>>(pixels)};
    still_.state.progress = 64;
    still_.state.finished = true;
    frame();
    EXPECT_EQ(!repaints_.empty(), c.polled_while_encoding);
    // The encoder's own wake, once the PNG is there (any later frame finds it).
    for (int i = 0; i < 1000 && c.wakes && wakes->load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(wakes->load(), c.wakes ? 1 : 0);
    nlohmann::json ready;
    for (int i = 0; i < 500; ++i) {
      ready = status(job)["result"];
      if (ready["status"] != "encoding") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ready["status"], "ready") << ready.dump();
    repaints_.clear();
    frame();
    EXPECT_TRUE(repaints_.empty()) << "a ready job asks for no frame";
  }
}

// The status of a finished job says whether its picture is denoised, and
// when the denoiser failed, the denoiser's reason.
TEST_F(ControlStills, AReadyStillSaysWhetherItIsDenoised) {
  struct Case {
    bool denoised;
    std::optional<std::string> failure;
  } cases[] = {{true, std::nullopt},
               {false, "Open Image Denoise exited with exit status: 1: oidnDenoise: out of memory"},
               {false, std::nullopt}};
  std::uint64_t job = 0;
  for (const auto& c : cases) {
    still_ = FakeStill{};
    still_.denoiser = true;
    auto started = render(settled(), R"(,"options":{"size":[64,64],"samples":64})");
    ASSERT_TRUE(started.contains("result")) << started.dump();
    job = started["result"]["job"].get<std::uint64_t>();
    still_.state = {};
    still_.state.job = still_.state.finished = true;
    still_.state.progress = still_.state.total = 64;
    still_.image = still::Image{1, 1, std::make_shared<const std::vector<std::uint8_t>>(4, 255), c.denoised, c.failure};
    frame();
    nlohmann::json ready;
    for (int i = 0; i < 500; ++i) {
      ready = status(job)["result"];
      if (ready["status"] != "encoding") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(ready["status"], "ready") << ready.dump();
    EXPECT_EQ(ready["denoise"], true) << "what was asked";
    EXPECT_EQ(ready["denoised"], c.denoised) << ready.dump();
    if (c.failure) EXPECT_EQ(ready["denoise_detail"], *c.failure);
    else EXPECT_FALSE(ready.contains("denoise_detail")) << ready.dump();
  }
}

TEST_F(ControlStills, RefusalsInTheirOrder) {
  const auto op = settled();
  struct Case {
    std::uint8_t availability;
    std::function<void(FakeStill&)> set;
    std::string detail;
  } cases[] = {
      {0, [](FakeStill& f) { f.state.job = true; }, "A still render is already active; wait or close the desktop preview"},
      {0, [](FakeStill& f) { f.state.stopping = true; }, "A still render is already active; wait or close the desktop preview"},
      {0, [](FakeStill& f) { f.state.pending = true; }, "A still render is already active; wait or close the desktop preview"},
      {0, [](FakeStill& f) { f.state.failed = true; }, "A still render is already active; wait or close the desktop preview"},
      // A closed still whose memory is still held: the renderer refuses in its own words.
      {0, [](FakeStill& f) { f.state.retiring = true; f.refusal = "A still is already active"; },
       "A still is already active"},
      {1, [](FakeStill&) {}, "The selected graphics device does not support ray-traced stills"},
      {2, [](FakeStill&) {}, "Still export requires a resident model"},
      {3, [](FakeStill&) {}, "Clear the drawing overlay or section cut before exporting a still"},
      {0, [](FakeStill& f) { f.refusal = "Open Image Denoise is unavailable in this build"; },
       "Open Image Denoise is unavailable in this build"},
  };
  for (const auto& c : cases) {
    still_ = FakeStill{};
    still_.ready = c.availability;
    c.set(still_);
    auto reply = render(op);
    EXPECT_EQ(reply["error"]["code"], "still_rejected") << c.detail;
    EXPECT_EQ(reply["error"]["detail"], c.detail);
    EXPECT_FALSE(still_.started);
  }
  still_ = FakeStill{};
  EXPECT_EQ(render(op + 100)["error"]["detail"],
            fmt::format("Still export requires a current settled operation: operation {} is not kept; the newest is {} "
                        "(get_state's last_operation)",
                        op + 100, op));
}

TEST_F(ControlStills, CancelAndFailure) {
  const auto op = settled();
  ASSERT_EQ(render(op)["result"]["job"], 1);
  auto canceled = ask(change(R"({"op":"still_cancel","job":1})"))["result"];
  EXPECT_EQ(canceled["status"], "canceled");
  EXPECT_EQ(canceled["samples"], 0);
  EXPECT_EQ(canceled["operation"], op);
  EXPECT_EQ(still_.closes, 1);
  EXPECT_EQ(ask(change(R"({"op":"still_cancel","job":1})"))["error"]["detail"],
            "Only an active still render can be canceled");
  EXPECT_EQ(status(1)["result"]["status"], "canceled");

  // A recorded failure fails the job with its text and frees the renderer.
  still_ = FakeStill{};
  ASSERT_EQ(render(settled())["result"]["job"], 2);
  still_.state = {};
  still_.state.failed = true;
  still_.failure = "still.unavailable: the view changed";
  frame();
  EXPECT_EQ(still_.closes, 1);
  auto failed = status(2)["result"];
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["samples"], 0);
  EXPECT_EQ(failed["detail"], "still.unavailable: the view changed");
}

TEST(ControlStillStatus, RenderingReadsTheRenderer) {
  using still::Condition;
  still::Options o;
  o.samples = 128;
  auto c = [](auto set) {
    Condition v;
    v.job = true;
    v.total = 128;
    set(v);
    return v;
  };
  struct Case {
    Condition condition;
    bool denoise;
    std::string_view status;
    std::uint32_t samples;
  } cases[] = {
      {Condition{}, false, "preparing", 0},
      {c([](Condition& v) { v.stopping = true; v.progress = 5; }), false, "preparing", 0},
      {c([](Condition& v) { v.preparing = true; }), false, "preparing", 0},
      {c([](Condition& v) { v.progress = 7; }), false, "rendering", 7},
      {c([](Condition& v) { v.progress = 128; }), false, "finishing", 128},
      {c([](Condition& v) { v.progress = 128; v.worker = true; }), false, "finishing", 128},
      {c([](Condition& v) { v.progress = 128; v.worker = true; }), true, "denoising", 128},
      {c([](Condition& v) { v.progress = 128; v.worker = true; v.finished = true; }), true, "preparing", 0},
      {c([](Condition& v) { v.progress = 128; v.finished = true; }), false, "preparing", 0},
  };
  for (const auto& k : cases) {
    o.denoise = k.denoise;
    auto [text, samples] = still::rendering_status(k.condition, o);
    EXPECT_EQ(text, k.status);
    EXPECT_EQ(samples, k.samples) << k.status;
  }
}

}  // namespace stills_window_test
