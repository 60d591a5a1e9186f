#include "sky/passes.hpp"

#include "environment/lighting_glsl.hpp"
#include "render_world.hpp"

namespace vornet::render::sky {

namespace sky_passes_detail {
struct SkyBlock {
  Mat4 world_from_clip;
  float scale[4];  // x: brightness times exposure
};

// The cube seen along the pixel's eye ray. Reversed depth: z = 1 is the near
// plane and z = 0.5 lies beyond it, so the two points give the ray's way
// for perspective and orthographic projections alike.
inline constexpr const char* kSkyFragment = R"(#version 450 core
layout(std140, binding = 0) uniform SkyBlock {
  mat4 world_from_clip;
  vec4 scale;
};
layout(binding = 0) uniform samplerCube sky;
in vec2 v_ndc;
out vec4 out_colour;
void main() {
  vec4 near = world_from_clip * vec4(v_ndc, 1.0, 1.0);
  vec4 far = world_from_clip * vec4(v_ndc, 0.5, 1.0);
  vec3 d = normalize(far.xyz / far.w - near.xyz / near.w);
  // Model z-up to the cube's y-up.
  out_colour = vec4(texture(sky, vec3(d.x, d.z, -d.y)).rgb * scale.x, 1.0);
}
)";

gpu::Result<gpu::TextureHandle> make_cube(gpu::Device& device, std::uint32_t side, std::uint32_t levels,
                                          gpu::TextureFormat format, std::span<const std::byte> bytes, const char* label) {
  gpu::TextureDesc desc{.width = side, .height = side, .levels = levels, .format = format, .repeat = false, .label = label};
  desc.kind = gpu::TextureKind::Cube;
  return device.create_texture(desc, bytes);
}
}  // namespace sky_passes_detail

Passes::~Passes() {
  device_.destroy(sky_);
  device_.destroy(diffuse_);
  device_.destroy(specular_);
  device_.destroy(authored_);
}

void Passes::install(RenderWorld& world) {
  world.add_program("sky", effects::kFullscreenVertex, sky_passes_detail::kSkyFragment);
  world.stages().add(Stage::Opaque, "sky::background", [this, &world](FrameContext& ctx) { draw(world, ctx); });
}

std::optional<std::string> Passes::prepare(const model::MainState& main) {
  std::optional<std::string> failure;
  const auto& env = main.environment;
  if (!env.cube) {
    device_.destroy(sky_);
    sky_ = {};
    sky_revision_ = 0;
  } else if (env.cube_revision != sky_revision_ || !sky_) {
    device_.destroy(sky_);
    sky_ = {};
    auto made = sky_passes_detail::make_cube(device_, environment::kCubeSide, 1, gpu::TextureFormat::Rgba8Srgb,
                                             std::as_bytes(std::span(*env.cube)), "procedural sky");
    if (made) {
      sky_ = *made;
      sky_revision_ = env.cube_revision;
    } else {
      failure = "Graphics device refused the sky image: " + made.error().detail;
    }
  }
  auto sync_cube = [&](const std::shared_ptr<const lights::CubeBytes>& source, const lights::CubeBytes*& seen,
                       std::shared_ptr<const lights::CubeBytes>& held, gpu::TextureHandle& texture, const char* label) {
    if (source.get() == seen && (texture || !source)) return;
    device_.destroy(texture);
    texture = {};
    seen = source.get();
    held = source;
    if (!source) return;
    auto made = sky_passes_detail::make_cube(device_, source->side, source->levels, gpu::TextureFormat::Rgba16F,
                                             source->bytes, label);
    if (made) texture = *made;
    else if (!failure) failure = "Graphics device refused an environment image: " + made.error().detail;
  };
  sync_cube(main.effects.diffuse, diffuse_source_, diffuse_held_, diffuse_, "environment diffuse");
  sync_cube(main.effects.specular, specular_source_, specular_held_, specular_, "environment specular");
  sync_cube(env.authored, authored_source_, authored_held_, authored_, "authored sky");
  return failure;
}

void Passes::draw(RenderWorld& world, FrameContext& ctx) {
  const auto& env = ctx.main.environment;
  const bool authored = env.show_authored && authored_;
  if (!authored && (!env.show_sky || !sky_)) return;
  gpu::ProgramHandle program = world.pipeline("sky");
  auto item = fullscreen_.item();
  if (!program || !item) return;
  const float scale = (authored ? env.authored_brightness : environment::kSkyBrightness) * env.lighting.exposure;
  sky_passes_detail::SkyBlock block{inverse(ctx.pass.view_projection), {scale, 0, 0, 0}};
  item->textures[0] = authored ? authored_ : sky_;
  item->uniforms = bytes_of(block);
  // At the far plane, only where nothing was drawn.
  ctx.main_pass->draw({.program = program, .cull = gpu::Cull::None, .depth = gpu::Depth::GreaterEqual, .depth_write = false},
                      *item);
}

}  // namespace vornet::render::sky
