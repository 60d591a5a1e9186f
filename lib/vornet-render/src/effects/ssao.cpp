/*
 * Works out, ahead of the model pass, how enclosed each visible point is, as a one-channel picture
 * of the frame's size. Installing registers three programs and a Prepass step; each frame that
 * step draws the opaque model into a depth target, turns that depth into raw occlusion and blurs
 * it into a second picture. Each pass reads what the one before it wrote, so their order is fixed.
 * The three targets share one size and are created and freed together. Later steps learn of the
 * result through the frame context, which is changed last, so a frame that gives up early
 * publishes nothing.
 */
#include "effects/ssao.hpp"

#include "render_world.hpp"
#include "section/glsl.hpp"
#include "shaders.hpp"

namespace vornet::render::effects {

namespace ssao_detail {

// Handed to the shader as raw bytes, so field order and sizes must match the std140 block of the
// same name in `kOcclusion`. `eye` and `params` stay four floats each because a vec4 takes 16
// bytes there; a three-float `eye` would shift `params`.
struct OcclusionBlock {
  Mat4 clip_from_world;
  Mat4 world_from_clip;
  float eye[4];     // xyz
  float params[4];  // radius, thickness, samples, 0
};

// The depth pass: the model's own vertex stage, cut and masked like the model.
inline constexpr const char* kDepthFragment = R"(
layout(binding = 0) uniform sampler2D base_texture;
in vec3 v_world;
in vec2 v_uv;
void main() {
  vec2 uv_dx = dFdx(v_uv), uv_dy = dFdy(v_uv);
  if (dot(section_plane, vec4(v_world, 1.0)) < 0.0) discard;
  if (depth_cut_out(base_texture, v_uv, uv_dx, uv_dy)) discard;
}
)";

// Sample offsets are unit directions scaled by mix(0.1, 1, f * f). With 16 samples and a radius of
// 0.75, the first (f = 0.031) lies about 0.076 from the point, almost along the normal; the last
// (f = 0.969) lies about 0.71 away, close to the surface plane. With a thickness of 0.35, a
// surface 0.0075 to 0.35 in front of a sample hides it fully, and the effect fades to nothing at
// 1.10. Samples off the screen or behind the eye are skipped but still divide the sum, so they
// count as open. An empty pixel returns the sample itself and hides nothing.
inline constexpr const char* kOcclusion = R"(#version 450 core
layout(std140, binding = 0) uniform OcclusionBlock {
  mat4 clip_from_world;
  mat4 world_from_clip;
  vec4 eye;
  vec4 params;
};
layout(binding = 0) uniform sampler2D depth;
in vec2 v_ndc;
out vec4 out_colour;
ivec2 size;
vec3 world_at(ivec2 p, float z) {
  vec2 ndc = (vec2(p) + 0.5) / vec2(size) * 2.0 - 1.0;
  vec4 w = world_from_clip * vec4(ndc, z, 1.0);
  return w.xyz / w.w;
}
// The visible point at a pixel; where nothing was drawn (the far plane of
// reversed depth, which may lie at infinity) a point far off instead.
vec3 point_at(ivec2 p, vec3 fallback) {
  float z = texelFetch(depth, clamp(p, ivec2(0), size - 1), 0).r;
  return z > 0.0 ? world_at(p, z) : fallback;
}
// The normal from the depth: of the two neighbours on each axis, the nearer
// one in depth, so that outlines do not bend it.
vec3 normal_at(ivec2 p, vec3 c) {
  vec3 away = c + vec3(1e6);
  vec3 l = point_at(p - ivec2(1, 0), away), r = point_at(p + ivec2(1, 0), away);
  vec3 d = point_at(p - ivec2(0, 1), away), u = point_at(p + ivec2(0, 1), away);
  vec3 dx = distance(l, c) < distance(r, c) ? c - l : r - c;
  vec3 dy = distance(d, c) < distance(u, c) ? c - d : u - c;
  vec3 n = normalize(cross(dx, dy));
  return dot(n, eye.xyz - c) < 0.0 ? -n : n;
}
float hash(vec2 p) { return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715)))); }
void main() {
  size = textureSize(depth, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  float z = texelFetch(depth, p, 0).r;
  if (z <= 0.0) {  // nothing drawn: the far plane of reversed depth
    out_colour = vec4(1.0);
    return;
  }
  vec3 c = world_at(p, z);
  vec3 n = normal_at(p, c);
  if (any(isnan(n))) n = normalize(eye.xyz - c);
  // A tangent frame turned by a per-pixel angle; the blur evens it out.
  vec3 t = normalize(abs(n.z) < 0.9 ? cross(n, vec3(0, 0, 1)) : cross(n, vec3(1, 0, 0)));
  vec3 b = cross(n, t);
  float turn = hash(vec2(p)) * 6.2831853;
  float radius = params.x, thickness = params.y;
  int samples = int(params.z);
  float occlusion = 0.0;
  for (int i = 0; i < samples; ++i) {
    // Points spread over the hemisphere, denser near its centre.
    float f = (float(i) + 0.5) / float(samples);
    float angle = float(i) * 2.3999632 + turn;
    float r = sqrt(f);
    vec3 h = vec3(cos(angle) * r, sin(angle) * r, sqrt(max(1.0 - f, 0.0)));
    float scale = mix(0.1, 1.0, f * f);
    vec3 s = c + (t * h.x + b * h.y + n * h.z) * radius * scale;
    vec4 clip = clip_from_world * vec4(s, 1.0);
    if (clip.w <= 0.0) continue;
    vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
    if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) continue;
    vec3 q = point_at(ivec2(uv * vec2(size)), s);
    // The sample is hidden when the surface seen there lies in front of it,
    // by less than the thickness assumed behind surfaces, fading out beyond.
    float behind = distance(eye.xyz, s) - distance(eye.xyz, q);
    if (behind > 0.01 * radius) occlusion += 1.0 - smoothstep(thickness, thickness + radius, behind);
  }
  float open = 1.0 - occlusion / float(samples);
  out_colour = vec4(open, open, open, 1.0);
}
)";

