#pragma once
// The render side: places meshes in slabs, prepares images, compiles
// pipelines, draws the model into its target, acknowledges receipts, decides
// readiness and accounts the submission on the completion clock.
#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "model/state.hpp"
#include "reflection/passes.hpp"
#include "section/passes.hpp"
#include "sky/passes.hpp"
#include "effects/post.hpp"
#include "lights/sun_shade.hpp"
#include "stages.hpp"
#include "vornet-gpu/device.hpp"
#include "warmup.hpp"

namespace vornet::render {

enum class PipelineState : std::uint8_t { Queued, Ready, Failed };

struct FrameStats {
  std::uint64_t draws = 0;
  std::uint64_t triangles = 0;
  double cpu_ms = 0;
  double gpu_ms = 0;  // submission to fence, of the last completed frame
  std::size_t shadow_maps = 0;
  std::uint32_t shadow_size = 0;
  std::uint64_t model_frames = 0;  // frames that drew the model (others kept its picture)
};

// The programs a model's first picture is drawn with under a device's
// default settings, with the states and textures it draws them with: built
// ahead on workers while the window comes up and the file is read.
std::vector<WarmProgram> first_picture_programs();

class RenderWorld final : public SlabView, public Residency {
 public:
  RenderWorld(gpu::Device& device, GpuCompletion clock, std::function<void()> wake);
  // Starts building the programs of a model's first picture on workers of
  // their own (see warmup.hpp), once per renderer and only for a window's
  // device (tests on headless devices compile what they draw); later calls
  // change nothing.
  void start_warmup();
  ~RenderWorld() override;

  // One render frame over the main side's state.
  void frame(model::MainState& main, const ModelBridge& bridge, ModelReport& report);
  // Reads the model target's colour now (tests and screenshots).
  std::optional<gpu::Image> capture();
  // Shows the model picture in the window and reads the window back.
  std::optional<gpu::Image> capture_screen();
  // The resolved colour of the model target (scene-referred under enhanced shading).
  [[nodiscard]] std::optional<gpu::TextureHandle> target_texture() const {
    if (!target_) return std::nullopt;
    return device_.target_texture(target_);
  }
  // The finished model picture for the interface to draw: the post stage's
  // picture (tone mapped, graded, smoothed) when the frame has one, else the
  // model target's colour.
  [[nodiscard]] std::optional<gpu::TextureHandle> presented_texture() const {
    if (!target_) return std::nullopt;
    return device_.target_texture(presented_ ? presented_ : target_);
  }

  [[nodiscard]] const FrameStats& stats() const { return stats_; }
  [[nodiscard]] gpu::Device& device() { return device_; }
  // The frame's stages; features add their steps here.
  [[nodiscard]] StageList& stages() { return stages_; }
  // What a model program is built for: the opaque or blended stage, the
  // pass that lights each pixel's visible point once, or an opaque surface
  // that copies that light (lights/sun_shade.hpp).
  enum class ModelUse : std::uint8_t { Opaque, Blended, SunShadePass, FromSunShade };
  // The model program built for the features the pass block switches on and
  // the draw's own (zone fill, sky volume); null while it fails, built at
  // once the first time a frame asks for it.
  gpu::ProgramHandle model_program(const PassBlock& pass, const DrawEntry& e, ModelUse use);
  // A named program, compiled at once the first time a frame asks for it;
  // null when it fails to build.
  gpu::ProgramHandle pipeline(const std::string& name);
  // The same (for a variant a frame switches to, so no frame goes without it).
  gpu::ProgramHandle pipeline_now(const std::string& name);
  // Whether a frame has asked for the named program (built or failed).
  [[nodiscard]] bool program_asked(const std::string& name) const { return pipelines_.contains(name); }
  // Registers the sources of a named program (before its first use).
  void add_program(std::string name, std::string vertex, std::string fragment);
  [[nodiscard]] const section::Passes& section_passes() const { return *section_; }
  [[nodiscard]] const reflection::Passes& reflection_passes() const { return *reflection_; }
  [[nodiscard]] const sky::Passes& sky_passes() const { return *sky_; }
  [[nodiscard]] const effects::Post& post() const { return *post_; }
  [[nodiscard]] effects::Post& post() { return *post_; }
  // A placed mesh as a draw (buffers, layout, count), when it is resident.
  [[nodiscard]] std::optional<gpu::DrawItem> mesh_item(MeshId mesh);
  [[nodiscard]] gpu::TextureHandle image_texture(ImageId image) const;

