#pragma once
// A headless app with the renderer installed, driven frame by frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vornet-image/png.hpp"
#include "vornet-render/host.hpp"
#include "kestrin_build_paths.hpp"

namespace vornet::render::test {

struct Harness {
  engine::App app = engine::App::headless();
  std::shared_ptr<content::PreparationBudget> budget;
  GpuCompletion clock;
  std::uint64_t generation = 0;

  Harness(std::shared_ptr<gpu::Device> device, std::shared_ptr<content::PreparationBudget> b) : budget(std::move(b)) {
    app.world().insert(GpuDevice{std::move(device)});
    EXPECT_TRUE(install(app, {budget, clock, {}}).has_value());
  }

  ModelBridge& bridge() { return app.world().res<ModelBridge>(); }
  ModelReport& report() { return app.world().res<ModelReport>(); }

  // Presents `scene` as a model being opened, with a new generation.
  void present(std::shared_ptr<const ModelScene> scene, std::uint32_t w, std::uint32_t h, bool unlit,
               std::optional<ModelCamera> camera = std::nullopt, std::vector<std::uint8_t> hidden = {},
               std::uint32_t samples = 1) {
    BridgeRequest r;
    r.presentation.generation = ++generation;
    r.presentation.camera = camera ? *camera : ModelCamera::looking_at(scene->bounds);
    r.presentation.scene = std::move(scene);
    r.presentation.opening = true;
    r.presentation.unlit = unlit;
    r.presentation.hidden_groups = std::move(hidden);
    r.presentation.backdrop = Backdrop::Black;
    r.viewport_width = w;
    r.viewport_height = h;
    r.samples = samples;
    r.viewport_shown = true;
    bridge().request(std::move(r));
  }

  void close(bool release_report) {
    BridgeRequest r;
    r.presentation.generation = ++generation;
    r.presentation.release_report = release_report;
    bridge().request(std::move(r));
  }

  // Steps until the report hands over an outcome; counts the frames.
  PresentationOutcome run(int max_frames, int* frames = nullptr) {
    for (int i = 0; i < max_frames; ++i) {
      auto step = app.step();
      EXPECT_TRUE(step.has_value()) << step.error().detail;
      // Each frame's work completes before the next, as on an idle machine, so
      // a test's frame count does not depend on how busy the machine is.
      auto& device = *app.world().res<GpuDevice>().device;
      device.wait(device.submitted());
      auto outcome = report().take_presentation();
      if (!std::holds_alternative<std::monostate>(outcome)) {
        if (frames != nullptr) *frames = i + 1;
        return outcome;
      }
    }
    if (frames != nullptr) *frames = max_frames;
    return std::monostate{};
  }
};

inline const std::uint8_t* pixel(const gpu::Image& image, std::uint32_t x, std::uint32_t y) {
  return image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
}

inline void save_png(const gpu::Image& image, const std::string& name) {
  auto png = vornet::image::encode_png(image.rgba, image.width, image.height, 4);
  ASSERT_TRUE(png.has_value());
  auto dir = std::filesystem::path(KESTRIN_BUILD_DIR) / "test-output" / "render";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Coverage of the scene's triangles rasterised on the CPU with the renderer's
// view-projection, pixel centres, rows from the top.
inline std::vector<bool> cpu_coverage(const ModelScene& scene, const std::array<float, 16>& vp, std::uint32_t w,
                                      std::uint32_t h, const std::function<bool(const SceneMesh&)>& include = {}) {
  std::vector<bool> covered(std::size_t{w} * h, false);
  for (const SceneMesh& m : *scene.meshes) {
    if (include && !include(m)) continue;
    const auto& g = *m.geometry;
    std::vector<std::array<float, 4>> clip;
    for (const auto& p : g.positions) {
      float world[3];
      for (int r = 0; r < 3; ++r)
        world[r] = m.placement[r * 4] * p[0] + m.placement[r * 4 + 1] * p[1] + m.placement[r * 4 + 2] * p[2] + m.placement[r * 4 + 3];
      std::array<float, 4> c{};
      for (int r = 0; r < 4; ++r) c[r] = vp[r] * world[0] + vp[4 + r] * world[1] + vp[8 + r] * world[2] + vp[12 + r];
      clip.push_back(c);
    }
    for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3) {
      float sx[3], sy[3];
      bool behind = false;
      for (int k = 0; k < 3; ++k) {
        const auto& c = clip[g.indices[t + k]];
        if (c[3] <= 1e-6f) behind = true;
        sx[k] = (c[0] / c[3] * 0.5f + 0.5f) * static_cast<float>(w);
        sy[k] = (0.5f - c[1] / c[3] * 0.5f) * static_cast<float>(h);
      }
      if (behind) continue;
      float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
      if (std::abs(area) < 1e-9f) continue;
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
          float e0 = (sx[1] - sx[0]) * (py - sy[0]) - (sy[1] - sy[0]) * (px - sx[0]);
          float e1 = (sx[2] - sx[1]) * (py - sy[1]) - (sy[2] - sy[1]) * (px - sx[1]);
          float e2 = (sx[0] - sx[2]) * (py - sy[2]) - (sy[0] - sy[2]) * (px - sx[2]);
          if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) covered[std::size_t{y} * w + x] = true;
        }
    }
  }
  return covered;
}

// Share of pixels where "differs from the background" agrees with `covered`.
inline double agreement(const gpu::Image& image, const std::vector<bool>& covered, std::array<std::uint8_t, 3> background) {
  std::size_t same = 0;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = pixel(image, x, y);
      bool drawn = std::abs(p[0] - background[0]) > 2 || std::abs(p[1] - background[1]) > 2 || std::abs(p[2] - background[2]) > 2;
      same += drawn == covered[std::size_t{y} * image.width + x] ? 1 : 0;
    }
  return static_cast<double>(same) / static_cast<double>(std::size_t{image.width} * image.height);
}

// The black backdrop the harness presents with: no test surface is pure
// black, so "differs from the background" finds every drawn pixel.
inline constexpr std::array<std::uint8_t, 3> kBackground{0, 0, 0};

// An EGL surfaceless device, or null where the machine has none (the test skips).
inline std::shared_ptr<gpu::Device> headless_or_skip() {
  auto device = gpu::create_headless_device();
  if (!device) return nullptr;
  return std::shared_ptr<gpu::Device>(std::move(*device));
}

}  // namespace vornet::render::test
