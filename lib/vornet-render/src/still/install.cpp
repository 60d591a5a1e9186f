// The still in the app: its resource, and the per-frame advance after the
// model presentation with materials taken from the model's resident upload.
#include <optional>
#include <vector>

#include "../model/access.hpp"
#include "vornet-render/still.hpp"

namespace vornet::render {

namespace {

// The resident materials of the upload, copied on the main thread so the
// tracer's threads never touch renderer state. A single-sided material shows
// only its front in the raster view; the still hides its back the same way,
// or the two halves of a face stored back to back would mix in every pixel.
still::MaterialSource upload_materials(const model::MainState& main) {
  const auto& a = main.upload.appearance;
  const auto* source = main.upload.scene ? main.upload.scene->appearance.get() : nullptr;
  // The upload's images are pages when textures are resident (a page may hold
  // several textures), so a textured material names its texture by the
  // source material's own index into the appearance's textures.
  auto convert = [&](MaterialId id, std::optional<std::size_t> texture) -> std::optional<still::StillMaterial> {
    const Material* m = main.material_assets.get(id);
    if (m == nullptr) return std::nullopt;
    still::StillMaterial s;
    s.base_color = m->base_color;
    if (m->texture != 0) s.texture = texture;
    s.roughness = m->roughness;
    s.metallic = m->metallic;
    s.reflectance = m->reflectance;
    s.use_alpha = m->alpha != AlphaMode::Opaque;
    s.cull_back = !m->double_sided;
    return s;
  };
  std::vector<std::pair<std::optional<still::StillMaterial>, std::optional<still::StillMaterial>>> table;
  for (std::size_t i = 0; i < a.materials.size(); ++i) {
    std::optional<std::size_t> texture;
    if (source != nullptr && i < source->materials.size() && source->materials[i].texture &&
        *source->materials[i].texture < source->textures.size())
      texture = *source->materials[i].texture;
    table.emplace_back(convert(a.materials[i].first, std::nullopt), convert(a.materials[i].second, texture));
  }
  std::optional<still::StillMaterial> fallback = a.fallback ? convert(*a.fallback, std::nullopt) : std::nullopt;
  return [table = std::move(table), fallback](std::optional<std::uint32_t> index,
                                              bool uvs) -> std::optional<still::StillMaterial> {
    if (!index) return fallback;
    if (*index >= table.size()) return std::nullopt;
    return uvs ? table[*index].second : table[*index].first;
  };
}

}  // namespace

void install_still(engine::App& app, std::function<void()> wake) {
  auto& world = app.world();
  if (!world.contains<Still>()) world.insert(Still{});
  auto config = app.add_system(engine::Schedule::PostUpdate, "still::advance", [wake](engine::World& w) {
    auto* bridge = w.get<ModelBridge>();
    auto* report = w.get<ModelReport>();
    auto* clock = w.get<GpuCompletion>();
    auto* main = model::main_state(w);
    if (bridge == nullptr || report == nullptr || clock == nullptr || main == nullptr) return;
    auto& still = w.res<Still>();
    auto& redraw = w.res<engine::Redraw>();
    const StillStage before = still.stage();
    still.advance({*bridge, *report, *clock, redraw.now_time, [main] { return upload_materials(*main); }, wake});
    // The interface and the agents read the still before this step: a stage
    // it moved to is theirs to see in the next frame. Otherwise the still
    // draws no frame of its own while its threads work: they wake the window
    // when they are done.
    if (still.stage() != before) redraw.now("still stage");
    else if (auto after = still.frame_after(redraw.now_time)) redraw.request(*after, "still in progress");
  });
  if (world.contains<ModelBridge>()) config.after("model::instance_memory::publish");
}

}  // namespace vornet::render
