/*
 * Renders the opaque triangles into a separate target when the main target is multisampled, and
 * hands its textures on through the frame context. install registers the depth program and a
 * prepass stage that calls run. run gets the target from ensure, lays down depth, then shades the
 * same entries against that depth. When the mode rules the pass out, run frees the target and
 * leaves the context as it was.
 */
#include "lights/sun_shade.hpp"

#include <algorithm>

#include "render_world.hpp"
#include "section/glsl.hpp"
#include "shaders.hpp"

namespace vornet::render::lights {

namespace sun_shade_detail {

// The depth pass: the model's own vertex stage, cut, culled and masked
// like the model, so the depth it finds is the depth the model pass draws.
inline constexpr const char* kDepthFragment = R"(
layout(binding = 0) uniform sampler2D base_texture;
in vec3 v_world;
in vec2 v_uv;
flat in int v_mirrored;
void main() {
  vec2 uv_dx = dFdx(v_uv), uv_dy = dFdy(v_uv);
  if (dot(section_plane, vec4(v_world, 1.0)) < 0.0) discard;
  if (mode.z == 0 && (gl_FrontFacing != (cascade.z != 0)) == (v_mirrored != 0)) discard;
  if (depth_cut_out(base_texture, v_uv, uv_dx, uv_dy)) discard;
}
)";

}  // namespace sun_shade_detail

void SunShade::install(RenderWorld& world) {
  world.add_program("sun_shade_depth", std::string(shaders::kCommon) + shaders::kModelVertex,
                    std::string(shaders::kCommon) + shaders::kDepthAlpha + sun_shade_detail::kDepthFragment);
  // The callback keeps this object's pointer and a reference to world, so both must outlive the
  // registered stage.
  world.stages().add(Stage::Prepass, "lights::sun_shade", [this, &world](FrameContext& ctx) { run(world, ctx); });
}

void SunShade::release() {
  device_.destroy(shade_);
  shade_ = {};
  size_ = {};
}

bool SunShade::ensure(std::uint32_t width, std::uint32_t height) {
  if (shade_ && size_ == std::array{width, height}) return true;
  // The old target goes first and release also clears size_, so a failed create leaves an empty
  // handle and the next call tries again.
  release();
  // The light in scene-referred half floats (or the plain frame's finished
  // colour), the depth beside it.
  gpu::TargetDesc desc{width, height, 1, true, true, "sun shade", gpu::TextureFormat::Rgba16F, {gpu::TextureFormat::R32F}};
  auto shade = device_.create_target(desc);
  if (!shade) return false;
  shade_ = *shade;
  size_ = {width, height};
  return true;
}

void SunShade::run(RenderWorld& world, FrameContext& ctx) {
  const auto& quality = ctx.main.target.quality;
  // The device limit counts as well: a request for 4 samples on a device that allows 1 gives 1 and
  // turns the pass off.
  const bool multisampled = quality && std::min(quality->samples, device_.caps().max_samples) > 1;
  if (!multisampled || ctx.main.target.unlit || world.every_feature_program || !world.sun_shade) {
    release();
    return;
  }
  gpu::ProgramHandle depth_program = world.pipeline_now("sun_shade_depth");
  if (!depth_program) return;
  if (ctx.width == 0 || ctx.height == 0 || !ensure(ctx.width, ctx.height)) return;
  auto pass = ctx.frame.pass(shade_, gpu::PassDesc{.clear_color = {0, 0, 0, 1}, .uniforms = bytes_of(ctx.pass)});
  // One filter serves both draws, so the depth and the shading are made from the same entries.
  auto lit = [](const DrawEntry& e) { return e.primitive == gpu::Primitive::Triangles && !e.zone_fill; };
  draw_depth(pass, ctx.opaque, depth_program, lit);
  for (const DrawEntry& e : ctx.opaque) {
    if (!lit(e)) continue;
    gpu::ProgramHandle program = world.model_program(ctx.pass, e, RenderWorld::ModelUse::SunShadePass);
    if (!program) continue;
    DrawBlock block = draw_block(e);
    gpu::DrawItem d = e.item;
    d.uniforms = bytes_of(block);
    if (ctx.occlusion) d.textures[kOcclusionUnit] = ctx.occlusion;
    if (ctx.aerial) d.textures[kAerialUnit] = ctx.aerial;
    pass.draw({.program = program, .cull = gpu::Cull::None, .depth = gpu::Depth::GreaterEqual, .depth_write = false,
               .depth_bias_constant = e.material->depth_bias},
              d);
  }
  pass.end();
  // Attachment 1 is the R32F depth texture listed in ensure's target description. The context gets
  // both textures only after the pass has ended.
  ctx.sun_shade = device_.target_color(shade_, 1);
  ctx.sun_shade_lit = device_.target_texture(shade_);
}

}  // namespace vornet::render::lights
