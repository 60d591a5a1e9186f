#pragma once
// The road the window takes from a file to a frame, without a window: the
// application core opens the file through the content session and presents
// the model, the host turns the presentation into the renderer's request, and
// the renderer draws the frame on an EGL surfaceless device.
#include <gtest/gtest.h>

#include "kit/app/app_fixture.hpp"
#include "host/scene_bridge.hpp"
#include "kestrin_build_paths.hpp"
#include "model_request.hpp"
#include "vornet-image/png.hpp"
#include "vornet-app/reader.hpp"
#include "vornet-render/host.hpp"

namespace faults_road {

using namespace app_test;
namespace cmd = application::command;
using vornet::host::ModelFrame;
using vornet::host::SceneBridge;



constexpr std::uint32_t kWidth = 160, kHeight = 100;

// The renderer as the window host installs it, on a surfaceless device.
struct Renderer {
  engine::App app = engine::App::headless();
  SceneBridge bridge;
  gpu::Device* device = nullptr;

  explicit Renderer(std::unique_ptr<gpu::Device> d) {
    device = d.get();
    app.world().insert(render::GpuDevice{std::shared_ptr<gpu::Device>(std::move(d))});
    EXPECT_TRUE(render::install(app, {content::PreparationBudget::create(), render::GpuCompletion{}, {}}).has_value());
  }

  // The host's request for this frame, then the frame; each frame's GPU work
  // completes before the next, so the count of frames does not depend on load.
  render::PresentationOutcome frame(const application::Application& viewer) {
    const auto presentation = viewer.model_presentation();
    ModelFrame f;
    f.scene = bridge.scene(presentation.scene);
    if (presentation.scene)
      f.camera = SceneBridge::camera(presentation.camera, *presentation.scene, static_cast<float>(kWidth) / kHeight);
    f.viewport_width = kWidth;
    f.viewport_height = kHeight;
    f.samples = 1;
    f.viewport_shown = true;
    app.world().res<render::ModelBridge>().request(vornet::host::model_request(presentation, std::move(f)));
    auto step = app.step();
    EXPECT_TRUE(step.has_value()) << step.error().detail;
    device->wait(device->submitted());
    return app.world().res<render::ModelReport>().take_presentation();
  }
};

// The centre of each mesh of the renderer's scene on the picture, with the
// visibility group it belongs to.
struct Placed {
  std::uint32_t group;
  std::uint32_t x, y;
};

inline std::vector<Placed> centres(engine::World& world, const render::ModelScene& scene) {
  const auto vp = render::figures(world).view_projection;
  std::vector<Placed> out;
  for (std::size_t i = 0; i < scene.meshes->size(); ++i) {
    const auto& mesh = (*scene.meshes)[i];
    std::array<double, 3> sum{};
    for (const auto& p : mesh.geometry->positions)
      for (int r = 0; r < 3; ++r)
        sum[r] += mesh.placement[r * 4] * p[0] + mesh.placement[r * 4 + 1] * p[1] + mesh.placement[r * 4 + 2] * p[2] +
                  mesh.placement[r * 4 + 3];
    const double n = static_cast<double>(mesh.geometry->positions.size());
    const double wx = sum[0] / n, wy = sum[1] / n, wz = sum[2] / n;
    const double cx = vp[0] * wx + vp[4] * wy + vp[8] * wz + vp[12];
    const double cy = vp[1] * wx + vp[5] * wy + vp[9] * wz + vp[13];
    const double cw = vp[3] * wx + vp[7] * wy + vp[11] * wz + vp[15];
    const double sx = (cx / cw * 0.5 + 0.5) * kWidth, sy = (0.5 - cy / cw * 0.5) * kHeight;
    EXPECT_TRUE(cw > 0 && sx >= 0 && sx < kWidth && sy >= 0 && sy < kHeight) << "mesh " << i << " is out of view";
    out.push_back({scene.tag(i), static_cast<std::uint32_t>(std::clamp(sx, 0.0, kWidth - 1.0)),
                   static_cast<std::uint32_t>(std::clamp(sy, 0.0, kHeight - 1.0))});
  }
  return out;
}

// Whether the picture shows something other than the backdrop at (x, y): the
// backdrop is uniform, so the corner stands for it.
inline bool drawn_at(const gpu::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
  const std::uint8_t* back = image.rgba.data();
  int most = 0;
  for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(p[k] - back[k]));
  return most > 30;
}

// Each placed mesh is drawn at its centre exactly when its group is not
// hidden; answers how many meshes were shown and how many hidden.
struct Drawn {
  std::size_t shown = 0, hidden = 0;
};
inline Drawn expect_drawn_by_group(const gpu::Image& image, const std::vector<Placed>& at,
                                   const std::vector<bool>& hidden_groups) {
  Drawn out;
  for (const auto& m : at) {
    const bool off = m.group < hidden_groups.size() && hidden_groups[m.group];
    (off ? out.hidden : out.shown) += 1;
    EXPECT_EQ(drawn_at(image, m.x, m.y), !off) << "group " << m.group << " at " << m.x << "," << m.y;
  }
  return out;
}

inline void save_png(const gpu::Image& image, const std::string& name) {
  auto png = vornet::image::encode_png(image.rgba, image.width, image.height, 4);
  ASSERT_TRUE(png.has_value());
  const auto dir = std::filesystem::path(KESTRIN_BUILD_DIR) / "test-output" / "faults";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Opens `file` as the window does: the host's loop draws the parked model until
// the renderer presents it, and the application then shows it.
inline void open_presented(application::Application& viewer, Renderer& renderer, const std::vector<unsigned char>& file,
                    const std::string& name) {
  viewer.dispatch(cmd::BeginOpen{opener({file.begin(), file.end()}), name});
  bool presented = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!presented && std::chrono::steady_clock::now() < end) {
    const bool parked = viewer.prepare();
    const auto& reader = viewer.state().reader;
    if (reader.handover() != 2) viewer.settle_handover();
    if (!parked || !reader.model_parked()) {
      ASSERT_FALSE(!parked && reader.idle() && !viewer.state().model_view) << "the model did not open";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    for (int i = 0; i < 120 && !presented; ++i) {
      auto outcome = renderer.frame(viewer);
      if (const auto* failed = std::get_if<render::Failed>(&outcome)) FAIL() << failed->message;
      presented = std::holds_alternative<render::Presented>(outcome);
    }
    ASSERT_TRUE(presented) << "the renderer never presented the model";
    viewer.model_presented(reader.generation(), std::nullopt);
  }
  ASSERT_TRUE(presented);
  ASSERT_TRUE(settle(viewer));
  ASSERT_TRUE(viewer.state().model_view);
}

// The picture after a few frames of the current presentation.
inline gpu::Image picture(Renderer& renderer, const application::Application& viewer) {
  for (int i = 0; i < 3; ++i) (void)renderer.frame(viewer);
  auto image = render::capture_model(renderer.app.world());
  EXPECT_TRUE(image.has_value());
  return image.value_or(gpu::Image{});
}

}  // namespace faults_road