  // SlabView
  [[nodiscard]] std::optional<std::array<std::optional<std::uint64_t>, 3>> mesh_slabs(MeshId mesh) const override;
  [[nodiscard]] std::optional<SlabInfo> slab(std::uint64_t slab) const override;
  [[nodiscard]] bool buffer_live(std::uint64_t buffer) const override;
  [[nodiscard]] std::optional<std::uint64_t> placement_generation() const override { return placement_generation_; }
  // Residency
  [[nodiscard]] bool mesh_resident(MeshId id) const override { return placed_.contains(id); }
  [[nodiscard]] bool image_resident(ImageId id) const override { return images_.contains(id); }
  [[nodiscard]] bool any_images() const override { return !images_.empty(); }
  [[nodiscard]] bool pipelines_waiting() const override;
  // The model program the last frame drew its opaque surfaces with ("model@" and the
  // letters of the features compiled in, see `model_program`).
  [[nodiscard]] const std::string& model_variant() const { return model_variant_; }
  // The names of the model lighting programs made so far.
  [[nodiscard]] std::vector<std::string> model_programs() const;
  // Draws with the program that switches every feature at run time instead
  // of the frame's own variant (tests compare the two pictures).
  bool every_feature_program = false;
  // Leaves the backs of one-sided faces to the pipeline's culling rather
  // than to the shader (tests compare the pictures with and without).
  bool cull_faces = true;
  [[nodiscard]] gpu::Cull cull_of(const DrawEntry& e) const { return cull_faces ? model_cull(e) : gpu::Cull::None; }
  // Whether a lighting variant can leave out the test of which face a
  // fragment shows: the pipeline culls the hidden faces, or the material
  // shows both. A shader that may discard is shaded before its depth is
  // tested, so a test that never discards would cost every hidden fragment.
  [[nodiscard]] bool no_face_test(const DrawEntry& e) const {
    return cull_of(e) != gpu::Cull::None || (e.material != nullptr && e.material->double_sided);
  }
  // Draws the opaque surfaces' depth before lighting them where the frame's
  // lighting is costly (shadows, environment light, air, occlusion); tests
  // compare the pictures with and without.
  bool depth_prepass = true;
  // Sends draws that differ only in where their triangles and placements
  // lie as one device call; tests compare the pictures with and without.
  bool draw_together = true;
  // Finds the sun's shadow once per pixel for a multisampled frame (see
  // lights/sun_shade.hpp); tests switch it off to compare the two pictures.
  bool sun_shade = true;

 private:
  struct Slab {
    bool large = false;
    bool index = false;
    gpu::BufferHandle buffer;
    std::uint64_t size = 0;
    std::uint64_t used = 0;
    std::uint64_t live = 0;
  };
  struct Placed {
    std::uint64_t vertex_slab = 0, vertex_offset = 0;
    std::uint64_t index_slab = 0, index_offset = 0;
    gpu::VertexLayout layout;
    gpu::IndexType index_type = gpu::IndexType::None;
    gpu::Primitive primitive = gpu::Primitive::Triangles;
    std::uint32_t count = 0;
    std::array<float, 3> min{}, max{};
  };
  struct Pipeline {
    PipelineState state = PipelineState::Queued;
    gpu::ProgramHandle program;
    std::string error;
  };

  void prepare_assets(model::MainState& main);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> place(std::span<const std::byte> bytes, bool index);
  void release_slab_use(std::uint64_t slab);
  void compile_pipelines();
  // Whether an opaque draw has its depth drawn before it is lit: triangles
  // of one sample's coverage whose depth is their own (not zone fills,
  // which push theirs, nor alpha to coverage).
  static bool in_depth_prepass(const DrawEntry& e) {
    return e.primitive == gpu::Primitive::Triangles && !e.zone_fill && e.material != nullptr &&
           e.material->alpha != AlphaMode::Coverage;
  }
  // Compiles one queued pipeline from its sources.
  void compile_pipeline(const std::string& name, Pipeline& p);

