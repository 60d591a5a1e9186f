/*
 * Uploads the sky's images to the graphics device and draws the background behind the model.
 * install registers the shader programs and the stage callbacks; prepare brings the textures into
 * line with the main state; the callbacks then draw from whatever textures exist. With the
 * atmosphere on, draw_physical combines the sky table with the optional clouds, stars and glare;
 * otherwise draw shows a single cube. A refused texture leaves its handle empty, which the drawing
 * code treats as absent and the next prepare tries to create again.
 */
#include "sky/passes.hpp"

#include "environment/lighting_glsl.hpp"
#include "sky/physical_glsl.hpp"
#include "render_world.hpp"

namespace vornet::render::sky {

namespace sky_passes_detail {
// install registers programs under these names and draw_physical looks them up, so both go through
// this function. Stars without glare gives "sky_physical+stars".
std::string physical_program(bool stars, bool glare) {
  return std::string("sky_physical") + (stars ? "+stars" : "") + (glare ? "+glare" : "");
}

// Copied as raw bytes into the std140 block in kSkyFragment, so the order and sizes here must
// match it: the matrix first, then one vec4.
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

// draw_physical fills this by position, so reordering the fields means reordering its initialiser
// too.
struct PhysicalSkyBlock {
  Mat4 world_from_clip;
  float sun[4];
  float cloud[4];
  float glare[4];
  float table[4];
};

// The bytes must hold six faces for each of the given levels; the texture kind is what turns the
// square description into a cube.
gpu::Result<gpu::TextureHandle> make_cube(gpu::Device& device, std::uint32_t side, std::uint32_t levels,
                                          gpu::TextureFormat format, std::span<const std::byte> bytes, const char* label) {
  gpu::TextureDesc desc{.width = side, .height = side, .levels = levels, .format = format, .repeat = false, .label = label};
  desc.kind = gpu::TextureKind::Cube;
  return device.create_texture(desc, bytes);
}
}  // namespace sky_passes_detail

// Frees the textures through device_, which therefore has to outlive this object.
Passes::~Passes() {
  device_.destroy(sky_);
  device_.destroy(diffuse_);
  device_.destroy(specular_);
  device_.destroy(authored_);
  device_.destroy(sky_view_);
  device_.destroy(aerial_);
  device_.destroy(clouds_);
  device_.destroy(stars_);
  device_.destroy(preview_);
}

// The callbacks capture this object and, for the background, the world by reference, so both must
// live as long as the stages can run.
void Passes::install(RenderWorld& world) {
  world.add_program("sky", effects::kFullscreenVertex, sky_passes_detail::kSkyFragment);
  // All four combinations are registered up front, because the choice between them can change from
  // one frame to the next.
  for (bool stars : {false, true})
    for (bool glare : {false, true})
      world.add_program(sky_passes_detail::physical_program(stars, glare), effects::kFullscreenVertex, physical_sky_fragment(stars, glare));
  world.stages().add(Stage::Opaque, "sky::background", [this, &world](FrameContext& ctx) {
    if (ctx.main.atmosphere.on) draw_physical(world, ctx);
    else draw(world, ctx);
  });
  // The model pass looks through the air of physical daylight. Set after the
  // mirror's pass, whose short reflected paths go without it.
  world.stages().add(Stage::Prepass, "sky::aerial", [this](FrameContext& ctx) {
    const auto& air = ctx.main.atmosphere;
    // aerial_ is empty until prepare has uploaded the volume, and again after a refused upload;
    // ctx.aerial is then left as it was.
    if (!ctx.main.effects.wanted.physical || !air.on || !air.aerial || !aerial_) return;
    ctx.aerial = aerial_;
    // The same product that draw_physical passes with the sun, so the air in front of the model
    // and the sky behind it share one brightness.
    ctx.pass.aerial[0] = air.sun_illuminance * ctx.main.environment.lighting.exposure;
  });
}

// Works through every image even after a refusal, and returns the first failure's text, or nothing
// when all went well.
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
      // Recorded only on success. After a refusal sky_ stays empty, which alone is enough to make
      // the next call try again.
      sky_revision_ = env.cube_revision;
    } else {
      failure = "Graphics device refused the sky image: " + made.error().detail;
    }
  }
  auto sync_cube = [&](const std::shared_ptr<const lights::CubeBytes>& source, const lights::CubeBytes*& seen,
                       std::shared_ptr<const lights::CubeBytes>& held, gpu::TextureHandle& texture, const char* label) {
    // Skips the upload when the source is the same object and its texture exists, or when there is
    // nothing to show. A changed pointer, not changed contents, is what triggers a new upload.
    if (source.get() == seen && (texture || !source)) return;
    device_.destroy(texture);
    texture = {};
    seen = source.get();
    // Keeping a share of the source stops its address from being reused by a later cube, which the
    // pointer comparison would take for the same one.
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
  if (auto f = prepare_physical(main); f && !failure) failure = f;
  // Follows the same pointer rule as sync_cube, written out because the preview holds 8-bit sRGB
  // pixels and a single level.
  if (env.preview.get() != preview_source_ || (env.preview && !preview_)) {
    device_.destroy(preview_);
    preview_ = {};
    preview_source_ = env.preview.get();
    preview_held_ = env.preview;
    if (env.preview) {
      auto made = sky_passes_detail::make_cube(device_, env.preview->side, 1, gpu::TextureFormat::Rgba8Srgb,
                                               std::as_bytes(std::span(env.preview->rgba)), "sky preview");
      if (made) preview_ = *made;
      else if (!failure) failure = "Graphics device refused the sky preview: " + made.error().detail;
    }
  }
  return failure;
}

