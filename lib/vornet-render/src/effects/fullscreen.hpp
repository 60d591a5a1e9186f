#pragma once
// One triangle that covers the whole target, for sky and post passes.
#include "vornet-gpu/device.hpp"

namespace vornet::render::effects {

class Fullscreen {
 public:
  explicit Fullscreen(gpu::Device& device) : device_(device) {}
  ~Fullscreen() { device_.destroy(triangle_); }
  Fullscreen(const Fullscreen&) = delete;
  Fullscreen& operator=(const Fullscreen&) = delete;

  // The draw (position at location 0), or none when the device refused the buffer.
  std::optional<gpu::DrawItem> item() {
    if (!triangle_) {
      const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
      auto made = device_.create_buffer({gpu::BufferUsage::Vertex, sizeof corners, "full-screen triangle"},
                                        std::as_bytes(std::span(corners)));
      if (!made) return std::nullopt;
      triangle_ = *made;
    }
    gpu::DrawItem item;
    item.vertices = triangle_;
    item.layout = {12, 1, {gpu::VertexAttribute{0, gpu::VertexFormat::Float3, 0}}};
    item.count = 3;
    return item;
  }

 private:
  gpu::Device& device_;
  gpu::BufferHandle triangle_;
};

// The vertex stage of a full-screen pass: `v_ndc` in -1..1, at depth `z`.
inline constexpr const char* kFullscreenVertex = R"(#version 450 core
layout(location = 0) in vec3 position;
out vec2 v_ndc;
void main() {
  v_ndc = position.xy;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}
)";

}  // namespace vornet::render::effects
