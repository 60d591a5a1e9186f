#include "host/headless.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "control/arms.hpp"
#include "control/control.hpp"
#include "vornet-base/channel.hpp"

namespace vornet::host::headless {

namespace {

namespace application = app::application;
namespace cmd = application::command;
using namespace std::chrono_literals;

// No renderer drives this clock: each frame submits one marker and retires it at once.
class RetiringClock final : public control::GpuClock {
 public:
  [[nodiscard]] std::uint64_t submitted() const override { return frames_; }
  [[nodiscard]] bool released(std::uint64_t marker) const override { return marker <= frames_; }
  [[nodiscard]] bool pipelines_ready() const override { return true; }
  void frame() { ++frames_; }

 private:
  std::uint64_t frames_ = 0;
};

// What a renderer would do for the application, done at once: a read sheet or
// model counts as presented as soon as it is parked, and what was given up is
// released, since every GPU generation retires each frame.
void present(application::Application& app) {
  const bool parked = app.prepare();
  const auto& reader = app.state().reader;
  if (reader.handover() != 2) app.settle_handover();
  if (parked && reader.sheet_parked()) app.dispatch(cmd::SheetPresented{});
  if (parked && reader.model_parked()) app.model_presented(reader.generation(), std::nullopt);
}

}  // namespace

Wakes wakes() {
  auto channel = bounded_channel<bool>(1);
  auto sender = std::make_shared<Sender<bool>>(std::move(channel.sender));
  return {std::make_shared<const std::function<void()>>([sender] { (void)sender->try_send(true); }),
          std::make_shared<Receiver<bool>>(std::move(channel.receiver))};
}

void serve(control::Control& control, const Wakes& wakes, const std::atomic<bool>* stop,
           std::chrono::milliseconds longest_wait) {
  application::Application app{application::State{}};
  app.set_wake(wakes.wake);
  RetiringClock completion;
  auto delay = std::chrono::milliseconds(0);
  control::Host host{app};
  host.completion = &completion;
  host.headless = control.headless();
  host.window_width = 1280;
  host.window_height = 720;
  host.viewport = {0, 0, 1280, 720};
  host.repaint = [&delay](std::chrono::milliseconds after) { delay = std::min(delay, after); };
  bool first = true;
  while (!control.closed() && !(stop && stop->load())) {
    if (!first) (void)wakes.receiver->recv_for(delay);
    first = false;
    delay = longest_wait;
    present(app);
    control::arms::keep_canvas(host);
    control.poll(host);
    present(app);
    control::arms::keep_canvas(host);
    // No settings or recent files are kept for a private session.
    (void)app.take_effects();
    control.observe(host);
    completion.frame();
  }
}

std::expected<void, std::string> run(int in, int out) {
  const auto w = wakes();
  auto made = control::Control::pipes(in, out, w.wake);
  if (!made) return std::unexpected(made.error());
  serve(*made, w);
  return {};
}

}  // namespace vornet::host::headless
