#pragma once
// What the lighting tests share: a headless device, the shading settings of
// a request, sRGB bytes of linear values, and a scene whose only model is
// out of sight, so the view is all sky.
#include <algorithm>
#include <cmath>
#include <memory>

#include "gl_kit.hpp"
#include "harness.hpp"
#include "scene_kit.hpp"

namespace vornet::render::lighting_kit {

using gl_kit::device_or_null;

struct Shading {
  Backdrop backdrop = Backdrop::Sky;
  bool enhanced = false;
  EdgeSmoothing smoothing = EdgeSmoothing::Off;
  float azimuth = 240, altitude = 35;
  std::uint32_t samples = 1;
};

inline BridgeRequest request_of(test::Harness& h, std::shared_ptr<const ModelScene> scene, ModelCamera camera, std::uint32_t w,
                         std::uint32_t hgt, const Shading& s) {
  BridgeRequest r;
  r.presentation.generation = ++h.generation;
  r.presentation.scene = std::move(scene);
  r.presentation.camera = camera;
  r.presentation.opening = true;
  r.presentation.backdrop = s.backdrop;
  r.presentation.enhanced_shading = s.enhanced;
  r.presentation.edge_smoothing = s.smoothing;
  r.presentation.sun_azimuth = s.azimuth;
  r.presentation.sun_elevation = s.altitude;
  r.viewport_width = w;
  r.viewport_height = hgt;
  r.samples = s.samples;
  r.viewport_shown = true;
  return r;
}

inline int to_srgb_byte(float linear) {
  float c = std::clamp(linear, 0.0f, 1.0f);
  c = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
  return static_cast<int>(std::lround(c * 255));
}

// A small box far behind the camera: the model is presented, the view is sky.
inline std::shared_ptr<const ModelScene> hidden_box_scene() {
  kit::SceneBuilder b;
  b.mesh(kit::box({-0.5f, -60.5f, -0.5f}, {0.5f, -59.5f, 0.5f}), b.material({0.8f, 0.2f, 0.2f, 1}));
  return b.build();
}

}  // namespace vornet::render::lighting_kit
