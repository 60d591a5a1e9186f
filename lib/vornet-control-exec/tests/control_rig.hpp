#pragma once
// A control over a request queue and an application with nothing open, as a
// window or windowless session drives it: requests are queued as lines and
// answered by the next frame's intake.
#include <gtest/gtest.h>

#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/host.hpp"
#include "vornet-control-exec/operation.hpp"
#include "vornet-app/application.hpp"
#include "vornet-base/json.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/request.hpp"

namespace control_test_kit {

// The receiving end of one reply slot, read back as a value: what a client
// would decode from the line the endpoint writes.
class ReplySlot {
 public:
  explicit ReplySlot(vornet::Receiver<vornet::control::endpoint::ReplyText> r) : receiver_(std::move(r)) {}
  std::expected<nlohmann::json, vornet::ChannelError> try_recv() { return decode(receiver_.try_recv()); }
  std::expected<nlohmann::json, vornet::ChannelError> recv_for(std::chrono::milliseconds wait) {
    return decode(receiver_.recv_for(wait));
  }
  static std::expected<nlohmann::json, vornet::ChannelError> decode(
      std::expected<vornet::control::endpoint::ReplyText, vornet::ChannelError> text) {
    if (!text) return std::unexpected(text.error());
    EXPECT_EQ(text->find('\n'), std::string::npos) << "a reply is one line";
    auto value = vornet::json::parse_sorted(*text);
    EXPECT_TRUE(value) << *text;
    return value ? *value : nlohmann::json();
  }

 private:
  vornet::Receiver<vornet::control::endpoint::ReplyText> receiver_;
};

class ControlRig : public ::testing::Test {
 protected:
  explicit ControlRig(bool headless)
      : channel_(vornet::bounded_channel<vornet::control::exec::Pending>(64)),
        control_(vornet::control::exec::Control::with_source(std::move(channel_.receiver), "77-1", headless)) {
    host_.completion = &clock_;
  }

  // Submissions count frames; a frame's submission is released once the
  // next frame starts.
  struct Clock final : vornet::control::exec::GpuClock {
    std::uint64_t frames = 0;
    [[nodiscard]] std::uint64_t submitted() const override { return frames; }
    [[nodiscard]] bool released(std::uint64_t m) const override { return m <= frames; }
    [[nodiscard]] bool pipelines_ready() const override { return true; }
  };

  // Queues a request line; its reply arrives once a frame takes it.
  ReplySlot queue(const std::string& line,
                                         vornet::control::endpoint::Clock::time_point deadline =
                                             vornet::control::endpoint::Clock::now() + std::chrono::seconds(30)) {
    auto request = vornet::control::read_request(line);
    EXPECT_TRUE(request) << line;
    auto reply = vornet::one_slot_channel<vornet::control::endpoint::ReplyText>();
    EXPECT_TRUE(channel_.sender.try_send(vornet::control::exec::Pending{*request, std::move(reply.sender), deadline}));
    return ReplySlot(std::move(reply.receiver));
  }
  // One frame: intake, observation, then whatever the window adds last.
  void frame() {
    control_.poll(host_);
    control_.observe(host_);
    frame_end();
    ++clock_.frames;
  }
  virtual void frame_end() {}

  nlohmann::json ask(const std::string& line) {
    auto r = queue(line);
    frame();
    auto v = r.try_recv();
    EXPECT_TRUE(v) << line;
    return v ? *v : nlohmann::json();
  }
  static std::string with(const std::string& command, const std::string& extra = "") {
    return R"({"api":1,"command":)" + command + extra + "}";
  }
  std::string change(const std::string& command) { return with(command, R"(,"instance":"77-1")"); }

  vornet::app::application::Application app_{vornet::app::application::State{}};
  Clock clock_;
  vornet::control::exec::Host host_{app_};
  vornet::Channel<vornet::control::exec::Pending> channel_;
  vornet::control::exec::Control control_;
};

}  // namespace control_test_kit
