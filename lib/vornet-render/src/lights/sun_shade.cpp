#include "lights/sun_shade.hpp"

#include <algorithm>

#include "environment/lighting_glsl.hpp"
#include "render_world.hpp"
#include "shaders.hpp"

namespace vornet::render::lights {

namespace sun_shade_detail {

struct ShadeBlock {
  Mat4 world_from_clip;
};

// The view pass: the model's own vertex stage, cut, culled and masked like
// the model, writing the normal the model shades with (turned to the eye).
inline constexpr const char* kViewFragment = R"(
layout(binding = 0) uniform sampler2D base_texture;
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
flat in int v_mirrored;
out vec4 out_normal;
void main() {
  if (dot(section_plane, vec4(v_world, 1.0)) < 0.0) discard;
  if (mode.z == 0 && (gl_FrontFacing != (cascade.z != 0)) == (v_mirrored != 0)) discard;
  if (mode.y == 1) {
    float a = base_colour.a;
    if (mode.x != 0) a *= texture(base_texture, v_uv).a;
    if (a < surface.w) discard;
  }
  vec3 n = normalize(v_normal);
  if (dot(n, eye.xyz - v_world) < 0.0) n = -n;
  out_normal = vec4(n * 0.5 + 0.5, 1.0);
}
)";

// The sun's visibility at each visible point, packed with the point's depth
// into one float: the depth with its lowest eight mantissa bits replaced by
// the visibility (0..255). The model pass then finds both with one fetch per
// pixel it looks at; the depth loses nothing that telling surfaces apart
// needs. With the air of physical daylight, its light and transmittance at
// the point go to the second image.
inline constexpr const char* kResolveMain = R"(
layout(std140, binding = 0) uniform ShadeBlock { mat4 world_from_clip; };
layout(binding = 2) uniform sampler2D view_depth;
layout(binding = 3) uniform sampler2D view_normal;
layout(location = 0) out vec4 out_shade;
#ifdef LIGHT_AERIAL
layout(location = 1) out vec4 out_air;
#endif
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  float z = texelFetch(view_depth, p, 0).r;
  vec2 ndc = (vec2(p) + 0.5) / vec2(textureSize(view_depth, 0)) * 2.0 - 1.0;
  vec4 w = world_from_clip * vec4(ndc, z, 1.0);
  vec3 world = w.xyz / w.w;
  vec3 n = normalize(texelFetch(view_normal, p, 0).xyz * 2.0 - 1.0);
  float lit = z > 0.0 ? light_shadow(world, n, normalize(sun_direction.xyz)) : 1.0;
  uint bits = (floatBitsToUint(z) & 0xFFFFFF00u) | uint(round(clamp(lit, 0.0, 1.0) * 255.0));
  out_shade = vec4(uintBitsToFloat(bits), 0.0, 0.0, 1.0);
#ifdef LIGHT_AERIAL
  out_air = z > 0.0 ? aerial_at(world) : vec4(0.0, 0.0, 0.0, 1.0);
#endif
}
)";

std::string resolve_fragment(std::int32_t cascades, bool air) {
  return std::string("#version 450 core\n") + shaders::kPassBlock +
         "#define LIGHT_VARIANT 1\n#define LIGHT_SUN_SHADOWS 1\n#define LIGHT_CASCADES " + std::to_string(cascades) + "\n" +
         (air ? "#define LIGHT_AERIAL 1\n" : "") + shaders::kLighting + shaders::kAerial + kResolveMain;
}

std::string resolve_program(std::int32_t cascades, bool air) {
  return "sun_shade_resolve" + std::to_string(cascades) + (air ? "+air" : "");
}

}  // namespace sun_shade_detail

void SunShade::install(RenderWorld& world) {
  world.add_program("sun_shade_view", std::string(shaders::kCommon) + shaders::kModelVertex,
                    std::string(shaders::kCommon) + sun_shade_detail::kViewFragment);
  for (std::int32_t c = 1; c <= static_cast<std::int32_t>(kMaxCascades); ++c)
    for (bool air : {false, true})
      world.add_program(sun_shade_detail::resolve_program(c, air), effects::kFullscreenVertex,
                        sun_shade_detail::resolve_fragment(c, air));
  world.stages().add(Stage::Prepass, "lights::sun_shade", [this, &world](FrameContext& ctx) { run(world, ctx); });
}