  gpu::DrawItem item_of(const Placed& placed);
  ProgramWarmup warmup_;
  bool warmup_started_ = false;
  std::map<std::string, std::pair<std::string, std::string>> program_sources_;
  std::unique_ptr<section::Passes> section_;
  std::unique_ptr<reflection::Passes> reflection_;
  std::unique_ptr<sky::Passes> sky_;
  std::unique_ptr<effects::Post> post_;
  std::unique_ptr<lights::SunShade> sun_shade_;
  gpu::TargetHandle shown_;  // the last frame's picture
  // A device refusal, as the frame's graphics failure text.
  std::optional<std::string> ensure_targets(const model::ModelTarget& target);
  // The sun's shadow maps the target asks for: (side, layers), (0, 0) for none.
  static std::pair<std::uint32_t, std::size_t> shadow_wish(const model::ModelTarget& target);
  void make_shadow_maps(const model::ModelTarget& target);
  // Copies the post stage's picture into `presented_`, or lets the copy go.
  void present_post(gpu::Frame& frame, const FrameContext& ctx);
  std::optional<std::string> device_failure_;
  // Draws the model's picture unless it would be the one the target holds;
  // true when it drew.
  bool draw_model(gpu::Frame& frame, model::MainState& main, const ModelBridge& bridge, ModelReport& report);
  // Collects the frame's visible draws and pass values.
  bool gather(FrameContext& ctx);
  // The main side's surfaces in entity order, each with what it draws with
  // looked up once (its placed mesh, its material and the material's image):
  // the frame walks this list instead of the surface map and three maps per
  // surface. The list is made again when surfaces came or went (the set's
  // stamp moved), meshes were placed or let go, or images or materials
  // changed; a surface whose mesh or material changed in place is looked up
  // again on its own.
  struct Listed {
    const model::Surface* surface = nullptr;
    MeshId mesh = 0;
    MaterialId material = 0;
    const Placed* placed = nullptr;       // none while the mesh is not placed
    const Material* material_asset = nullptr;
    bool plain = false;                   // drawn with the white texture
    gpu::TextureHandle texture;           // the material's image, when resident
  };
  struct SurfaceList {
    std::uint64_t stamp = 0, placement = 0, assets = 0;
    std::vector<Listed> surfaces;
  };
  std::vector<Listed>& surface_list(const model::MainState& main);
  void look_up(Listed& listed, const model::MainState& main) const;
  SurfaceList surface_list_;
  std::uint64_t assets_serial_ = 0;  // moves with every frame whose assets changed
  // Writes the gathered draws' placements into the frame's instance buffer.
  bool upload_instances(FrameContext& ctx);
  // Everything the frame's picture is made of, as one number.
  [[nodiscard]] std::uint64_t picture_key(const FrameContext& ctx) const;
  std::uint64_t drawn_key_ = 0;
  bool assets_changed_ = false;  // meshes, images or materials came or went this frame
  void add_model_steps();
  StageList stages_;
  void mark_ready(model::MainState& main);
  void complete_submission(std::uint64_t device_marker);

  gpu::Device& device_;
  GpuCompletion clock_;
  std::function<void()> wake_;
  std::map<std::uint64_t, Slab> slabs_;
  std::uint64_t next_slab_ = 1;
  std::uint64_t open_vertex_slab_ = 0, open_index_slab_ = 0;
  std::map<MeshId, Placed> placed_;
  std::uint64_t placement_generation_ = 0;  // moves with every change of `placed_` or `slabs_`
  std::map<ImageId, gpu::TextureHandle> images_;
  std::map<std::string, Pipeline> pipelines_;
  gpu::TargetHandle target_;
  // Model pictures replaced by a new size or sampling, destroyed in the next
  // frame, once the frame that replaced them has painted and presented them.
  std::vector<gpu::TargetHandle> replaced_targets_;
  // A copy of the post stage's picture, which the interface draws. The post
  // stage makes and drops its own pictures as its effects come and go; this
  // one lives as the model target does, so the interface, which takes its
  // texture before the frame is drawn, never paints a deleted one.
  gpu::TargetHandle presented_;
  std::optional<TargetQuality> target_quality_;
  gpu::TargetHandle shadow_target_;  // one layer per cascade, nearest first
  std::size_t shadow_layers_ = 0;
  std::uint32_t shadow_size_ = 0;
  std::pair<std::uint32_t, std::size_t> shadow_made_for_{};  // the wish the maps were last made for
  gpu::BufferHandle instance_buffer_;
  std::uint64_t instance_capacity_ = 0;
  gpu::TextureHandle white_;
  bool drew_model_ = false;
  std::string model_variant_;
  bool shadows_drawn_ = false;
  std::uint64_t last_transition_ = 0;
  std::uint64_t traced_transition_ = 0;
  bool traced_ready_ = false;
  bool pipelines_waiting_before_ = false;
  FrameStats stats_;
  std::shared_ptr<std::map<std::uint64_t, std::chrono::steady_clock::time_point>> submit_times_ =
      std::make_shared<std::map<std::uint64_t, std::chrono::steady_clock::time_point>>();
};

}  // namespace vornet::render
