// Whole-program smoke test of the window path: an SDL window with a GL 4.5
// context, the renderer installed, a SketchUp sample presented, the window
// read back and saved, then one idle second in the reactive loop.
// Usage: render-smoke SAMPLE.skp OUT.png
// Exit: 0 success, 1 failure, 77 skipped (no display or no GL 4.5).
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "vornet-image/png.hpp"
#include "vornet-render/host.hpp"
#include "vornet-render/skp_scene.hpp"

using namespace vornet;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: render-smoke SAMPLE.skp OUT.png\n");
    return 2;
  }
  // The sample is loaded before any window is asked for, so an unreadable file exits 1 even on a
  // machine with no display, where the next steps would exit 77.
  auto scene = render::load_skp_scene(argv[1]);
  if (!scene) {
    std::fprintf(stderr, "sample: %s\n", scene.error().c_str());
    return 1;
  }
  engine::WindowDesc desc;
  desc.title = "Kestrin render smoke";
  desc.width = 640;
  desc.height = 400;
  auto app = engine::App::windowed(desc);
  if (!app) {
    std::fprintf(stderr, "skipped: %s\n", app.error().detail.c_str());
    return 77;
  }
  auto& window = app->world().res<engine::Window>();
  auto device = gpu::create_context_device(window.swap, window.width, window.height);
  if (!device) {
    std::fprintf(stderr, "skipped: %s\n", device.error().display().c_str());
    return 77;
  }
  std::printf("renderer: %s\n", (*device)->caps().renderer.c_str());
  // The world takes ownership of the device here and `*device` is left empty, which is why the
  // renderer's name is printed first.
  app->world().insert(render::GpuDevice{std::shared_ptr<gpu::Device>(std::move(*device))});
  render::GpuCompletion clock;
  engine::Waker waker = app->waker();
  if (auto installed = render::install(*app, {content::PreparationBudget::create(), clock, [waker] { waker.wake("gpu"); }});
      !installed) {
    std::fprintf(stderr, "install: %s\n", installed.error().c_str());
    return 1;
  }
  render::BridgeRequest request;
  request.presentation.generation = 1;
  request.presentation.scene = *scene;
  request.presentation.opening = true;
  request.presentation.camera = render::ModelCamera::looking_at((*scene)->bounds);
  request.viewport_width = window.width;
  request.viewport_height = window.height;
  request.viewport_shown = true;
  app->world().res<render::ModelBridge>().request(request);
  bool presented = false;
  int frames = 0;
  // The counter also advances after the frame that presents: if the first step presents, the loop
  // ends with `frames` at 1. An outcome that is neither Failed nor Presented means stepping on, up
  // to 300 frames.
  for (; frames < 300 && !presented; ++frames) {
    if (auto s = app->step(); !s) {
      std::fprintf(stderr, "frame: %s\n", s.error().detail.c_str());
      return 1;
    }
    auto outcome = app->world().res<render::ModelReport>().take_presentation();
    if (auto* failed = std::get_if<render::Failed>(&outcome)) {
      std::fprintf(stderr, "presentation failed: %s\n", failed->message.c_str());
      return 1;
    }
    presented = std::holds_alternative<render::Presented>(outcome);
  }
  if (!presented) {
    std::fprintf(stderr, "not presented after %d frames\n", frames);
    return 1;
  }
  // The application shows the model now and no longer waits for it.
  request.presentation.opening = false;
  app->world().res<render::ModelBridge>().request(request);
  for (int i = 0; i < 3; ++i) (void)app->step();
  auto image = render::capture_window(app->world());
  if (!image) {
    std::fprintf(stderr, "window could not be read back\n");
    return 1;
  }
  auto png = image::encode_png(image->rgba, image->width, image->height, 4);
  if (!png) return 1;
  std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  // Not blank: many pixels differ from the first one.
  std::size_t differing = 0;
  // The three colour differences are summed and alpha is left out. Differences of 8, 8 and 8 give
  // 24 and do not count; 9, 8 and 8 give 25 and do.
  for (std::size_t i = 0; i + 3 < image->rgba.size(); i += 4)
    differing += std::abs(image->rgba[i] - image->rgba[0]) + std::abs(image->rgba[i + 1] - image->rgba[1]) +
                         std::abs(image->rgba[i + 2] - image->rgba[2]) > 24
                     ? 1
                     : 0;
  std::printf("presented after %d frames; %zu of %u x %u pixels differ from the corner\n", frames, differing,
              image->width, image->height);
  // At least a fiftieth of the picture must differ: at 640 x 400 that is 256000 / 50 = 5120
  // pixels.
  if (differing < std::size_t{image->width} * image->height / 50) return 1;
  // An idle window draws nothing: count updates during one second of the loop.
  std::atomic<bool> stop{false};
  std::atomic<int> updates{0};
  // The loop can only be ended from inside an update, so the system that counts updates also asks
  // for the exit once `stop` is set. That last update is counted too.
  app->add_system(engine::Schedule::First, "smoke::count", [&](engine::World& w) {
    ++updates;
    if (stop) w.res<engine::Redraw>().exit();
  });
  std::thread timer([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The flag is set before the wake. The other way round, the woken update could still read
    // false, and an idle loop might then sleep on with nothing left to wake it.
    stop = true;
    waker.wake("smoke test done");
  });
  auto ran = app->run();
  // Joined before the result is looked at, because the thread uses locals of main by reference and
  // destroying a joinable std::thread ends the program.
  timer.join();
  std::printf("updates in one idle second: %d\n", updates.load());
  if (!ran) {
    std::fprintf(stderr, "loop: %s\n", ran.error().detail.c_str());
    return 1;
  }
  // Ten leaves room for a few start-up updates and the final wake, while a loop redrawing steadily
  // at 60 Hz would count about 60.
  return updates.load() <= 10 ? 0 : 1;
}
