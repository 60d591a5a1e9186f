#pragma once
// Helpers of the still tests and bench: a bridge looking at a scene, and a
// whole still traced synchronously on the calling thread.
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "vornet-render/still/trace.hpp"

namespace vornet::render::still_kit {

inline ModelBridge bridge_for(std::shared_ptr<const ModelScene> scene, ModelCamera camera, std::uint32_t w,
                              std::uint32_t h) {
  ModelBridge bridge(nullptr);
  bridge.presentation.scene = std::move(scene);
  bridge.presentation.camera = camera;
  bridge.viewport_width = w;
  bridge.viewport_height = h;
  bridge.viewport_shown = true;
  return bridge;
}

inline ModelCamera camera(std::array<float, 3> eye, std::array<float, 3> target, float fov = 45) {
  ModelCamera c;
  c.eye = eye;
  c.target = target;
  c.fov_degrees = fov;
  c.near_plane = 0.01f;
  c.far_plane = 1000;
  return c;
}

inline std::shared_ptr<const still::TraceScene> build(std::shared_ptr<const ModelScene> scene,
                                                      still::MaterialSource materials = {}) {
  std::atomic<bool> cancel{false};
  still::SceneRequest request{scene, {}, true, materials ? materials : still::appearance_materials(scene)};
  auto built = still::build_scene(request, cancel);
  return built ? *built : nullptr;
}

// Adds `samples` samples to every pixel, one tile per call of `trace_tile`.
inline void trace_all(const still::TraceScene& scene, const still::View& view, still::Accumulation& acc,
                      std::uint32_t samples, std::uint32_t step = 1) {
  for (std::uint32_t done = 0; done < samples; done += step)
    still::trace_tile(scene, view, acc, {0, 0, acc.width, acc.height}, std::min(step, samples - done), nullptr);
}

// The same on every hardware thread, rows dealt out in bands.
inline void trace_parallel(const still::TraceScene& scene, const still::View& view, still::Accumulation& acc,
                           std::uint32_t samples) {
  const std::uint32_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (std::uint32_t t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (std::uint32_t y = t * 4; y < acc.height; y += threads * 4)
        still::trace_tile(scene, view, acc, {0, y, acc.width, std::min(acc.height, y + 4)}, samples, nullptr);
    });
  for (auto& th : pool) th.join();
}

inline std::array<float, 3> colour_at(const still::Accumulation& acc, std::uint32_t x, std::uint32_t y) {
  const float* t = &acc.texels[(std::size_t{y} * acc.row_texels() + x) * 4];
  return {t[0], t[1], t[2]};
}

// PSNR of two accumulations' colour, compressed to [0, 1) by c / (1 + c).
inline double psnr(const still::Accumulation& a, const still::Accumulation& b) {
  double sum = 0;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      auto p = colour_at(a, x, y), q = colour_at(b, x, y);
      for (int c = 0; c < 3; ++c) {
        const double d = p[c] / (1.0 + p[c]) - q[c] / (1.0 + q[c]);
        sum += d * d;
        ++n;
      }
    }
  const double mse = sum / static_cast<double>(n);
  return mse > 0 ? 10 * std::log10(1.0 / mse) : 200.0;
}

}  // namespace vornet::render::still_kit
