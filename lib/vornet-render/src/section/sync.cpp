#include "section/sync.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "model/appearance.hpp"
#include "vornet-base/log.hpp"

namespace vornet::render::model::section {

namespace {
constexpr std::array<float, 4> kKeepAll{0, 0, 0, 1};
constexpr std::uint64_t kCountBytesPerPixel = 28;
constexpr std::size_t kMaxRetiredCounts = 3;

bool hidden_tag(const ModelBridge& bridge, std::uint32_t tag) {
  const auto& hidden = bridge.presentation.hidden_groups;
  return tag < hidden.size() && hidden[tag] != 0;
}

// Glass: kept off the reflection layer although it is not a zone.
bool glazing(const Surface& s) { return (s.layers & kLayerReflection) == 0 && !s.zone_draw; }

void release_count(SectionState& state, const GpuCompletion& clock) {
  if (!state.count) return;
  CountTarget target = std::move(*state.count);
  state.count.reset();
  if (!target.reservation.phase(content::ReservationPhase::PendingRelease)) return;
  std::uint64_t submitted = clock.submitted();
  std::uint64_t g = submitted > std::numeric_limits<std::uint64_t>::max() - 5 ? std::numeric_limits<std::uint64_t>::max() : submitted + 5;
  clock.raise_retirement(g);
  state.count_retired.entries.emplace_back(g, std::move(target.reservation));
}
}  // namespace

Side placed_side(const std::array<float, 3>& min, const std::array<float, 3>& max, const std::array<float, 4>& plane) {
  double s = plane[3], r = 0;
  for (int i = 0; i < 3; ++i) {
    double centre = (static_cast<double>(min[i]) + max[i]) / 2, half = (static_cast<double>(max[i]) - min[i]) / 2;
    s += plane[i] * centre;
    r += std::abs(plane[i] * half);
  }
  double tolerance = (std::abs(s) + r + 1) * std::ldexp(1.0, -18);
  if (std::abs(s) <= r + tolerance) return Side::Crossing;
  return s > 0 ? Side::Kept : Side::Removed;
}

std::pair<std::array<float, 3>, std::array<float, 3>> world_box(const std::array<float, 12>& m, const std::array<float, 3>& min,
                                                                const std::array<float, 3>& max) {
  std::array<float, 3> lo{}, hi{};
  for (int r = 0; r < 3; ++r) {
    float centre = m[r * 4 + 3], reach = 0;
    for (int c = 0; c < 3; ++c) {
      float mid = (min[c] + max[c]) / 2, half = (max[c] - min[c]) / 2;
      centre += m[r * 4 + c] * mid;
      reach += std::abs(m[r * 4 + c]) * half;
    }
    lo[r] = centre - reach;
    hi[r] = centre + reach;
  }
  return {lo, hi};
}

std::optional<std::array<float, 4>> usable_plane(const std::array<float, 4>& p, std::string* refusal) {
  bool finite = std::all_of(p.begin(), p.end(), [](float v) { return std::isfinite(v); });
  if (!finite || !(std::hypot(std::hypot(p[0], p[1]), p[2]) >= 1e-12f)) {
    if (refusal != nullptr) *refusal = kRefusedPlane;
    return std::nullopt;
  }
  return p;
}

std::array<float, 4> fill_color(const SectionFill& fill) {
  return {srgb_to_linear(fill.color[0] / 255.0f), srgb_to_linear(fill.color[1] / 255.0f), srgb_to_linear(fill.color[2] / 255.0f),
          fill.rainbow ? 1.0f : 0.0f};
}

std::array<float, 4> rainbow_ramp(const Aabb& b) {
  std::array<double, 3> e{b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]};
  int axis = e[0] >= e[1] && e[0] >= e[2] ? 0 : e[1] >= e[2] ? 1 : 2;
  float s = std::max(static_cast<float>(e[static_cast<std::size_t>(axis)]), 1e-6f);
  std::array<float, 4> ramp{0, 0, 0, 0.5f};
  ramp[static_cast<std::size_t>(axis)] = 1 / s;
  // Positions here are not centred on the model: move the ramp's middle to its centre.
  double centre = (b.min[static_cast<std::size_t>(axis)] + b.max[static_cast<std::size_t>(axis)]) / 2;
  ramp[3] = static_cast<float>(0.5 - centre / s);
  return ramp;
}

