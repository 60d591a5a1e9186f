/*
 * Carries the model picture through temporal resolve, bloom, the finish pass and edge smoothing,
 * each step reading the output of the one before. run() tracks the current input in `source` and
 * the best result so far in shown_, which picture() hands to the window. A step that cannot run
 * leaves the earlier result in place, so a refused resource costs an effect and not the frame.
 */
#include "effects/post.hpp"

#include "render_world.hpp"

namespace vornet::render::effects {

namespace post_detail {
// Must match the std140 block in the shader: two vec4, so the float arrays need no padding.
struct FinishBlock {
  float mode[4];     // x: 0 copy, 1 Khronos PBR Neutral, 2 Reinhard; y: deband; z: frame; w: bloom blend
  float grading[4];  // temperature, saturation, contrast, lift
};

// Order matters: bloom mixes in linear scene light, then come grading, tone mapping and lift, and
// the noise goes last because it is scaled to the output step. For a grey of 1.04, pbr_neutral
// subtracts 0.04, giving a peak of 1.0, and compresses that to 1 - 0.0576 / 0.48 = 0.88.
inline constexpr const char* kFinishFragment = R"(#version 450 core
layout(std140, binding = 0) uniform FinishBlock {
  vec4 mode;
  vec4 grading;
};
layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D bloom;
in vec2 v_ndc;
out vec4 out_colour;

// Khronos PBR Neutral: exact below 0.76, highlights compressed towards white
// with a little desaturation.
vec3 pbr_neutral(vec3 c) {
  const float start = 0.8 - 0.04;
  const float desaturation = 0.15;
  float x = min(c.r, min(c.g, c.b));
  float offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
  c -= offset;
  float peak = max(c.r, max(c.g, c.b));
  if (peak < start) return c;
  const float d = 1.0 - start;
  float new_peak = 1.0 - d * d / (peak + d - start);
  c *= new_peak / peak;
  float g = 1.0 - 1.0 / (desaturation * (peak - new_peak) + 1.0);
  return mix(c, vec3(new_peak), g);
}
vec3 grade(vec3 c) {
  c *= vec3(1.0 + grading.x, 1.0, 1.0 - grading.x);
  float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
  c = max(mix(vec3(luma), c, grading.y), vec3(0.0));
  // Contrast pivots on middle grey.
  c = 0.18 * pow(c / 0.18, vec3(grading.z));
  return c;
}
// Interleaved gradient noise, moved on every frame.
float noise(vec2 p) { return fract(52.9829189 * fract(dot(p + mode.z * 5.588238, vec2(0.06711056, 0.00583715)))); }
void main() {
  vec4 texel = texelFetch(source, ivec2(gl_FragCoord.xy), 0);
  vec3 c = max(texel.rgb, vec3(0.0));
  if (mode.w > 0.0) c = mix(c, texture(bloom, v_ndc * 0.5 + 0.5).rgb, mode.w);
  if (mode.x > 0.5) {
    c = grade(c);
    c = mode.x < 1.5 ? pbr_neutral(c) : c / (c + vec3(1.0));
    c = c * (1.0 - grading.w) + grading.w;
  }
  if (mode.y > 0.5) {
    // Half a step of the 8-bit sRGB output either way, so gradients do not
    // band. With sRGB close to the square root, one output step is about
    // 2 sqrt(c) / 255 in linear light.
    float n = noise(gl_FragCoord.xy) - 0.5;
    c = max(c + n / 255.0 * 2.0 * sqrt(c), vec3(0.0));
  }
  out_colour = vec4(clamp(c, 0.0, 1.0), 1.0);
}
)";
}  // namespace post_detail

Post::~Post() { device_.destroy(picture_); }

void Post::install(RenderWorld& world) {
  world.add_program("post_finish", kFullscreenVertex, post_detail::kFinishFragment);
  bloom_.install(world);
  smaa_.install(world);
  ssao_.install(world);
  temporal_.install(world);
  // The callback keeps `this` and a reference to the world, so both must outlive the registered
  // stage.
  world.stages().add(Stage::Post, "effects::post", [this, &world](FrameContext& ctx) { run(world, ctx); });
}

void Post::run(RenderWorld& world, FrameContext& ctx) {
  // Cleared first, so that an early return below makes picture() fall back to the model target.
  shown_ = {};
  const State& state = ctx.main.effects;
  const bool hdr = state.wanted.hdr;
  gpu::TargetHandle source = ctx.target;
  if (auto resolved = temporal_.run(world, ctx)) source = *resolved;
  std::optional<std::pair<gpu::TextureHandle, float>> bloomed;
  if (hdr && state.wanted.bloom_mip > 0) bloomed = bloom_.run(world, ctx, device_.target_texture(source), state.wanted.bloom_mip);
  else bloom_.release();
  // Edge smoothing needs a single-sampled picture; the decision already
  // excludes multisampling, the check keeps a stale decision harmless.
  const bool smooth = state.wanted.smaa && ctx.main.target.quality && ctx.main.target.quality->samples == 1;
  if (!smooth) smaa_.release();
  // A resolved picture without HDR does not stop here: it still goes through the finish pass, in
  // copy mode.
  if (!hdr && source == ctx.target) {
    // Nothing to finish: the model target is the picture, smoothed or not.
    device_.destroy(picture_);
    picture_ = {};
    if (smooth)
      if (auto smoothed = smaa_.run(world, ctx, device_.target_texture(source))) shown_ = *smoothed;
    return;
  }
  if (!picture_ || size_ != std::array{ctx.width, ctx.height}) {
    device_.destroy(picture_);
    picture_ = {};
    auto made = device_.create_target({ctx.width, ctx.height, 1, true, false, "model picture"});
    // picture_ is null at this point, so the next frame tries the allocation again.
    if (!made) return;
    picture_ = *made;
    size_ = {ctx.width, ctx.height};
  }
  gpu::ProgramHandle program = world.pipeline("post_finish");
  auto item = fullscreen_.item();
  if (!program || !item) return;
  post_detail::FinishBlock block{
      {hdr ? (state.tone_map == ToneMap::PbrNeutral ? 1.0f : 2.0f) : 0.0f, state.deband ? 1.0f : 0.0f,
       static_cast<float>(frame_++ % 64), bloomed ? bloomed->second : 0.0f},
      {state.grading.temperature, state.grading.saturation, state.grading.contrast, state.grading.lift}};
  item->textures[0] = device_.target_texture(source);
  // Without bloom the source fills the second slot, so a texture is bound there; the blend of 0
  // keeps the shader from sampling it.
  item->textures[1] = bloomed ? bloomed->first : device_.target_texture(source);
  item->uniforms = bytes_of(block);
  // No clear is needed, as the triangle overwrites every pixel.
  auto pass = ctx.frame.pass(picture_, gpu::PassDesc{.clear_colour = false, .clear_depth_buffer = false});
  pass.draw({.program = program, .cull = gpu::Cull::None, .depth = gpu::Depth::Off, .depth_write = false}, *item);
  pass.end();
  // Set before smoothing, so a failed SMAA run still shows the finished picture.
  shown_ = picture_;
  if (smooth)
    if (auto smoothed = smaa_.run(world, ctx, device_.target_texture(picture_))) shown_ = *smoothed;
}

}  // namespace vornet::render::effects