void SunShade::release() {
  device_.destroy(view_);
  device_.destroy(shade_);
  view_ = shade_ = {};
  size_ = {};
}

bool SunShade::ensure(std::uint32_t width, std::uint32_t height, bool air) {
  if (shade_ && size_ == std::array{width, height} && air_ == air) return true;
  release();
  gpu::TargetDesc view_desc{width, height, 1, true, true, "sun shade view", gpu::TextureFormat::Rgba8};
  view_desc.depth_texture = true;
  auto view = device_.create_target(view_desc);
  gpu::TargetDesc shade_desc{width, height, 1, true, false, "sun shade", gpu::TextureFormat::R32F};
  if (air) shade_desc.extra_colors = {gpu::TextureFormat::Rgba16F};
  auto shade = device_.create_target(shade_desc);
  if (view) view_ = *view;
  if (shade) shade_ = *shade;
  if (!view || !shade) {
    release();
    return false;
  }
  size_ = {width, height};
  air_ = air;
  return true;
}

void SunShade::run(RenderWorld& world, FrameContext& ctx) {
  const auto& quality = ctx.main.target.quality;
  const bool multisampled = quality && std::min(quality->samples, device_.caps().max_samples) > 1;
  const bool shadows = ctx.pass.sun_colour[3] >= 0.5f && ctx.pass.cascade[0] > 0;
  if (!multisampled || !shadows || ctx.main.target.unlit || world.every_feature_program || !world.sun_shade) {
    release();
    return;
  }
  const std::int32_t cascades = std::clamp<std::int32_t>(ctx.pass.cascade[0], 1, static_cast<std::int32_t>(kMaxCascades));
  const bool air = ctx.pass.aerial[0] > 0 && ctx.aerial;
  gpu::ProgramHandle view_program = world.pipeline_now("sun_shade_view");
  gpu::ProgramHandle resolve_program = world.pipeline_now(sun_shade_detail::resolve_program(cascades, air));
  if (!view_program || !resolve_program) return;
  if (ctx.width == 0 || ctx.height == 0 || !ensure(ctx.width, ctx.height, air)) return;
  auto item = fullscreen_.item();
  if (!item) return;
  {
    auto pass = ctx.frame.pass(view_, gpu::PassDesc{.clear_color = {0.5f, 0.5f, 1, 1}, .uniforms = bytes_of(ctx.pass)});
    for (const DrawEntry& e : ctx.opaque) {
      if (e.primitive != gpu::Primitive::Triangles || e.zone_fill) continue;
      DrawBlock block = draw_block(e);
      gpu::DrawItem d = e.item;
      d.uniforms = bytes_of(block);
      pass.draw({.program = view_program, .cull = gpu::Cull::None, .depth_bias_constant = e.material->depth_bias}, d);
    }
  }
  sun_shade_detail::ShadeBlock block{inverse(ctx.pass.view_projection)};
  {
    gpu::DrawItem d = *item;
    d.textures[kShadowUnit] = ctx.shadow_maps;
    d.textures[2] = device_.target_depth(view_);
    d.textures[3] = device_.target_texture(view_);
    if (air) d.textures[kAerialUnit] = ctx.aerial;
    d.uniforms = bytes_of(block);
    auto pass = ctx.frame.pass(shade_, gpu::PassDesc{.clear_colour = false, .clear_depth_buffer = false,
                                                     .uniforms = bytes_of(ctx.pass)});
    pass.draw({.program = resolve_program, .cull = gpu::Cull::None, .depth = gpu::Depth::Off, .depth_write = false}, d);
  }
  ctx.sun_shade = device_.target_texture(shade_);
  ctx.sun_shade_air = air ? device_.target_color(shade_, 1) : gpu::TextureHandle{};
}

}  // namespace vornet::render::lights
