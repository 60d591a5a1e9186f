#pragma once
// What the renderer's GL tests repeat around their checks: the headless
// device (or none, for a skip), presenting a request and letting it settle,
// taking the model picture (saved to look at), and reading a half-float
// target back as floats.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "harness.hpp"
#include "vornet-base/half.hpp"

namespace vornet::render::gl_kit {

// The headless GL device, or null where the machine has none.
inline std::shared_ptr<gpu::Device> device_or_null() {
  auto device = gpu::create_headless_device();
  if (!device) return nullptr;
  return std::shared_ptr<gpu::Device>(std::move(*device));
}

// Requests `request` and steps up to `frames` frames until the model is
// presented, then `settle` frames more; false when it was not presented.
inline bool present(test::Harness& h, const BridgeRequest& request, int frames, int settle = 2) {
  h.bridge().request(request);
  if (!std::holds_alternative<Presented>(h.run(frames))) return false;
  if (settle > 0) h.run(settle);
  return true;
}

// The model picture as the window shows it; saved under the test output
// when `name` is given, so it can be looked at.
inline std::optional<gpu::Image> picture(test::Harness& h, const std::string& name = {}) {
  auto image = capture_model(h.app.world());
  EXPECT_TRUE(image.has_value()) << "the model picture";
  if (image && !name.empty()) test::save_png(*image, name);
  return image;
}

// A texture of half floats (RGBA16F: scene-referred light, bottom row first)
// as floats; empty when it cannot be read.
inline std::vector<float> read_half_floats(gpu::Device& device, gpu::TextureHandle texture) {
  std::vector<float> out;
  auto bytes = device.read_texture(texture, 0);
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return out;
  out.resize(bytes->size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint16_t half = 0;
    std::memcpy(&half, bytes->data() + i * 2, 2);
    out[i] = half_to_float(half);
  }
  return out;
}

}  // namespace vornet::render::gl_kit