void sync(MainState& main, const ModelBridge& bridge) {
  SectionState& state = main.section;
  const auto& scene = bridge.presentation.scene;
  if (scene.get() != state.scene) {
    // A new scene: every cached section material goes before new ones are made.
    for (const auto& [key, id] : state.cache) main.sections.remove(id);
    state.cache.clear();
    for (auto& [id, s] : main.surfaces.items) s.section.reset();
    state.scene = scene.get();
  }
  std::optional<std::array<float, 4>> plane;
  std::optional<std::string> refused;
  if (scene && scene->cut_plane) {
    std::string why;
    plane = usable_plane(*scene->cut_plane, &why);
    if (!plane) refused = why;
  }
  if (refused && refused != state.refused) log_event(LogLevel::Warn, "Section cut refused", {{"error", *refused}});
  state.refused = refused;
  state.plane = plane;
  for (auto& [id, s] : main.surfaces.items) {
    bool was_cut = s.cut_away, was_counted = s.counted;
    std::optional<std::uint64_t> was_section = s.section;
    s.cut_away = false;
    s.counted = false;
    s.section.reset();
    if (plane) {
      Side side = Side::Crossing;  // a surface without a box counts as crossing
      if (const MeshData* mesh = main.mesh_assets.get(s.mesh)) {
        auto [lo, hi] = world_box(s.transform, mesh->min, mesh->max);
        side = placed_side(lo, hi, *plane);
      }
      if (side == Side::Removed) {
        s.cut_away = true;
      } else if (side == Side::Crossing) {
        bool glass = glazing(s);
        auto key = std::tuple{s.material, glass, s.zone_draw, std::optional<std::array<std::uint32_t, 6>>{}};
        auto [it, fresh] = state.cache.try_emplace(key, 0);
        if (fresh) {
          SectionMaterial made;
          made.source = s.material;
          made.glazing = glass;
          made.zone_fill = s.zone_draw;
          made.plane = *plane;
          it->second = main.sections.insert(made);
        }
        if (const SectionMaterial* m = main.sections.get(it->second); m != nullptr && m->plane != *plane)
          main.sections.get_mut(it->second)->plane = *plane;
        s.section = it->second;
        const Material* material = main.material_assets.get(s.material);
        s.counted = !hidden_tag(bridge, s.tag) && !s.zone_draw && !s.companion && !s.back_copy && material != nullptr &&
                    !material->double_sided && material->alpha != AlphaMode::Blend;
      }
    }
    if (was_cut != s.cut_away || was_counted != s.counted || was_section != s.section) main.target.ready->store(false);
  }
  // Materials no surface crosses any more keep nothing of the old cut.
  if (!plane)
    for (const auto& [key, id] : state.cache)
      if (const SectionMaterial* m = main.sections.get(id); m != nullptr && m->plane != kKeepAll) main.sections.get_mut(id)->plane = kKeepAll;
}

void sync_count(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock) {
  SectionState& state = main.section;
  state.count_retired.collect(clock.completed());
  auto quality = main.fixed.target();
  bool wanted = state.plane && quality && main.target.active && !main.target.camera_latch && bridge.presentation.scene;
  if (!wanted) {
    release_count(state, clock);
    return;
  }
  std::array<std::uint32_t, 2> size{quality->width, quality->height};
  if (state.count && state.count->size == size) {
    if (clock.released(state.count->ready_after)) (void)state.count->reservation.phase(content::ReservationPhase::Allocated);
    return;
  }
  release_count(state, clock);
  if (state.count_retired.entries.size() > kMaxRetiredCounts) return;
  std::uint64_t bytes = std::uint64_t{size[0]} * size[1] * kCountBytesPerPixel;
  auto reservation = bridge.budget->reserve_resource(content::ResourceClass::Targets, 0, bytes);
  if (!reservation) return;  // refused: tried again next frame, the cap stays hidden meanwhile
  std::uint64_t submitted = clock.submitted();
  std::uint64_t ready_after = submitted > std::numeric_limits<std::uint64_t>::max() - 2 ? submitted : submitted + 2;
  state.count = CountTarget{size, std::move(*reservation), ready_after, ++state.count_serial};
  main.target.ready->store(false);
  report.lower_redraw(std::chrono::nanoseconds(0));
}

