/*
 * Draws the shown overlay sheet into the main pass. Installing registers one shader program and
 * one transparent-stage step, which on each frame reads the drawing state, fills the uniform block
 * and issues a single draw. The sheet's depth comes from its plane equation in the fragment
 * shader, not from the interpolated triangles.
 */
#include "drawing/passes.hpp"

#include "render_world.hpp"
#include "section/glsl.hpp"
#include "shaders.hpp"

namespace vornet::render::drawing {

namespace {

// Has no version line of its own: kSheetCommon must be put in front and also supplies
// view_projection.
inline constexpr const char* kSheetVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 2) in vec2 uv_in;
out vec2 v_uv;
void main() {
  v_uv = uv_in;
  gl_Position = view_projection * vec4(position, 1.0);
}
)";

// The drawing's own uniform block 0 replaces the model's draw block.
inline constexpr const char* kSheetCommon = R"(#version 450 core
layout(std140, binding = 1) uniform PassBlock {
  mat4 view_projection;
};
layout(std140, binding = 0) uniform SheetBlock {
  vec4 dimensions;  // content width, height; texture width, height
  vec4 plane;
  mat4 world_from_clip;
  vec4 viewport;
  vec4 opacity;     // x
};
)";

// For content 1000 wide in a 1024 texture, uv 1 gives pixel 999.5, sampled at about 0.976. The
// plane_depth function comes from kPlaneDepth, so that text must precede this one.
inline constexpr const char* kSheetFragment = R"(
layout(binding = 0) uniform sampler2D image;
in vec2 v_uv;
out vec4 out_colour;
void main() {
  vec2 size = dimensions.xy;
  // No sample closer than half a pixel to the content's edge: the padding never shows.
  vec2 pixel = clamp(v_uv * size, vec2(0.5), size - vec2(0.5));
  out_colour = vec4(texture(image, pixel / dimensions.zw).rgb, opacity.x);
  gl_FragDepth = plane_depth(gl_FragCoord, plane, world_from_clip, viewport, 0u);
}
)";

// Mirrors SheetBlock in order and size. Whole groups of four floats keep std140 from adding
// padding, which is why opacity takes four though only x is read.
struct SheetUniforms {
  float dimensions[4];
  float plane[4];
  Mat4 world_from_clip;
  float viewport[4];
  float opacity[4];
};

}  // namespace

void install(RenderWorld& world) {
  world.add_program("drawing_sheet", std::string(kSheetCommon) + kSheetVertex,
                    std::string(kSheetCommon) + shaders::kPlaneDepth + kSheetFragment);
  // The step keeps a reference to world, so world must outlive it.
  world.stages().add_first(Stage::Transparent, "drawing::sheet", [&world](FrameContext& ctx) {
    const auto& state = ctx.main.drawing;
    if (!state.shown || state.shown->hidden) return;
    gpu::ProgramHandle program = world.pipeline("drawing_sheet");
    auto item = world.mesh_item(state.shown->mesh);
    gpu::TextureHandle texture = world.image_texture(state.shown->image);
    // Until the program, mesh and texture are all available, the frame goes without the sheet.
    if (!program || !item || !texture) return;
    const auto& s = state.shown->sampling;
    SheetUniforms u{{s.dimensions[0], s.dimensions[1], s.dimensions[2], s.dimensions[3]},
                    {s.plane[0], s.plane[1], s.plane[2], s.plane[3]},
                    inverse(ctx.view_projection),
                    {0, 0, static_cast<float>(ctx.width), static_cast<float>(ctx.height)},
                    {state.opacity, 0, 0, 0}};
    item->textures[0] = texture;
    item->uniforms = bytes_of(u);
    // Nearer wins and equal depth loses, so a cap in the same plane stays in
    // front. A see-through sheet writes no depth: what lies behind it, glass
    // drawn after it included, still shows through.
    ctx.main_pass->draw({.program = program, .cull = gpu::Cull::None, .blend = gpu::Blend::Alpha, .depth = gpu::Depth::Greater,
                         .depth_write = state.opacity >= 1.0f},
                        *item);
  });
}

}  // namespace vornet::render::drawing