// A 4 x 4 box blur that leaves out neighbours at another depth, so the
// per-pixel turns average out without smearing across outlines.
inline constexpr const char* kBlur = R"(#version 450 core
layout(binding = 0) uniform sampler2D occlusion;
layout(binding = 1) uniform sampler2D depth;
in vec2 v_ndc;
out vec4 out_colour;
void main() {
  ivec2 size = textureSize(occlusion, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  float z = texelFetch(depth, p, 0).r;
  float sum = 0.0, weight = 0.0;
  for (int y = -2; y <= 1; ++y)
    for (int x = -2; x <= 1; ++x) {
      ivec2 q = clamp(p + ivec2(x, y), ivec2(0), size - 1);
      float w = abs(texelFetch(depth, q, 0).r - z) <= 0.02 * max(z, 1e-6) ? 1.0 : 0.0;
      sum += texelFetch(occlusion, q, 0).r * w;
      weight += w;
    }
  float open = weight > 0.0 ? sum / weight : 1.0;
  out_colour = vec4(open, open, open, 1.0);
}
)";

}  // namespace ssao_detail

void Ssao::install(RenderWorld& world) {
  // The fragment text uses `section_plane` and `depth_cut_out` without declaring them, so the
  // shared strings must come before it.
  world.add_program("ssao_depth", std::string(shaders::kCommon) + shaders::kModelVertex,
                    std::string(shaders::kCommon) + shaders::kDepthAlpha + ssao_detail::kDepthFragment);
  world.add_program("ssao_occlusion", kFullscreenVertex, ssao_detail::kOcclusion);
  // The blur compares depths relatively: around a depth of 0.100 it takes neighbours from 0.098 to
  // 0.102. The centre pixel passes its own test, so the weight is at least 1.
  world.add_program("ssao_blur", kFullscreenVertex, ssao_detail::kBlur);
  // The step keeps `this` and a reference to `world`, so both must outlive the registered stage.
  world.stages().add(Stage::Prepass, "effects::ssao", [this, &world](FrameContext& ctx) { run(world, ctx); });
}

// Also runs on each frame with the effect off and again in the destructor, which is why the
// handles are emptied: a later call must not destroy the same targets twice. Clearing the size
// forces the next `ensure` to create new ones.
void Ssao::release() {
  device_.destroy(depth_);
  device_.destroy(raw_);
  device_.destroy(blurred_);
  depth_ = raw_ = blurred_ = {};
  size_ = {};
}

