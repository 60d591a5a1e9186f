#pragma once
// A still renderer for control tests: its condition is set by the test, a
// start records the options and leaves a start pending, a close empties it.
#include "vornet-control-exec/stills_window.hpp"

namespace control_test_kit {

struct FakeStill final : vornet::control::exec::still::Renderer {
  vornet::control::exec::still::Condition state;
  std::uint8_t ready = 0;  // availability
  std::optional<std::string> failure;
  bool denoiser = false;
  std::optional<std::string> refusal;
  std::optional<vornet::control::exec::still::Options> started;
  int closes = 0;
  std::optional<vornet::control::exec::still::Image> image;
  std::function<void()> waker;  // none: this renderer cannot wake the window

  [[nodiscard]] vornet::control::exec::still::Condition condition() const override { return state; }
  [[nodiscard]] std::uint8_t availability() const override { return ready; }
  [[nodiscard]] std::optional<std::string> failure_text() const override { return failure; }
  [[nodiscard]] bool denoiser_available() const override { return denoiser; }
  std::expected<void, std::string> start(const vornet::control::exec::still::Options& options) override {
    if (refusal) return std::unexpected(*refusal);
    started = options;
    state = {};
    state.pending = true;
    return {};
  }
  void close() override {
    ++closes;
    state = {};
    failure.reset();
  }
  [[nodiscard]] std::optional<vornet::control::exec::still::Image> finished() const override { return image; }
  [[nodiscard]] std::function<void()> wake() const override { return waker; }
};

}  // namespace control_test_kit
