// The shader compiler warmed on a worker's own offscreen context, as the
// window does while it is being made: the worker is left with no context
// current, and an interface renderer on another context (here a headless GPU
// device's, on the same offscreen display) keeps drawing after the warm
// context is dropped.
#include <EGL/egl.h>

#include <gui/harness.hpp>
#include <gui/renderer.hpp>

#include <gtest/gtest.h>

#include <thread>

#include "vornet-gpu/device.hpp"

using namespace gui;

TEST(CompilerWarmth, LeavesTheWorkerBareAndOtherContextsDrawing) {
  auto device = vornet::gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL: " << device.error().display();
  auto renderer = GlRenderer::create_current(16, 16, false);
  ASSERT_TRUE(renderer) << renderer.error();

  std::expected<std::shared_ptr<CompilerWarmth>, std::string> warmth = std::unexpected(std::string("not run"));
  bool worker_bare = false;
  std::thread([&] {
    warmth = warm_shader_compiler();
    worker_bare = eglGetCurrentContext() == EGL_NO_CONTEXT;
  }).join();
  ASSERT_TRUE(warmth) << warmth.error();
  EXPECT_TRUE(worker_bare) << "the worker keeps no context current";
  EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT) << "this thread's context stays current";
  warmth->reset();

  (*renderer)->set_clear(true);
  (*renderer)->set_clear_color(Color32::rgb(10, 200, 30));
  Context ctx(shared_fonts());
  RawInput input;
  input.screen_rect = {{0, 0}, {16, 16}};
  (*renderer)->render(ctx.run(input, [](Context& c) {
    Painter p(&c, LayerId{Order::Background, Id::from("mark")}, {{0, 0}, {16, 16}});
    p.rect_filled({{0, 0}, {8, 16}}, Rounding{}, Color32::rgb(250, 250, 250));
  }));
  const auto px = (*renderer)->read_pixels();
  ASSERT_EQ(px.size(), 16u * 16u * 4u);
  auto at = [&](int x, int y) { return &px[(std::size_t(y) * 16 + std::size_t(x)) * 4]; };
  EXPECT_EQ(at(4, 8)[0], 250) << "the painted half";
  EXPECT_EQ(at(12, 8)[0], 10) << "the cleared half";
  EXPECT_EQ(at(12, 8)[1], 200);
  EXPECT_EQ(at(12, 8)[2], 30);
}
