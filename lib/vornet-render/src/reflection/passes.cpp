#include "reflection/passes.hpp"

#include <algorithm>

#include "render_world.hpp"
#include "shaders.hpp"
#include "environment/lighting_glsl.hpp"

namespace vornet::render::reflection {

namespace {

// Glass in the chosen plane: procedural light strips and the mirror image
// composited over the glass colour, tinted by daylight, premultiplied.
// Window positions have a lower-left origin, so clip y maps to v unflipped.
inline constexpr const char* kGlassFragment = R"(
layout(binding = 0) uniform sampler2D base_texture;
layout(binding = 5) uniform sampler2D mirror_texture;
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
out vec4 out_colour;
void main() {
  vec4 colour = base_colour;
  vec3 v = normalize(eye.xyz - v_world);
  vec3 n = normalize(v_normal);
  vec3 source = colour.rgb;
  if (eye.w < 0.5 && mode.w == 0) {
    SurfaceLight s;
    s.albedo = colour.rgb;
    s.roughness = surface.x;
    s.metallic = surface.y;
    s.reflectance = surface.z;
    s.normal = dot(n, v) < 0.0 ? -n : n;
    s.position = v_world;
    s.emissive = emissive.rgb;
    s.specular_occlusion = 1.0;
    s.diffuse_occlusion = 1.0;
    source = finish_colour(surface_lighting(s), 1.0).rgb;
  }
  float facing = clamp(abs(dot(n, v)), 0.0, 1.0);
  vec3 ray = reflect(-v, n);
  float e = ray.y + 0.17 * ray.x - 0.11 * ray.z;
  float softbox = smoothstep(-0.032, -0.024, e) * (1.0 - smoothstep(0.024, 0.032, e));
  float upper = smoothstep(0.281, 0.289, e) * (1.0 - smoothstep(0.351, 0.359, e));
  float lights = max(softbox, 0.72 * upper);
  float weight = 0.75 * lights * (0.19 + 0.19 * (1.0 - facing));
  vec3 reflected = vec3(1.0);
  if (abs(dot(mirror_plane.xyz, n)) > 0.995 && abs(dot(mirror_plane, vec4(v_world, 1.0))) < 0.004) {
    vec4 clip = view_projection * vec4(v_world, 1.0);
    vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
    vec3 radiance = max(textureLod(mirror_texture, uv, 0.0).rgb, vec3(0.0));
    weight += 0.045 + 0.065 * (1.0 - facing);
    float luminance = dot(radiance, vec3(0.2126, 0.7152, 0.0722));
    weight *= mix(0.03, 1.32, smoothstep(0.045, 0.55, luminance));
    vec3 muted = mix(vec3(luminance), radiance, 0.40);
    reflected = 1.27 * muted / (muted + 0.24);
  }
  vec3 reflection = vec3(0.91, 0.97, 1.06) * daylight.rgb * (1.32 * weight) * reflected;
  float reflection_alpha = weight * max(daylight.r, max(daylight.g, daylight.b));
  float source_alpha = colour.a * (1.0 - reflection_alpha);
  // The air in front of the pane dims what it sends and adds its own light
  // over the part of the pixel the pane covers.
  float alpha = reflection_alpha + source_alpha;
  vec4 air = aerial_at(v_world);
  out_colour = vec4((reflection + source * source_alpha) * air.a + air.rgb * alpha, alpha);
}
)";

}  // namespace

void Passes::install(RenderWorld& world) {
  world.add_program("reflection_glass", std::string(shaders::kCommon) + shaders::kModelVertex,
                    std::string(shaders::kCommon) + shaders::kLighting + shaders::kAerial + kGlassFragment);
  world.stages().add(Stage::Mirror, "reflection::mirror", [this, &world](FrameContext& ctx) { mirror(world, ctx); });
}

