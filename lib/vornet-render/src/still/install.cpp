// The still in the app: its resource, and the per-frame advance after the
// model presentation with materials taken from the model's resident upload.
#include <map>

#include "../model/access.hpp"
#include "vornet-render/still.hpp"

namespace vornet::render {

namespace {

// The resident materials of the upload, copied on the main thread so the
// tracer's threads never touch renderer state. The raster view draws every
// face from both sides, so the still culls none either.
still::MaterialSource upload_materials(const model::MainState& main) {
  const auto& a = main.upload.appearance;
  std::map<ImageId, std::size_t> texture_of;
  for (std::size_t i = 0; i < a.images.size(); ++i)
    if (a.images[i]) texture_of.emplace(*a.images[i], i);
  auto convert = [&](MaterialId id) -> std::optional<still::StillMaterial> {
    const Material* m = main.material_assets.get(id);
    if (m == nullptr) return std::nullopt;
    still::StillMaterial s;
    s.base_color = m->base_color;
    if (m->texture != 0)
      if (auto t = texture_of.find(m->texture); t != texture_of.end()) s.texture = t->second;
    s.roughness = m->roughness;
    s.metallic = m->metallic;
    s.reflectance = m->reflectance;
    s.use_alpha = m->alpha != AlphaMode::Opaque;
    s.cull_back = false;
    return s;
  };
  std::vector<std::pair<std::optional<still::StillMaterial>, std::optional<still::StillMaterial>>> table;
  for (auto [plain, textured] : a.materials) table.emplace_back(convert(plain), convert(textured));
  std::optional<still::StillMaterial> fallback = a.fallback ? convert(*a.fallback) : std::nullopt;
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
    still.advance({*bridge, *report, *clock, w.res<engine::Redraw>().now_time,
                   [main] { return upload_materials(*main); }, wake});
    // Poll the workers while something is under way; a ready or failed still
    // waits for the user.
    const StillStage stage = still.stage();
    if (still.busy() && stage != StillStage::Ready && stage != StillStage::Failed)
      w.res<engine::Redraw>().request(std::chrono::milliseconds(33), "still in progress");
  });
  if (world.contains<ModelBridge>()) config.after("model::instance_memory::publish");
}

}  // namespace vornet::render
