// The 3D view navigated as a user does it: SDL mouse and wheel events through
// the window layer's and the host's translation to the desk, over a real
// SketchUp model opened with the window's own model reader, and the frame
// the renderer then draws from the application's camera on a headless GL
// device. The model opens with the view its author saved, from afar.
#include <cmath>
#include <fstream>
#include <iterator>

#include "harness.hpp"
#include "host/scene_bridge.hpp"
#include "kit/temp_env.hpp"
#include "model/model_rig.hpp"
#include "sdl_road.hpp"

namespace navigation_road {

using namespace sdl_road;
using model_test::Rig;
namespace rt = vornet::render::test;
namespace reader = vornet::app::reader;

std::optional<Rig::Opening> sample(const std::string& name, const vornet::gpu::Device& device) {
  const auto dir = kit::samples_dir();
  if (!dir) return std::nullopt;
  std::ifstream in(*dir / "skp" / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto t = vornet::render::model_texture_capabilities(device.caps());
  auto open = [bytes, name](vornet::app::application::Application& app) {
    app.dispatch(model_test::cmd::BeginOpen{app_test::opener(bytes), name});
    EXPECT_TRUE(app_test::settle(app, std::chrono::seconds(120)));
  };
  return Rig::Opening{reader::session_models({t.bc, t.etc2, t.format}), std::move(open)};
}

// The pixels of the model in the frame the renderer draws for the
// application's camera, at half the view's render size.
std::size_t model_pixels(Rig& rig, const std::shared_ptr<vornet::gpu::Device>& device, const std::string& name) {
  const auto shown = rig.app().state().reader.shown_model();
  if (!shown) {
    ADD_FAILURE() << "no model shown";
    return 0;
  }
  const auto [rw, rh] = rig.desk->widgets().model.render_size;
  const std::uint32_t w = std::max(rw / 2, 1u), h = std::max(rh / 2, 1u);
  vornet::host::SceneBridge scenes;
  const auto camera = vornet::host::SceneBridge::camera(rig.app().state().model.camera, *shown,
                                                        static_cast<float>(rw) / static_cast<float>(std::max(rh, 1u)));
  rt::Harness drawing(device, vornet::content::PreparationBudget::with_limits(1ull << 30, 1ull << 30, false));
  drawing.present(scenes.scene(shown), w, h, true, camera);
  if (!std::holds_alternative<vornet::render::Presented>(drawing.run(240))) {
    ADD_FAILURE() << "the model was not presented";
    return 0;
  }
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(drawing.app.step().has_value());
  const auto image = vornet::render::capture_model(drawing.app.world());
  if (!image) {
    ADD_FAILURE() << "no picture";
    return 0;
  }
  rt::save_png(*image, name);
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < image->height; ++y)
    for (std::uint32_t x = 0; x < image->width; ++x) {
      const std::uint8_t* p = rt::pixel(*image, x, y);
      n += (p[0] > 2 || p[1] > 2 || p[2] > 2) ? 1 : 0;
    }
  return n;
}

// A primary-button drag through SDL's events, one frame per movement.
void drag(Road& road, Rig& rig, gui::Vec2 from, gui::Vec2 by, int steps) {
  road.sdl(motion_event(from));
  road.sdl(button_event(SDL_BUTTON_LEFT, true, from));
  road.deliver(rig.h);
  rig.h.step();
  for (int i = 1; i <= steps; ++i) {
    road.sdl(motion_event(from + by * (static_cast<float>(i) / static_cast<float>(steps))));
    road.deliver(rig.h);
    rig.h.step();
  }
  road.sdl(button_event(SDL_BUTTON_LEFT, false, from + by));
  road.deliver(rig.h);
  rig.settle();
}

TEST(NavigationRoad, TwoOrbitDragsKeepAFarSavedViewsModelInView) {
  auto device = rt::headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto opening = sample("opencutlist-test_axes.skp", *device);
  if (!opening) GTEST_SKIP() << "SketchUp samples unavailable";
  Rig rig(std::move(*opening));
  ASSERT_TRUE(rig.app().state().model_view);
  const std::size_t opened = model_pixels(rig, device, "navigation_opened.png");
  ASSERT_GT(opened, 200u) << "the saved view shows the model";

  // Drags over the upper left of the view, clear of the cards, as in the window.
  const gui::Rect v = rig.view();
  const gui::Vec2 from = v.min + gui::Vec2{v.width() * 0.25f, v.height() * 0.3f};
  Road road;
  drag(road, rig, from, {200, 0}, 20);
  const std::size_t once = model_pixels(rig, device, "navigation_one_drag.png");
  drag(road, rig, from, {200, 100}, 20);
  const std::size_t twice = model_pixels(rig, device, "navigation_two_drags.png");
  EXPECT_GT(once, opened / 4) << "after one drag the model is still in view";
  EXPECT_GT(twice, opened / 4) << "after two drags the model is still in view";

  // The wheel turned away from the user zooms in, about the view's centre
  // wherever the pointer is over the view: the same step at two points off
  // the centre moves the camera alike, and the model comes closer.
  const auto turned = rig.app().state().model.camera;
  const gui::Vec2 points[] = {v.min + gui::Vec2{v.width() * 0.2f, v.height() * 0.25f},
                              v.min + gui::Vec2{v.width() * 0.6f, v.height() * 0.3f}};
  std::optional<vornet::view::ModelCamera> zoomed;
  for (const auto& at : points) {
    rig.app().dispatch(model_test::cmd::SetModelCamera{turned});
    rig.settle();
    road.sdl(motion_event(at));
    road.sdl(wheel_event(0, 1));
    road.deliver(rig.h);
    rig.settle();
    const auto now = rig.app().state().model.camera;
    if (zoomed) {
      EXPECT_EQ(now.target, zoomed->target);
      EXPECT_EQ(now.angles, zoomed->angles);
      EXPECT_FLOAT_EQ(now.zoom * now.distance.value_or(1), zoomed->zoom * zoomed->distance.value_or(1));
    }
    zoomed = now;
  }
  const std::size_t closer = model_pixels(rig, device, "navigation_wheel.png");
  EXPECT_GT(closer, twice) << "the model grows on screen";
}

}  // namespace navigation_road
