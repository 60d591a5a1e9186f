#pragma once
// The model frame as an ordered list of stages. Each stage holds steps run in
// the order they were added; a feature (section caps, drawings, mirror, sky,
// post effects) adds its steps to the stage where its drawing belongs:
//
//   Shadows      sun shadow maps
//   CutCount     the section's winding count, before anything reads it
//   Mirror       the planar glass reflection, before the glass samples it
//   Prepass      screen-space passes the model pass reads (ambient occlusion)
//   Opaque       the model target's pass opens: opaque model, cap fill, sky
//   Transparent  same pass: the drawing sheet first, then blended surfaces
//   Post         the pass has closed: effects on the resolved picture
//   Present      the picture goes to the window
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cascades.hpp"
#include "model/state.hpp"
#include "vornet-gpu/device.hpp"

namespace vornet::render {

enum class Stage : std::uint8_t { Shadows, CutCount, Mirror, Prepass, Opaque, Transparent, Post, Present };
inline constexpr std::size_t kStageCount = 8;
// The texture unit of the sun's shadow cascades (one array) in model draws.
inline constexpr std::size_t kShadowUnit = 1;
// The texture units of the depth and light found once per pixel in model draws.
inline constexpr std::size_t kSunShadeUnit = 2;
inline constexpr std::size_t kSunShadeLitUnit = 3;
// The texture unit of the screen-space ambient occlusion in model draws.
inline constexpr std::size_t kOcclusionUnit = 9;
// The texture unit of the aerial perspective table in model draws.
inline constexpr std::size_t kAerialUnit = 10;

// Uniform block 1 (per pass), mirrored by `shaders::kCommon`.
struct PassBlock {
  Mat4 view_projection;
  Mat4 light[kMaxCascades];
  float sun_direction[4];
  float sun_colour[4];
  float ambient[4];
  float eye[4];
  std::int32_t cascade[4];  // slices in use, the slice a shadow pass draws, 1 in a mirrored view
  float light_mode[4]{};    // environment light on, post stage tone maps, exposure, screen occlusion bound
  float aerial[4]{};        // sun illuminance times exposure for the aerial table; 0: none
};
// Uniform block 0 (per draw), mirrored by `shaders::kCommon`.
struct DrawBlock {
  float base_colour[4];
  float surface[4];
  std::int32_t mode[4];
  float emissive[4];
  float section_plane[4];  // fragments where dot(plane, (p, 1)) < 0 are cut away
  float mirror_plane[4];   // glass in this plane shows the planar reflection
  float daylight[4];       // rgb scales glass reflections; zero switches them off
  float sky_origin[4];     // the sky volume's corner and cell size
  float sky_size[4];       // cells per axis; x <= 0: no volume
  std::int32_t region_rect[4];  // the texture's rectangle in a shared atlas
  std::int32_t region_info[4];  // mip levels (0: no atlas), sampling bits
};

// One draw of the frame: a placed mesh with its material, and its instances.
struct DrawEntry {
  gpu::DrawItem item;  // buffers, layout, textures and instances; uniforms per draw
  const Material* material = nullptr;
  std::vector<std::array<float, 12>> instances;
  std::array<float, 3> min{}, max{};  // the mesh's own bounds
  gpu::Primitive primitive = gpu::Primitive::Triangles;
  std::array<float, 4> section_plane{0, 0, 0, 1};
  float distance = 0;  // squared, from the eye: blended surfaces sort far to near
  bool shadow_caster = true;
  bool batched = true;  // may share a device call with like draws (its surfaces do not opt out of batching)
  bool counted = false;  // the section's winding count draws it
  bool reflected = false;  // seen by the planar reflection (opaque, not glass or zone)
  bool glazing = false;
  bool zone_fill = false;  // depth tested 2 cm farther away
  // Its placements reflect (negative determinant): the winding of their
  // fronts is reversed. A batch holds placements of one kind only.
  bool mirrored = false;
  std::array<float, 4> sky_origin{};
  std::array<float, 4> sky_size{};
  // Glass with enhanced reflections: light strips tinted by daylight, and the
  // planar mirror where the pane lies in the mirror plane (zero: none).
  bool enhanced_glass = false;
  std::array<float, 3> daylight{};
  std::array<float, 4> mirror_plane{};
  // A section material's atlas region: rectangle, then levels and sampling
  // bits (no levels: the texture is sampled whole).
  std::array<std::int32_t, 4> region_rect{};
  std::array<std::int32_t, 4> region_info{};
};

// What the steps of one frame share.
struct FrameContext {
  gpu::Frame& frame;
  model::MainState& main;
  const ModelBridge& bridge;
  ModelReport& report;
  gpu::TargetHandle target;  // the model target
  std::uint32_t width = 0, height = 0;
  Mat4 view_projection{};
  PassBlock pass{};
  Cascades cascades{};
  std::vector<DrawEntry> opaque{};
  std::vector<DrawEntry> blended{};
  std::vector<DrawEntry> counts{};  // count-only copies of regional sources the cut crosses
  std::vector<DrawEntry> casters{};  // the sun's shadow casters, batched by what a depth-only draw reads
  // Per shadow slice, the casters with only their placements that reach it.
  std::array<std::vector<DrawEntry>, kMaxCascades> slice_casters{};
  std::optional<gpu::Pass> main_pass{};  // open during Opaque and Transparent
  gpu::TextureHandle shadow_maps{};  // the sun's shadow cascades (one array), or null
  // The depth of each pixel's visible point and the light it was given once
  // (see lights/sun_shade.hpp), or null: opaque model draws copy that light.
  gpu::TextureHandle sun_shade{};
  gpu::TextureHandle sun_shade_lit{};
  gpu::TextureHandle occlusion{};  // ambient occlusion of this frame's view, or null
  gpu::TextureHandle aerial{};     // the aerial perspective table, or null
  // Draws the section cap into a depth pass of the model's view (the ambient
  // occlusion's), so screen-space passes see the cap as the surface it
  // stands for; empty when no cap shows this frame.
  std::function<void(gpu::Pass&)> draw_cap_depth{};
  // Draws a blended glass entry its own way (the planar mirror); false leaves
  // it to the plain model draw.
  std::function<bool(const DrawEntry&)> draw_glass{};
};

using StageStep = std::function<void(FrameContext&)>;

class StageList {
 public:
  void add(Stage stage, std::string name, StageStep step) {
    steps_[static_cast<std::size_t>(stage)].push_back({std::move(name), std::move(step)});
  }
  // Before every step the stage already has.
  void add_first(Stage stage, std::string name, StageStep step) {
    auto& steps = steps_[static_cast<std::size_t>(stage)];
    steps.insert(steps.begin(), {std::move(name), std::move(step)});
  }
  void run(Stage stage, FrameContext& context) const {
    for (const auto& [name, step] : steps_[static_cast<std::size_t>(stage)]) step(context);
  }
  // The same, timing each step apart in a profiled frame (the steps draw
  // into the open `pass`).
  void run_marked(Stage stage, FrameContext& context, gpu::Pass& pass) const {
    for (const auto& [name, step] : steps_[static_cast<std::size_t>(stage)]) {
      pass.mark(name);
      step(context);
    }
  }
  // Runs the one step of `stage` named `name`; false when there is none.
  bool run_step(Stage stage, std::string_view name, FrameContext& context) const {
    for (const auto& [step_name, step] : steps_[static_cast<std::size_t>(stage)])
      if (step_name == name) {
        step(context);
        return true;
      }
    return false;
  }
  // The names of a stage's steps in running order.
  [[nodiscard]] std::vector<std::string> names(Stage stage) const {
    std::vector<std::string> out;
    for (const auto& [name, step] : steps_[static_cast<std::size_t>(stage)]) out.push_back(name);
    return out;
  }

 private:
  std::array<std::vector<std::pair<std::string, StageStep>>, kStageCount> steps_;
};

// A draw's uniform bytes.
template <typename T>
std::string_view bytes_of(const T& v) {
  return {reinterpret_cast<const char*>(&v), sizeof v};
}

Mat4 multiply(const Mat4& a, const Mat4& b);
// The model's draw block of an entry (material, cut plane; no mirror).
DrawBlock draw_block(const DrawEntry& e);
// Draws the triangle entries `keep` accepts (all when null) with a depth
// program into a pass of the model's view, colour left alone, each with its
// draw block and depth bias.
void draw_depth(gpu::Pass& pass, const std::vector<DrawEntry>& entries, gpu::ProgramHandle program,
                bool (*keep)(const DrawEntry&) = nullptr);
// The faces a main-view draw of `e` need not rasterize: a one-sided
// material's backs (reversed in mirrored placements), none of a two-sided one.
gpu::Cull model_cull(const DrawEntry& e);
// Column-major inverse; the identity when singular.
Mat4 inverse(const Mat4& m);

}  // namespace vornet::render