bool Ssao::ensure(std::uint32_t width, std::uint32_t height) {
  // An unchanged size keeps the targets from frame to frame; a change in either dimension replaces
  // all three, since the shaders address them by the same pixel coordinates.
  if (depth_ && size_ == std::array{width, height}) return true;
  release();
  // A colour target only so that its depth can be read without comparison;
  // the depth pass leaves its colour alone.
  gpu::TargetDesc depth_desc{width, height, 1, true, true, "ambient occlusion depth", gpu::TextureFormat::R8};
  depth_desc.depth_texture = true;
  auto depth = device_.create_target(depth_desc);
  auto raw = device_.create_target({width, height, 1, true, false, "ambient occlusion", gpu::TextureFormat::R8});
  auto blurred = device_.create_target({width, height, 1, true, false, "ambient occlusion blurred", gpu::TextureFormat::R8});
  // Whatever was created is stored before the failure check, so that `release` can free a partial
  // set, for example when the depth target exists but the blurred one does not.
  if (depth) depth_ = *depth;
  if (raw) raw_ = *raw;
  if (blurred) blurred_ = *blurred;
  if (!depth || !raw || !blurred) {
    release();
    return false;
  }
  // Recorded only once all three targets exist.
  size_ = {width, height};
  return true;
}

void Ssao::run(RenderWorld& world, FrameContext& ctx) {
  // Switching the effect off, or an unlit view, gives the targets back on that very frame.
  if (!ctx.main.effects.wanted.ambient_occlusion || ctx.main.target.unlit) {
    release();
    return;
  }
  gpu::ProgramHandle depth_program = world.pipeline("ssao_depth"), occlusion_program = world.pipeline("ssao_occlusion"),
                     blur_program = world.pipeline("ssao_blur");
  // A missing program skips the frame but keeps existing targets, unlike the switch-off above, so
  // they need not be made again once it is there.
  if (!depth_program || !occlusion_program || !blur_program) return;
  // The zero checks come first, so an empty view never asks the device for a target without area.
  if (ctx.width == 0 || ctx.height == 0 || !ensure(ctx.width, ctx.height)) return;
  auto item = fullscreen_.item();
  if (!item) return;
  {
    // The depth clear is left at its default here, while the two later passes turn theirs off. The
    // occlusion shader takes a depth of 0 as nothing drawn. The enclosing braces end the pass
    // object before its depth is sampled.
    auto pass = ctx.frame.pass(depth_, gpu::PassDesc{.clear_colour = false, .uniforms = bytes_of(ctx.pass)});
    draw_depth(pass, ctx.opaque, depth_program);
    // Where the cut removed the model, the cap is the surface in view.
    if (ctx.draw_cap_depth) ctx.draw_cap_depth(pass);
  }
  const gpu::TextureHandle depth = device_.target_depth(depth_);
  const auto& eye = ctx.main.target.eye;
  // Both matrices must come from the view the depth was drawn with: the inverse turns a pixel and
  // its depth into a world point, and the forward one finds the pixel each sample lands on.
  ssao_detail::OcclusionBlock block{ctx.pass.view_projection,
                                    inverse(ctx.pass.view_projection),
                                    {eye[0], eye[1], eye[2], 0},
                                    {kSsaoRadius, kSsaoThickness, static_cast<float>(kSsaoSamples), 0}};
  // Shared by both full-screen draws, which neither test nor write depth; each copy gets its own
  // program below.
  const gpu::PipelineState state{.program = {}, .cull = gpu::Cull::None, .depth = gpu::Depth::Off, .depth_write = false};
  {
    gpu::DrawItem d = *item;
    d.textures[0] = depth;
    d.uniforms = bytes_of(block);
    gpu::PipelineState s = state;
    s.program = occlusion_program;
    auto pass = ctx.frame.pass(raw_, gpu::PassDesc{.clear_colour = false, .clear_depth_buffer = false});
    pass.draw(s, d);
  }
  {
    // A fresh copy of the item, so the occlusion pass's uniforms do not carry over. Texture slots
    // 0 and 1 match the bindings in `kBlur`.
    gpu::DrawItem d = *item;
    d.textures[0] = device_.target_texture(raw_);
    d.textures[1] = depth;
    gpu::PipelineState s = state;
    s.program = blur_program;
    auto pass = ctx.frame.pass(blurred_, gpu::PassDesc{.clear_colour = false, .clear_depth_buffer = false});
    pass.draw(s, d);
  }
  // Set together and only after both draws, so the flag in the pass block is raised only when
  // there is a picture to go with it.
  ctx.occlusion = device_.target_texture(blurred_);
  ctx.pass.light_mode[3] = 1;
}

}  // namespace vornet::render::effects