// Handles the textures of physical daylight: the sky table by revision, the aerial volume by
// shared pointer and the detail images by address. Like prepare, it carries on after a refusal and
// keeps the first text.
std::optional<std::string> Passes::prepare_physical(const model::MainState& main) {
  std::optional<std::string> failure;
  const auto& air = main.atmosphere;
  if (!air.on || !air.sky_view) {
    device_.destroy(sky_view_);
    sky_view_ = {};
    sky_view_revision_ = 0;
  } else if (air.sky_revision != sky_view_revision_ || !sky_view_) {
    device_.destroy(sky_view_);
    sky_view_ = {};
    const auto& table = *air.sky_view;
    std::vector<float> texels;
    texels.reserve(table.texels.size() * 4);
    // The table has three values per texel and the texture four, so an alpha of 1 is added; a
    // table of 100 texels becomes 400 floats.
    for (const auto& t : table.texels) texels.insert(texels.end(), {t[0], t[1], t[2], 1.0f});
    gpu::TextureDesc desc{.width = table.width, .height = table.height, .levels = 1, .format = gpu::TextureFormat::Rgba32F,
                          .repeat = false, .label = "sky view"};
    if (auto made = device_.create_texture(desc, std::as_bytes(std::span(texels)))) {
      sky_view_ = *made;
      sky_view_revision_ = air.sky_revision;
    } else {
      failure = "Graphics device refused the sky image: " + made.error().detail;
    }
  }
  const auto aerial = air.on ? air.aerial : nullptr;
  // aerial_held_ is set only after a successful upload, so a refused volume still differs from it
  // on the next call. With the atmosphere off, aerial is null and this drops the old texture.
  if (aerial != aerial_held_ || (aerial && !aerial_)) {
    device_.destroy(aerial_);
    aerial_ = {};
    aerial_held_.reset();
    if (aerial) {
      gpu::TextureDesc desc{.width = aerial->side, .height = aerial->side, .levels = 1, .format = gpu::TextureFormat::Rgba32F,
                            .repeat = false, .label = "aerial perspective"};
      desc.kind = gpu::TextureKind::D3;
      desc.depth = aerial->side;
      if (auto made = device_.create_texture(desc, std::as_bytes(std::span(aerial->texels)))) {
        aerial_ = *made;
        aerial_held_ = aerial;
      } else if (!failure) {
        failure = "Graphics device refused the aerial perspective: " + made.error().detail;
      }
    }
  }
  const auto* images = main.sky_detail.images.get();
  // Clouds and stars are replaced as a pair: if either one is missing, both are destroyed and
  // created again.
  if (images != detail_source_ || (images && (!clouds_ || !stars_))) {
    device_.destroy(clouds_);
    device_.destroy(stars_);
    clouds_ = {};
    stars_ = {};
    detail_source_ = images;
    if (images) {
      // The clouds repeat because cloud_uv runs well outside 0 to 1 near the horizon, where its
      // factor reaches 12.4. The stars are a cube addressed by direction and need no tiling.
      gpu::TextureDesc cloud_desc{.width = images->clouds.side, .height = images->clouds.side,
                                  .levels = images->clouds.levels, .format = gpu::TextureFormat::R8, .repeat = true,
                                  .label = "sky clouds"};
      gpu::TextureDesc star_desc{.width = images->stars.side, .height = images->stars.side, .levels = images->stars.levels,
                                 .format = gpu::TextureFormat::R8, .repeat = false, .label = "sky stars"};
      star_desc.kind = gpu::TextureKind::Cube;
      auto c = device_.create_texture(cloud_desc, std::as_bytes(std::span(images->clouds.bytes)));
      auto st = device_.create_texture(star_desc, std::as_bytes(std::span(images->stars.bytes)));
      if (c) clouds_ = *c;
      if (st) stars_ = *st;
      if ((!c || !st) && !failure)
        failure = "Graphics device refused the sky detail: " + (!c ? c.error().detail : st.error().detail);
    }
  }
  return failure;
}