void Passes::mirror(RenderWorld& world, FrameContext& ctx) {
  const auto& r = ctx.main.reflection;
  if (!r.target || !r.selected) {
    device_.destroy(target_);
    target_ = {};
    drawn_ = false;
  } else if (r.target->serial != serial_ || !target_) {
    device_.destroy(target_);
    target_ = {};
    drawn_ = false;
    auto made = device_.create_target({r.target->size[0], r.target->size[1], 1, true, true, "planar glass reflection",
                                       gpu::TextureFormat::Rgba16F});
    if (made) {
      target_ = *made;
      serial_ = r.target->serial;
      size_ = r.target->size;
    }
  }
  // The program with every lighting feature is built only for a frame that
  // draws the reflection: a model without mirrors never pays for it.
  const bool draw_mirror = target_ && (r.render || !drawn_);
  if (gpu::ProgramHandle model = draw_mirror ? world.pipeline("model") : gpu::ProgramHandle{}) {
    PassBlock pass = ctx.pass;
    // The mirror sun is the model's sun without shadows; the mirrored view
    // turns every window winding around, so fronts are found the other way.
    pass.view_projection = multiply(r.mirror_projection, r.mirror_view);
    for (int i = 0; i < 3; ++i) pass.eye[i] = r.mirror_eye[static_cast<std::size_t>(i)];
    pass.sun_colour[3] = 0;
    pass.cascade[2] = 1;
    // The reflected view has neither the air nor the ambient occlusion of
    // the model's view: both belong to that view's camera and screen, and
    // the reflection takes over only its light and sky.
    pass.aerial[0] = 0;
    pass.light_mode[3] = 0;
    // The mirror's pass stands in for the model pass while it is drawn, so
    // the backdrop step draws behind the reflection exactly what it draws
    // behind the model (sky cube, physical daylight, authored or preview sky).
    const PassBlock model_pass = ctx.pass;
    ctx.pass = pass;
    ctx.main_pass.emplace(ctx.frame.pass(target_, gpu::PassDesc{.clear_color = {0, 0, 0, 1}, .uniforms = bytes_of(pass)}));
    for (const DrawEntry& e : ctx.opaque) {
      if (!e.reflected) continue;
      DrawBlock block = draw_block(e);
      gpu::DrawItem item = e.item;
      item.uniforms = bytes_of(block);
      ctx.main_pass->draw({.program = model, .primitive = e.primitive, .cull = gpu::Cull::None}, item);
    }
    // Eye rays come from the plain mirrored projection: the oblique one's
    // tilted near plane would bend them.
    ctx.pass.view_projection = multiply(ctx.main.target.projection, r.mirror_view);
    world.stages().run_step(Stage::Opaque, kBackdropStep, ctx);
    ctx.main_pass.reset();
    ctx.pass = model_pass;
    drawn_ = true;
    ++ctx.main.reflection.renders;
  }
  // The glass program is built only for a frame that draws enhanced glass.
  if (std::none_of(ctx.blended.begin(), ctx.blended.end(), [](const DrawEntry& e) { return e.enhanced_glass; })) return;
  gpu::ProgramHandle glass = world.pipeline("reflection_glass");
  if (!glass) return;
  // Enhanced glass: light strips everywhere, the mirror where the pane lies in its plane.
  gpu::TextureHandle image = target_ && drawn_ ? device_.target_texture(target_) : gpu::TextureHandle{};
  ctx.draw_glass = [&ctx, image, glass](const DrawEntry& e) {
    if (!e.enhanced_glass) return false;
    DrawBlock block = draw_block(e);
    gpu::DrawItem item = e.item;
    if (image) {
      item.textures[5] = image;
    } else {
      std::fill(std::begin(block.mirror_plane), std::end(block.mirror_plane), 0.0f);
      item.textures[5] = item.textures[0];  // never sampled without a mirror plane
    }
    item.uniforms = bytes_of(block);
    if (ctx.aerial) item.textures[kAerialUnit] = ctx.aerial;
    ctx.main_pass->draw({.program = glass, .primitive = e.primitive, .cull = gpu::Cull::None, .blend = gpu::Blend::Premultiplied,
                         .depth_write = false},
                        item);
    return true;
  };
}

}  // namespace vornet::render::reflection