void sync_fill(MainState& main, const ModelBridge& bridge) {
  SectionState& state = main.section;
  const auto& scene = bridge.presentation.scene;
  if (!state.plane || !scene) {
    state.fill_visible = false;
    return;
  }
  FillBlock fill{*state.plane, fill_color(bridge.presentation.section_fill), rainbow_ramp(scene->bounds),
                 {state.debug ? 1.0f : 0.0f, 0, 0, 0}};
  if (fill != state.fill) state.fill = fill;
  state.fill_visible = state.count.has_value();
}

void sync_sky(MainState& main, const ModelBridge& bridge) {
  SectionState& state = main.section;
  std::shared_ptr<const SkyVisibility> source;
  if (bridge.presentation.scene) source = bridge.presentation.scene->sky_visibility;
  if (!state.sky_tracked || source != state.sky_source) {
    if (state.sky_image) main.image_assets.remove(*state.sky_image);
    state.sky_image.reset();
    state.sky_refused.reset();
    if (source) {
      const auto& d = source->dims;
      std::uint64_t n = 0;
      bool fits = !__builtin_mul_overflow(std::uint64_t{d[0]}, std::uint64_t{d[1]}, &n) && !__builtin_mul_overflow(n, std::uint64_t{d[2]}, &n);
      bool within = std::all_of(d.begin(), d.end(), [&](std::uint32_t side) { return side <= bridge.max_texture_3d; });
      if (fits && n > 0 && n == source->values.size() && !within) {
        state.sky_refused = kSkyGridTooLarge;
        log_event(LogLevel::Warn, kSkyGridTooLarge,
                  {{"dims", std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" + std::to_string(d[2])},
                   {"limit", std::to_string(bridge.max_texture_3d)}});
      } else if (fits && n > 0 && n == source->values.size()) {
        ImageData image;
        image.desc = gpu::TextureDesc{.width = d[0], .height = d[1], .format = gpu::TextureFormat::R8, .repeat = false,
                                      .linear = true, .label = "sky visibility", .kind = gpu::TextureKind::D3, .depth = d[2]};
        image.bytes.resize(source->values.size());
        std::memcpy(image.bytes.data(), source->values.data(), source->values.size());
        state.sky_image = main.image_assets.insert(std::move(image));
      }
    }
    state.sky_source = source;
    state.sky_tracked = true;
  }
  std::array<float, 4> origin{}, size{};
  ImageId sky = 0;
  if (state.sky_source && state.sky_image) {
    const auto& v = *state.sky_source;
    origin = {v.origin[0], v.origin[1], v.origin[2], v.cell_size};
    size = {static_cast<float>(v.dims[0]), static_cast<float>(v.dims[1]), static_cast<float>(v.dims[2]), 0};
    sky = *state.sky_image;
  }
  for (const auto& [key, id] : state.cache) {
    const SectionMaterial* m = main.sections.get(id);
    if (m == nullptr || (m->sky_origin == origin && m->sky_size == size && m->sky == sky)) continue;
    SectionMaterial* w = main.sections.get_mut(id);
    w->sky_origin = origin;
    w->sky_size = size;
    w->sky = sky;
  }
}

void record_status(const MainState& main, ModelReport& report) {
  if (!report.status.is_object()) return;
  const SectionState& state = main.section;
  nlohmann::json section = nlohmann::json::object();
  section["cut"] = state.plane.has_value();
  section["refused"] = state.refused ? nlohmann::json(*state.refused) : nlohmann::json(nullptr);
  section["count_texture"] = state.count ? nlohmann::json::array({state.count->size[0], state.count->size[1]}) : nlohmann::json(nullptr);
  section["sky_volume"] = state.sky_image.has_value();
  section["sky_refused"] = state.sky_refused ? nlohmann::json(*state.sky_refused) : nlohmann::json(nullptr);
  report.status["section"] = std::move(section);
}

}  // namespace vornet::render::model::section