void Passes::draw_physical(RenderWorld& world, FrameContext& ctx) {
  const auto& air = ctx.main.atmosphere;
  // The table is needed besides its texture, because its width and height go into the uniform
  // block.
  if (!sky_view_ || !air.sky_view) return;
  const auto& detail = ctx.main.sky_detail;
  // The detail counts as present only with its light and both textures; otherwise the plain sky is
  // drawn and the default Light merely fills the block.
  const bool drawn = detail.light && clouds_ && stars_;
  const Light light = detail.light.value_or(Light{});
  // The glare test is the model view's; a mirrored view keeps the glare.
  const bool mirrored = ctx.pass.cascade[2] != 0;
  // Stars that have faded to 0, from a sun altitude of -6 degrees upwards, select a program built
  // without them.
  const bool stars = drawn && light.stars > 0, glare = drawn && (mirrored || detail.glare_reaches);
  gpu::ProgramHandle program = world.pipeline_now(sky_passes_detail::physical_program(stars, glare));
  auto item = fullscreen_.item();
  if (!program || !item) return;
  const auto& env = ctx.main.environment;
  const auto& sun = air.sun;
  sky_passes_detail::PhysicalSkyBlock block{
      inverse(ctx.pass.view_projection),
      {sun[0], sun[1], sun[2], air.sun_illuminance * env.lighting.exposure},
      {light.cloud_colour[0], light.cloud_colour[1], light.cloud_colour[2], light.stars},
      {light.glare_phase, light.disk_radius, drawn ? 1.0f : 0.0f, 0},
      {static_cast<float>(air.sky_view->width), static_cast<float>(air.sky_view->height), 0, 0}};
  item->textures[0] = sky_view_;
  // The sky table stands in for the clouds, so this slot has a 2D texture even without the detail.
  // The star slot may stay empty, since the program with stars is chosen only when drawn is true.
  item->textures[1] = drawn ? clouds_ : sky_view_;
  item->textures[2] = drawn ? stars_ : gpu::TextureHandle{};
  item->uniforms = bytes_of(block);
  // With reversed depth a larger value is nearer, so GreaterEqual keeps the sky behind drawn
  // geometry; the depth buffer itself is left unchanged.
  ctx.main_pass->draw({.program = program, .cull = gpu::Cull::None, .depth = gpu::Depth::GreaterEqual, .depth_write = false},
                      *item);
}

// Picks one cube in a fixed order: the preview, then the authored panorama, then the procedural
// sky.
void Passes::draw(RenderWorld& world, FrameContext& ctx) {
  const auto& env = ctx.main.environment;
  const bool preview = env.show_preview && preview_;
  // Depends on the preview's texture as well as its flag, so a preview that could not be uploaded
  // gives way to the authored sky or the procedural one.
  const bool authored = !preview && env.show_authored && authored_;
  if (!preview && !authored && (!env.show_sky || !sky_)) return;
  gpu::ProgramHandle program = world.pipeline("sky");
  auto item = fullscreen_.item();
  if (!program || !item) return;
  // Only the authored panorama has its own brightness; the preview shares the procedural sky's
  // constant. An authored brightness of 2 at exposure 0.5 gives a scale of 1.
  const float scale = (authored ? env.authored_brightness : environment::kSkyBrightness) * env.lighting.exposure;
  sky_passes_detail::SkyBlock block{inverse(ctx.pass.view_projection), {scale, 0, 0, 0}};
  item->textures[0] = preview ? preview_ : authored ? authored_ : sky_;
  item->uniforms = bytes_of(block);
  // At the far plane, only where nothing was drawn.
  ctx.main_pass->draw({.program = program, .cull = gpu::Cull::None, .depth = gpu::Depth::GreaterEqual, .depth_write = false},
                      *item);
}

}  // namespace vornet::render::sky
