#pragma once
// A field of parts opened as a model and drawn once it settled: the picture
// and the draws of its last frame, for tests that draw the same field two
// ways and compare.
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace vornet::render::test {

// What a field is drawn with, in turn: plain, under the sun's shadows, with
// the shadows and a section cut, with a tag (or part) hidden, with one part
// highlighted.
struct FieldCase {
  const char* name;
  bool shadows;
  bool cut;
  bool hide;
  bool highlight;
};
inline constexpr FieldCase kFieldCases[] = {
    {"plain", false, false, false, false},
    {"shadowed", true, false, false, false},
    {"cut", true, true, false, false},
    {"hidden", false, false, true, false},
    {"highlighted", false, false, false, true},
};

// Pixels whose colour channels differ by more than `tolerance`.
inline std::size_t differing_pixels(const gpu::Image& a, const gpu::Image& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return SIZE_MAX;
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
    bool differs = false;
    for (std::size_t k = 0; k < 3; ++k) differs = differs || std::abs(a.rgba[i + k] - b.rgba[i + k]) > tolerance;
    n += differs ? 1 : 0;
  }
  return n;
}

// A view from `eye` over the middle of a field of `side` x `side` parts
// 0.6 apart.
inline ModelCamera field_camera(std::array<float, 3> eye, int side) {
  ModelCamera c;
  c.eye = eye;
  c.target = {static_cast<float>(side) * 0.3f, static_cast<float>(side) * 0.3f, 0};
  c.fov_degrees = 60;
  c.near_plane = 0.5f;
  c.far_plane = 60;
  return c;
}

struct FieldView {
  ModelCamera camera;
  std::uint32_t width = 240, height = 180;
  bool shadows = false;
  bool instancing = true;
  std::vector<std::uint8_t> hidden_groups;
  std::optional<vornet::model::ModelId> highlighted;
  // Runs on the harness before the model is asked for.
  std::function<void(Harness&)> prepare;
};

struct FieldShot {
  gpu::Image image;
  std::uint64_t draws = 0;
};

inline FieldShot field_shot(const std::shared_ptr<gpu::Device>& device, std::shared_ptr<const ModelScene> scene,
                            const FieldView& v, const std::string& png) {
  FieldShot out;
  Harness h(device, content::PreparationBudget::create());
  if (v.prepare) v.prepare(h);
  BridgeRequest r;
  r.presentation.generation = ++h.generation;
  r.presentation.camera = v.camera;
  r.presentation.highlighted = v.highlighted;
  r.presentation.scene = std::move(scene);
  r.presentation.opening = true;
  r.presentation.unlit = false;
  r.presentation.shadows = v.shadows;
  r.presentation.optimizations.instancing = v.instancing;
  r.presentation.backdrop = Backdrop::Black;
  r.presentation.hidden_groups = v.hidden_groups;
  r.viewport_width = v.width;
  r.viewport_height = v.height;
  r.samples = 1;
  r.viewport_shown = true;
  h.bridge().request(std::move(r));
  auto outcome = h.run(200);
  EXPECT_TRUE(std::holds_alternative<Presented>(outcome)) << h.report().status.dump();
  // A few more frames: the section settles over frames, and a highlight
  // pulses for a moment after it starts; both pictures show it at rest.
  for (int i = 0; i < 6; ++i) h.run(1);
  if (v.highlighted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    for (int i = 0; i < 2; ++i) h.run(1);
  }
  out.draws = figures(h.app.world()).draws;
  auto image = capture_model(h.app.world());
  EXPECT_TRUE(image.has_value());
  if (image) {
    out.image = std::move(*image);
    save_png(out.image, png);
  }
  return out;
}

}  // namespace vornet::render::test
