/*
 * Blends each jittered frame into a history picture to smooth edges over time. jitter gives the
 * current subpixel offset, and run then draws a fullscreen pass that mixes the target's colour
 * with the reprojected history and returns the result. Two history targets swap roles after each
 * pass. run also advances the jitter index and keeps the view-projection for the next frame, so
 * jitter has to be read before run within a frame.
 */
#include "temporal/resolve.hpp"

#include <algorithm>

#include "render_world.hpp"

namespace vornet::render::temporal {

namespace resolve_detail {
// Uploaded as raw bytes, so the order and sizes must match the std140 block in the shader: a mat4
// followed by a vec4.
struct ResolveBlock {
  Mat4 reproject;    // previous view-projection times the inverse of this frame's
  float params[4];   // x: weight of this frame, y: reset
};

inline constexpr const char* kResolveFragment = R"(#version 450 core
layout(std140, binding = 0) uniform ResolveBlock {
  mat4 reproject;
  vec4 params;
};
layout(binding = 0) uniform sampler2D current;
layout(binding = 1) uniform sampler2D depth;
layout(binding = 2) uniform sampler2D history;
in vec2 v_ndc;
out vec4 out_colour;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 size = textureSize(current, 0);
  vec3 c = texelFetch(current, p, 0).rgb;
  if (params.y > 0.5) {
    out_colour = vec4(c, 1.0);
    return;
  }
  // The history may only hold what this frame's neighbourhood could.
  vec3 lo = c, hi = c;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      vec3 n = texelFetch(current, clamp(p + ivec2(x, y), ivec2(0), size - 1), 0).rgb;
      lo = min(lo, n);
      hi = max(hi, n);
    }
  float z = texelFetch(depth, p, 0).r;
  vec2 ndc = (vec2(p) + 0.5) / vec2(size) * 2.0 - 1.0;
  vec4 previous = reproject * vec4(ndc, z, 1.0);
  vec2 uv = abs(previous.w) > 1e-12 ? previous.xy / previous.w * 0.5 + 0.5 : (ndc * 0.5 + 0.5);
  if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) {
    out_colour = vec4(c, 1.0);
    return;
  }
  vec3 h = clamp(textureLod(history, uv, 0.0).rgb, lo, hi);
  out_colour = vec4(mix(h, c, params.x), 1.0);
}
)";
}  // namespace resolve_detail

std::array<float, 2> halton_jitter(std::uint32_t index) {
  auto halton = [](std::uint32_t i, std::uint32_t base) {
    float f = 1, r = 0;
    for (std::uint32_t n = i; n > 0; n /= base) {
      f /= static_cast<float>(base);
      r += f * static_cast<float>(n % base);
    }
    return r;
  };
  // Starts at 1 because element 0 of the sequence is 0 in both bases. Index 0 gives 0.5 and 1/3,
  // so offsets of 0 and about -0.17; the pattern repeats after 8 frames.
  const std::uint32_t i = index % 8 + 1;
  return {halton(i, 2) - 0.5f, halton(i, 3) - 0.5f};
}

Resolve::~Resolve() { release(); }

void Resolve::release() {
  for (auto& h : history_) device_.destroy(h);
  history_ = {};
  accumulated_ = 0;
}

void Resolve::install(RenderWorld& world) {
  world.add_program("temporal_resolve", effects::kFullscreenVertex, resolve_detail::kResolveFragment);
}

std::array<float, 2> Resolve::jitter(const model::MainState& main) const {
  if (!main.temporal.on) return {0, 0};
  return halton_jitter(index_);
}

std::optional<gpu::TargetHandle> Resolve::run(RenderWorld& world, FrameContext& ctx) {
  model::MainState& main = ctx.main;
  gpu::TextureHandle depth = device_.target_depth(ctx.target);
  if (!main.temporal.on || !depth) {
    release();
    return std::nullopt;
  }
  gpu::ProgramHandle program = world.pipeline("temporal_resolve");
  auto item = fullscreen_.item();
  // Leaves before the reset flag is consumed, so a request made now still holds once the program
  // is available.
  if (!program || !item) return std::nullopt;
  bool reset = std::exchange(main.temporal.reset, false);
  if (!history_[0] || size_ != std::array{ctx.width, ctx.height}) {
    release();
    for (auto& h : history_) {
      auto made = device_.create_target({ctx.width, ctx.height, 1, true, false, "temporal history", gpu::TextureFormat::Rgba16F});
      if (!made) {
        release();
        return std::nullopt;
      }
      h = *made;
    }
    size_ = {ctx.width, ctx.height};
    reset = true;
  }
  if (reset) accumulated_ = 0;
  // A running mean over the first frames, then a floor so that the history
  // keeps following slow changes.
  const float weight = std::max(1.0f / static_cast<float>(accumulated_ + 1), 0.1f);
  // The pass cannot sample the texture it draws into, so it reads one target and writes the other.
  const std::size_t write = 1 - current_;
  // Unjittered on both sides: a still view samples the history at the pixel
  // itself, so the jittered frames average instead of drifting.
  resolve_detail::ResolveBlock block{multiply(previous_, inverse(ctx.view_projection)), {weight, reset ? 1.0f : 0.0f, 0, 0}};
  item->textures[0] = device_.target_texture(ctx.target);
  item->textures[1] = depth;
  item->textures[2] = device_.target_texture(history_[current_]);
  item->uniforms = bytes_of(block);
  {
    auto pass = ctx.frame.pass(history_[write], gpu::PassDesc{.clear_colour = false, .clear_depth_buffer = false});
    pass.draw({.program = program, .cull = gpu::Cull::None, .depth = gpu::Depth::Off, .depth_write = false}, *item);
  }
  current_ = write;
  previous_ = ctx.view_projection;
  ++accumulated_;
  ++index_;
  return history_[current_];
}

}  // namespace vornet::render::temporal
