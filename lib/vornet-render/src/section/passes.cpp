/*
 * Draws a winding count of the cut geometry into a float target, then a cap triangle that reads
 * that count. The main side's SectionState decides whether there is a count, what size it has and
 * when its texture must be remade. The count step notes in counted_ whether this frame's count was
 * drawn; the colour cap and its depth-only draw both check that flag, so the count step has to run
 * before either.
 */
#include "section/passes.hpp"

#include "render_world.hpp"
#include "section/glsl.hpp"
#include "shaders.hpp"

namespace vornet::render::section {

namespace {
struct FillUniforms {
  model::FillBlock fill;
  Mat4 world_from_clip;
  float viewport[4];
  float eye[4];
};
// The block goes to the GPU byte for byte: 64 for the fill, 64 for the matrix and 32 for the two
// vectors, 160 in all, with no room for padding.
static_assert(sizeof(FillUniforms) == 64 + 64 + 32);
}  // namespace

Passes::~Passes() {
  device_.destroy(count_);
  device_.destroy(triangle_);
}

gpu::TextureHandle Passes::count_texture() const { return counted_ ? device_.target_texture(count_) : gpu::TextureHandle{}; }

void Passes::install(RenderWorld& world) {
  world.add_program("section_count", std::string(shaders::kCommon) + shaders::kCountVertex,
                    std::string(shaders::kCommon) + shaders::kCountFragment);
  world.add_program("section_fill", std::string(shaders::kFillCommon) + shaders::kFillVertex,
                    std::string(shaders::kFillCommon) + shaders::kPassBlock + shaders::kAerial + shaders::kPlaneDepth +
                        shaders::kFillFragment);
  // Both steps hold this object and the world by reference, so the two must outlive the stages'
  // use of them.
  world.stages().add(Stage::CutCount, "section::count", [this, &world](FrameContext& ctx) { count(world, ctx); });
  world.stages().add(Stage::Opaque, "section::fill", [this, &world](FrameContext& ctx) { fill(world, ctx); });
}

void Passes::count(RenderWorld& world, FrameContext& ctx) {
  // Cleared first, so that every early return below leaves the cap undrawn this frame.
  counted_ = false;
  const model::SectionState& state = ctx.main.section;
  if (!state.count || !state.plane) {
    device_.destroy(count_);
    count_ = {};
    return;
  }
  gpu::ProgramHandle program = world.pipeline("section_count");
  // A failed creation leaves count_ empty and serial_ untouched, so the next frame tries again
  // even though the serial has not moved.
  if (state.count->serial != serial_ || !count_) {
    device_.destroy(count_);
    count_ = {};
    auto made = device_.create_target({state.count->size[0], state.count->size[1], 1, true, false, "cut winding count",
                                       gpu::TextureFormat::Rgba16F});
    if (!made) return;  // the fill stays hidden; the main side keeps its reservation until the next size
    count_ = *made;
    serial_ = state.count->serial;
  }
  if (!program) return;
  auto pass = ctx.frame.pass(count_, gpu::PassDesc{.clear_color = {0, 0, 0, 0}, .clear_depth_buffer = false,
                                                   .uniforms = bytes_of(ctx.pass)});
  DrawBlock block{};
  for (int i = 0; i < 4; ++i) block.section_plane[i] = (*state.plane)[static_cast<std::size_t>(i)];
  for (const auto* list : {&ctx.opaque, &ctx.counts})
    for (const DrawEntry& e : *list) {
      if (!e.counted || e.primitive != gpu::Primitive::Triangles) continue;
      gpu::DrawItem item = e.item;
      item.uniforms = bytes_of(block);
      // Culling and depth testing stay off because every triangle has to add to the sum, whichever
      // way it faces and whatever lies in front of it.
      pass.draw({.program = program, .cull = gpu::Cull::None, .blend = gpu::Blend::Additive, .depth = gpu::Depth::Off,
                 .depth_write = false},
                item);
    }
  counted_ = true;
  // The callback refers to ctx itself, so it may only run while this frame's context is alive.
  if (state.fill_visible)
    ctx.draw_cap_depth = [this, &world, &ctx](gpu::Pass& depth_pass) { (void)draw_fill(world, ctx, depth_pass, false); };
}

void Passes::fill(RenderWorld& world, FrameContext& ctx) {
  const model::SectionState& state = ctx.main.section;
  if (!counted_ || !state.fill_visible || !state.plane) return;
  (void)draw_fill(world, ctx, *ctx.main_pass, true);
}

bool Passes::draw_fill(RenderWorld& world, FrameContext& ctx, gpu::Pass& pass, bool colour) {
  const model::SectionState& state = ctx.main.section;
  if (!counted_ || !state.plane) return false;
  gpu::ProgramHandle program = world.pipeline("section_fill");
  if (!program) return false;
  if (!triangle_) {
    // One triangle covers the whole view: its long edge x + y = 2 passes exactly through the far
    // corner (1, 1).
    const float corners[] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
    auto made = device_.create_buffer({gpu::BufferUsage::Vertex, sizeof corners, "section fill"}, std::as_bytes(std::span(corners)));
    if (!made) return false;
    triangle_ = *made;
  }
  const auto& t = ctx.main.target;
  FillUniforms u{state.fill, inverse(ctx.view_projection),
                 {0, 0, static_cast<float>(ctx.width), static_cast<float>(ctx.height)},
                 {t.eye[0], t.eye[1], t.eye[2], 1}};
  gpu::DrawItem item;
  item.vertices = triangle_;
  item.layout = {12, 1, {gpu::VertexAttribute{0, gpu::VertexFormat::Float3, 0}}};
  item.count = 3;
  item.textures[0] = device_.target_texture(count_);
  if (ctx.aerial) item.textures[kAerialUnit] = ctx.aerial;
  item.uniforms = bytes_of(u);
  pass.draw({.program = program, .cull = gpu::Cull::None, .depth = gpu::Depth::Greater, .color_write = colour}, item);
  return true;
}

}  // namespace vornet::render::section
