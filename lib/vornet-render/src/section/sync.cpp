/*
 * Turns the presentation's cut plane, fill and sky grid into per-surface drawing choices, cached
 * section materials, count geometry and the reservation for the count texture. All of it meets in
 * SectionState: sync settles the plane, the materials and each surface's side of the cut,
 * sync_count then needs the plane, and sync_fill needs both the plane and the count. sync_sky
 * writes into the materials sync has cached, so it belongs after sync too. Work is skipped where
 * inputs are unchanged, and a change to what is drawn clears the target's ready flag.
 */
#include "section/sync.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "model/appearance.hpp"
#include "vornet-base/log.hpp"

namespace vornet::render::model::section {

namespace {
// This plane gives the value 1 at every point, so nothing falls on its removed side.
constexpr std::array<float, 4> kKeepAll{0, 0, 0, 1};
constexpr std::uint64_t kCountBytesPerPixel = 28;
// The check against this is "more than", so a new count is held back once four released ones are
// waiting.
constexpr std::size_t kMaxRetiredCounts = 3;

// A tag past the end of the list counts as visible, so the list may be shorter than the range of
// tags.
bool hidden_tag(const ModelBridge& bridge, std::uint32_t tag) {
  const auto& hidden = bridge.presentation.hidden_groups;
  return tag < hidden.size() && hidden[tag] != 0;
}

// Glass: kept off the reflection layer although it is not a zone.
bool glazing(const Surface& s) { return (s.layers & kLayerReflection) == 0 && !s.zone_draw; }

// Takes the count out of the state but keeps its reservation until the GPU has moved on. With
// generation 100 submitted it retires at 105, and collect drops it once 105 has completed; near
// the top of the range the sum is held at the maximum instead of wrapping. If the phase change is
// refused, the reservation ends with the local target here.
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

// Compares the box centre's plane value s with r, the farthest any corner can move that value. For
// a box from 0 to 2 on each axis, the plane x - 1 gives s = 0 and r = 1, which crosses; x - 5
// gives s = -4 and r = 1, which is removed. The normal need not have unit length, since s and r
// scale together.
Side placed_side(const std::array<float, 3>& min, const std::array<float, 3>& max, const std::array<float, 4>& plane) {
  double s = plane[3], r = 0;
  for (int i = 0; i < 3; ++i) {
    double centre = (static_cast<double>(min[i]) + max[i]) / 2, half = (static_cast<double>(max[i]) - min[i]) / 2;
    s += plane[i] * centre;
    r += std::abs(plane[i] * half);
  }
  // The slack grows with the size of the values, so rounding cannot push a box that just touches
  // the plane to one side; such a box counts as crossing.
  double tolerance = (std::abs(s) + r + 1) * std::ldexp(1.0, -18);
  if (std::abs(s) <= r + tolerance) return Side::Crossing;
  return s > 0 ? Side::Kept : Side::Removed;
}

// The matrix is three rows of four with the translation last in each row. Taking absolute values
// for the reach gives the box around the turned box without visiting eight corners. A row {0, -1,
// 0, 5} with y from 0 to 2 has centre 4 and reach 1, so it spans 3 to 5.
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

// Accepts a plane only if all four values are finite and its normal is not practically zero. The
// plane is returned as given, not normalised, so callers cannot read its value at a point as a
// distance. The refusal text is optional and is written only on failure.
std::optional<std::array<float, 4>> usable_plane(const std::array<float, 4>& p, std::string* refusal) {
  bool finite = std::all_of(p.begin(), p.end(), [](float v) { return std::isfinite(v); });
  if (!finite || !(std::hypot(std::hypot(p[0], p[1]), p[2]) >= 1e-12f)) {
    if (refusal != nullptr) *refusal = kRefusedPlane;
    return std::nullopt;
  }
  return p;
}

// The colour bytes are sRGB and the fill works in linear light, so 255 becomes 1 after the
// division and conversion.
std::array<float, 4> fill_color(const SectionFill& fill) {
  return {srgb_to_linear(fill.color[0] / 255.0f), srgb_to_linear(fill.color[1] / 255.0f), srgb_to_linear(fill.color[2] / 255.0f),
          fill.rainbow ? 1.0f : 0.0f};
}

// Lays the ramp along the box's longest axis, the earlier axis winning a tie. For x from 10 to 30
// the slope is 1/20 and the offset 0.5 - 20/20 = -0.5, so t runs from 0 at x = 10 to 1 at x = 30.
std::array<float, 4> rainbow_ramp(const Aabb& b) {
  std::array<double, 3> e{b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]};
  int axis = e[0] >= e[1] && e[0] >= e[2] ? 0 : e[1] >= e[2] ? 1 : 2;
  // The floor keeps the division finite for a box with no extent at all.
  float s = std::max(static_cast<float>(e[static_cast<std::size_t>(axis)]), 1e-6f);
  std::array<float, 4> ramp{0, 0, 0, 0.5f};
  ramp[static_cast<std::size_t>(axis)] = 1 / s;
  // Positions here are not centred on the model: move the ramp's middle to its centre.
  double centre = (b.min[static_cast<std::size_t>(axis)] + b.max[static_cast<std::size_t>(axis)]) / 2;
  ramp[3] = static_cast<float>(0.5 - centre / s);
  return ramp;
}

// Decides from the material alone, in a fixed order: transparency, then smoothness, then stated
// metalness, and last a guess at metal from the highlight. Zones and meshes without a valid
// material never reflect.
bool reflective(const ModelScene& scene, const SceneMesh& mesh) {
  if (scene.is_zone(mesh.ids[1]) || !mesh.material || !scene.appearance || *mesh.material >= scene.appearance->materials.size())
    return false;
  const vornet::model::ModelMaterial& m = scene.appearance->materials[*mesh.material];
  if (m.rgba[3] < 1.0f) return true;
  const bool highlight = m.specular && m.specular->strength() > 0;
  // A stated roughness takes the place of the one derived from the exponent. The derived value is
  // the fourth root of 2 / (exponent + 2): an exponent of 30 gives exactly 0.5 and fails, anything
  // higher passes.
  if (m.roughness) {
    if (*m.roughness < 0.5f) return true;
  } else if (highlight && std::pow(2.0f / (m.specular->exponent + 2.0f), 0.25f) < 0.5f) {
    return true;
  }
  // Stated metalness settles the matter either way, so the highlight guess below runs only without
  // it.
  if (m.metalness) return *m.metalness >= 0.5f;
  if (highlight && !m.texture) {
    float h = m.specular->strength();
    float least = std::min({m.specular->color[0], m.specular->color[1], m.specular->color[2]});
    if ((h - least) / h > 0.25f) return false;  // a coloured highlight is no metal
    // Both factors must be high. The first rises from 0 at exponent 10 to 1 at 18, the second from
    // 0 at strength 0.82 to 1 at about 0.92. Exponent 16 and strength 0.9 give 0.75 * 0.8 = 0.6, a
    // metal; exponent 12 gives at most 0.25, which is not.
    float value = std::clamp((m.specular->exponent - 10) * 0.125f, 0.0f, 1.0f) * std::clamp((h - 0.82f) / 0.10000002f, 0.0f, 1.0f);
    return value >= 0.5f;
  }
  return false;
}

// Blends a dim blue night tint, a warm low sun and plain white by the sun's elevation in degrees.
// w0 brings in the day between -8 and 6, w1 takes the warmth away between 0 and 25. At -8 and
// below the result is (0.13, 0.17, 0.24), at 6 about (1, 0.80, 0.67), and from 25 up (1, 1, 1).
std::array<float, 3> daylight(float e) {
  auto smooth = [](float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
  };
  float w0 = smooth((e + 8) / 14), w1 = smooth(e / 25);
  return {w0 + 0.13f * (1 - w0), w0 * (0.77f * (1 - w1) + w1) + 0.17f * (1 - w0), w0 * (0.61f * (1 - w1) + w1) + 0.24f * (1 - w0)};
}

void clear_members(CountMembers& members, MeshAssets& meshes) {
  members.bounds.clear();
  // The mesh assets have to be removed while the map still holds their ids.
  for (auto& [source, entry] : members.meshes) meshes.remove(entry.first);
  members.meshes.clear();  // the reservations return their bytes at once
  members.surfaces.clear();
}

namespace {

// The world bounds of one source mesh: its positions through its placement,
// over the results whose coordinates are all finite.
SourceBounds source_bounds(const SceneMesh& mesh) {
  if (!mesh.geometry) return std::nullopt;
  // The box starts inside out, so the first finite vertex sets both ends.
  std::array<float, 3> lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  bool any = false;
  const auto& m = mesh.placement;
  for (const auto& p : mesh.geometry->positions) {
    std::array<float, 3> w{};
    for (int r = 0; r < 3; ++r) w[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
    if (!std::isfinite(w[0]) || !std::isfinite(w[1]) || !std::isfinite(w[2])) continue;
    any = true;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], w[k]);
      hi[k] = std::max(hi[k], w[k]);
    }
  }
  if (!any) return std::nullopt;
  return std::pair{lo, hi};
}

// Computes a source's bounds on first use and keeps the result, including an empty one, so a mesh
// without finite vertices is not walked again. The key is a position in the mesh list, which is
// why the cache must be cleared when that list changes. The reference stays valid while other
// entries are added, but not past clear_members.
const SourceBounds& cached_bounds(CountMembers& members, const Plan& plan, std::size_t source) {
  auto [it, fresh] = members.bounds.try_emplace(source);
  if (fresh) it->second = source_bounds((*plan.meshes)[source]);
  return it->second;
}

// A position-only copy of a source's geometry for the count, reserved first.
std::optional<MeshId> count_copy(CountMembers& members, MeshAssets& meshes, content::PreparationBudget& budget,
                                 const SceneMesh& mesh, std::size_t source) {
  // Surfaces that need the same source share one copy.
  if (auto it = members.meshes.find(source); it != members.meshes.end()) return it->second.first;
  const SceneGeometry& g = *mesh.geometry;
  // Twelve bytes for each position and four for each index: 1000 positions with 3000 indices
  // reserve 24000 bytes. A refusal stores nothing, so a later call for this source asks again.
  auto reservation =
      budget.reserve_resource(content::ResourceClass::Targets, 0, 12 * std::uint64_t{g.positions.size()} + 4 * std::uint64_t{g.indices.size()});
  if (!reservation) {
    log_event(LogLevel::Warn, kCountSkipped, {{"error", reservation.error().detail}});
    return std::nullopt;
  }
  MeshData data;
  data.layout.stride = 12;
  data.layout.count = 1;
  data.layout.attributes[0] = {0, gpu::VertexFormat::Float3, 0};
  data.vertices.resize(g.positions.size() * 12);
  // A single copy works only because positions are three packed floats each, matching the stride
  // of 12 set above.
  std::memcpy(data.vertices.data(), g.positions.data(), data.vertices.size());
  if (!g.indices.empty()) {
    data.indices.resize(g.indices.size() * 4);
    std::memcpy(data.indices.data(), g.indices.data(), data.indices.size());
    data.index_type = gpu::IndexType::U32;
  }
  // Without indices the vertices are drawn in order, so the count is then the number of positions.
  data.count = static_cast<std::uint32_t>(g.indices.empty() ? g.positions.size() : g.indices.size());
  data.min = {INFINITY, INFINITY, INFINITY};
  data.max = {-INFINITY, -INFINITY, -INFINITY};
  for (const auto& p : g.positions)
    for (int k = 0; k < 3; ++k) {
      data.min[k] = std::min(data.min[k], p[k]);
      data.max[k] = std::max(data.max[k], p[k]);
    }
  MeshId id = meshes.insert(std::move(data));
  // The reservation is kept beside the mesh id, so the memory stays accounted for as long as the
  // copy exists.
  members.meshes.emplace(source, std::pair{id, std::move(*reservation)});
  return id;
}

// Makes a regional surface's count draws match the wanted sources.
void set_count_draws(MainState& main, const ModelBridge& bridge, std::uint64_t entity, const Surface& s,
                     std::vector<std::size_t> wanted) {
  CountMembers& members = main.section.members;
  auto current = members.surfaces.find(entity);
  // The same sources in the same order mean the draws already stand; order matters in this
  // comparison.
  if (current != members.surfaces.end() && current->second.sources == wanted) return;
  if (current != members.surfaces.end()) members.surfaces.erase(current);
  if (wanted.empty() || !s.plan) return;
  CountDraws draws;
  for (std::size_t source : wanted) {
    const SceneMesh& mesh = (*s.plan->meshes)[source];
    if (auto id = count_copy(members, main.mesh_assets, *bridge.budget, mesh, source)) draws.draws.emplace_back(*id, mesh.placement);
  }
  // The whole wanted list is stored, since the next pass compares against it.
  draws.sources = std::move(wanted);
  members.surfaces.emplace(entity, std::move(draws));
}

}  // namespace

// Finds the elements that have something on both sides of the plane, gathered over all their
// surfaces and batch sources. An element made of one part wholly kept and another wholly removed
// is therefore included, though neither part touches the plane. Hidden surfaces take part as well,
// because visibility is not looked at here.
std::set<vornet::model::ModelId> reaching_elements(const MainState& main, CountMembers& members, const std::array<float, 4>& plane) {
  std::map<vornet::model::ModelId, std::pair<bool, bool>> sides;  // kept, removed
  auto mark = [&](const vornet::model::ModelId& element, Side side) {
    auto& flags = sides[element];
    // Crossing is neither Removed nor Kept, so it sets both flags by itself.
    flags.first = flags.first || side != Side::Removed;
    flags.second = flags.second || side != Side::Kept;
  };
  for (const auto& [entity, s] : main.surfaces.items) {
    if (s.source_ids) {
      // Without mesh data there is no box to test, so the element is taken as crossed.
      Side side = Side::Crossing;
      if (const MeshData* mesh = main.mesh_assets.get(s.mesh)) {
        auto [lo, hi] = world_box(s.transform, mesh->min, mesh->max);
        side = placed_side(lo, hi, plane);
      }
      mark((*s.source_ids)[1], side);
    } else if (s.plan && s.plan->meshes) {
      // The range is cut short at the end of the plan's sources, and a source beyond the mesh list
      // is skipped.
      for (std::size_t i = s.range.first; i < s.range.second && i < s.plan->sources.size(); ++i) {
        std::size_t source = s.plan->sources[i];
        if (source >= s.plan->meshes->size()) continue;
        const SourceBounds& b = cached_bounds(members, *s.plan, source);
        if (b) mark((*s.plan->meshes)[source].ids[1], placed_side(b->first, b->second, plane));
      }
    }
  }
  std::set<vornet::model::ModelId> out;
  for (const auto& [element, flags] : sides)
    if (flags.first && flags.second) out.insert(element);
  return out;
}

// Runs in two parts. The first checks the scene, the plane and the per-material values on every
// call; the second, the full pass over the surfaces, runs only when its inputs have changed or a
// surface is pending.
void sync(MainState& main, const ModelBridge& bridge) {
  SectionState& state = main.section;
  const ModelPresentation& p = bridge.presentation;
  const auto& scene = p.scene;
  // The scene the cache belongs to is its mesh list: a new cut of the same
  // model keeps its materials and count copies.
  const void* identity = scene ? static_cast<const void*>(scene->meshes.get()) : nullptr;
  if (identity != state.scene) {
    // A new scene: every cached section material goes before new ones are made.
    for (const auto& [key, id] : state.cache) main.sections.remove(id);
    state.cache.clear();
    clear_members(state.members, main.mesh_assets);
    // Forgetting the last inputs forces a full pass, so that no surface keeps the id of a material
    // just removed.
    state.last.reset();
    state.scene = identity;
  }
  std::optional<std::array<float, 4>> plane;
  std::optional<std::string> refused;
  if (scene && scene->cut_plane) {
    std::string why;
    plane = usable_plane(*scene->cut_plane, &why);
    if (!plane) refused = why;
  }
  // Logged only when the reason differs from the previous call's, otherwise a refused plane would
  // warn on every call.
  if (refused && refused != state.refused) log_event(LogLevel::Warn, "Section cut refused", {{"error", *refused}});
  state.refused = refused;
  state.plane = plane;
  // Materials whose source went are dropped, and their surfaces placed again.
  if (std::erase_if(state.cache, [&](const auto& entry) {
        if (main.material_assets.get(std::get<0>(entry.first)) != nullptr) return false;
        main.sections.remove(entry.second);
        return true;
      }) > 0)
    state.last.reset();
  // Glass enhancement, daylight, the mirror and unlit, written only where they differ.
  const auto& r = main.reflection;
  // The mirror needs both an image to draw into and a chosen plane; with either missing its plane
  // is written as zeros.
  const bool mirror = r.target.has_value() && r.selected.has_value();
  const std::array<float, 4> mirror_plane = mirror ? r.selected->second : std::array<float, 4>{};
  const std::array<float, 3> tint = p.glass_reflections ? daylight(p.sun_elevation) : std::array<float, 3>{};
  for (const auto& [key, id] : state.cache) {
    const SectionMaterial* m = main.sections.get(id);
    const Material* source = main.material_assets.get(std::get<0>(key));
    if (m == nullptr || source == nullptr) continue;
    const bool enhanced = m->glazing && p.enhanced_shading;
    // The changes are made on a copy, and the stored material is opened for writing only if one of
    // the five values differs.
    SectionMaterial want = *m;
    want.enhanced = enhanced;
    want.daylight = enhanced ? tint : std::array<float, 3>{};
    want.mirror_plane = enhanced ? mirror_plane : std::array<float, 4>{};
    want.mirror = enhanced && mirror;
    want.unlit = p.unlit || source->unlit;
    if (want.enhanced != m->enhanced || want.daylight != m->daylight || want.mirror_plane != m->mirror_plane ||
        want.mirror != m->mirror || want.unlit != m->unlit)
      *main.sections.get_mut(id) = want;
  }
  const bool sky = scene && scene->sky_visibility;
  // Any spawn moves `next`, so a surface made since the last pass is never missed.
  PassInputs inputs{plane, p.zones_visible, p.hidden_groups, main.surfaces.next, sky};
  // Nothing that has to follow every call may be placed below this return.
  if (state.last == inputs && !main.surfaces.any_pending) return;
  state.last = inputs;
  const std::array<float, 4> effective = plane.value_or(kKeepAll);
  // Cached materials outlive a change of plane, so each is given the new one here; without a cut
  // they get the plane that keeps everything.
  for (const auto& [key, id] : state.cache)
    if (const SectionMaterial* m = main.sections.get(id); m != nullptr && m->plane != effective) main.sections.get_mut(id)->plane = effective;
  std::set<vornet::model::ModelId> crossing;
  if (plane) crossing = reaching_elements(main, state.members, *plane);
  // Indexed by the value of Side, and the log line at the end reads slot 0 as standard, 1 as
  // hidden and 2 as clipped. Reordering Side would swap those figures.
  std::size_t counts[3] = {0, 0, 0};
  std::set<std::uint64_t> regional;
  main.surfaces.any_pending = false;  // the walk below places every surface
  for (auto& [entity, s] : main.surfaces.items) {
    // The old state is saved before it is overwritten, to tell at the end of the loop whether this
    // surface's drawing changed.
    const bool was_cut = s.cut_away, was_counted = s.counted;
    const std::optional<std::uint64_t> was_section = s.section;
    s.pending = false;
    const bool hidden = hidden_tag(bridge, s.tag) || (s.zone_draw && !p.zones_visible);
    Side side = Side::Kept;
    // A hidden surface is treated as removed, which also keeps it out of the count below.
    if (hidden) {
      side = Side::Removed;
    } else if (plane) {
      side = Side::Crossing;  // a surface without a box counts as crossing
      if (const MeshData* mesh = main.mesh_assets.get(s.mesh)) {
        auto [lo, hi] = world_box(s.transform, mesh->min, mesh->max);
        side = placed_side(lo, hi, *plane);
      }
    }
    ++counts[static_cast<std::size_t>(side)];
    const Material* material = main.material_assets.get(s.material);
    // Cut members: whole surfaces of crossed elements, or a batch's crossed sources.
    s.counted = false;
    std::vector<std::size_t> sources;
    // Only single-sided surfaces that are not blended can join the count, and only while there is
    // a plane.
    const bool countable = plane && side != Side::Removed && !s.zone_draw && !s.companion && !s.back_copy && material != nullptr &&
                           !material->double_sided && material->alpha != AlphaMode::Blend;
    if (countable && s.source_ids) {
      // The element decides, not the surface: a wholly kept surface is still counted when another
      // part of its element lies across or beyond the plane.
      s.counted = crossing.contains((*s.source_ids)[1]);
    } else if (countable && s.plan && s.plan->meshes) {
      // A source is chosen by its element too, so one wholly on the removed side is included as
      // long as the batch itself is not removed.
      for (std::size_t i = s.range.first; i < s.range.second && i < s.plan->sources.size(); ++i) {
        std::size_t source = s.plan->sources[i];
        if (source < s.plan->meshes->size() && !(*s.plan->meshes)[source].back_copy &&
            crossing.contains((*s.plan->meshes)[source].ids[1]))
          sources.push_back(source);
      }
    }
    if (s.plan) {
      // Called with an empty list as well, which erases draws left from an earlier pass.
      set_count_draws(main, bridge, entity, s, std::move(sources));
      regional.insert(entity);
    }
    // The drawing: a zone fill always takes its section material (its depth
    // push); otherwise removed or hidden draws nothing, a crossing surface is
    // cut, and a kept one is plain unless it is glass or reflects a sky the
    // volume may hide.
    const bool glass = glazing(s);
    const bool wants_section =
        material != nullptr &&
        (s.zone_fill || side == Side::Crossing || (side == Side::Kept && (glass || s.region || (s.reflective && sky))));
    s.cut_away = side == Side::Removed;
    s.section.reset();
    if (wants_section) {
      std::optional<std::array<std::uint32_t, 6>> region;
      if (s.region)
        region = std::array<std::uint32_t, 6>{s.region->rect[0], s.region->rect[1], s.region->rect[2],
                                              s.region->rect[3], s.region->levels,  s.region->sampling};
      auto key = std::tuple{s.material, glass, s.zone_fill, region};
      // The zero is a placeholder that lasts only until the new material's id replaces it below.
      // Surfaces with an equal key share the material and its id.
      auto [it, fresh] = state.cache.try_emplace(key, 0);
      if (fresh) {
        SectionMaterial made;
        made.source = s.material;
        // The surface's texture is its rectangle of the atlas image.
        if (s.region && material->texture != 0) {
          made.region = s.region;
          made.atlas = material->texture;
        }
        made.glazing = glass;
        made.zone_fill = s.zone_fill;
        made.plane = effective;
        made.enhanced = glass && p.enhanced_shading;
        made.daylight = made.enhanced ? tint : std::array<float, 3>{};
        made.mirror_plane = made.enhanced ? mirror_plane : std::array<float, 4>{};
        made.mirror = made.enhanced && mirror;
        made.unlit = p.unlit || material->unlit;
        // The sky fields are still empty at this point; sync_sky fills them when it next runs.
        it->second = main.sections.insert(made);
      }
      s.section = it->second;
    }
    // Cached ids are stable, so a surface placed the same way again compares equal and does not
    // clear the flag.
    if (was_cut != s.cut_away || was_counted != s.counted || was_section != s.section) main.target.ready->store(false);
  }
  // Count draws of surfaces that went, and all of them once the cut is gone.
  std::erase_if(state.members.surfaces, [&](const auto& e) { return !regional.contains(e.first); });
  if (!plane) clear_members(state.members, main.mesh_assets);
  log_event(LogLevel::Debug,
            fmt::format("Cut batches: generation={} plane={} materials={} standard={}, hidden={}, shader_clipped={}", p.generation,
                        plane ? fmt::format("Some([{}, {}, {}, {}])", (*plane)[0], (*plane)[1], (*plane)[2], (*plane)[3]) : "None",
                        state.cache.size(), counts[0], counts[1], counts[2]));
}

// Keeps one reservation that matches the quality target's size, and lets it go when the cut, the
// scene or the active target is gone or the camera latch is set. The texture itself is made on the
// render side, which follows the serial stored here.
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
    // The reservation counts as allocated only after the clock has passed the generation noted
    // when it was made.
    if (clock.released(state.count->ready_after)) (void)state.count->reservation.phase(content::ReservationPhase::Allocated);
    return;
  }
  release_count(state, clock);
  // Repeated resizing could pile up memory that is still waiting for release, so no new count is
  // reserved until some of it has gone.
  if (state.count_retired.entries.size() > kMaxRetiredCounts) return;
  // Widened before multiplying, so the product is formed in 64 bits: 1920 by 1080 comes to
  // 58060800 bytes.
  std::uint64_t bytes = std::uint64_t{size[0]} * size[1] * kCountBytesPerPixel;
  auto reservation = bridge.budget->reserve_resource(content::ResourceClass::Targets, 0, bytes);
  if (!reservation) return;  // refused: tried again next frame, the cap stays hidden meanwhile
  std::uint64_t submitted = clock.submitted();
  std::uint64_t ready_after = submitted > std::numeric_limits<std::uint64_t>::max() - 2 ? submitted : submitted + 2;
  // The serial is raised before it is stored, so the first count has serial 1 and differs from the
  // render side's starting 0.
  state.count = CountTarget{size, std::move(*reservation), ready_after, ++state.count_serial};
  main.target.ready->store(false);
  report.lower_redraw(std::chrono::nanoseconds(0));
}

// Shows the cap only when a count is accounted for, so it must run after sync_count to see this
// frame's answer. While hidden, the fill keeps its last values.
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
  // A grid is recognised by its pointer, so a new one must come as a new object. The flag marks
  // the first call, when an absent source would otherwise look already handled.
  if (!state.sky_tracked || source != state.sky_source) {
    if (state.sky_image) main.image_assets.remove(*state.sky_image);
    state.sky_image.reset();
    state.sky_refused.reset();
    if (source) {
      const auto& d = source->dims;
      std::uint64_t n = 0;
      // The products are checked for overflow, so sizes that wrap round cannot match the number of
      // values by accident.
      bool fits = !__builtin_mul_overflow(std::uint64_t{d[0]}, std::uint64_t{d[1]}, &n) && !__builtin_mul_overflow(n, std::uint64_t{d[2]}, &n);
      bool within = std::all_of(d.begin(), d.end(), [&](std::uint32_t side) { return side <= bridge.max_texture_3d; });
      // The size limit is reported only for a grid whose dimensions agree with its values. One
      // that is empty or inconsistent gets no image and no refusal text.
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
    // The source is remembered even when it was refused, so its warning is logged once and not on
    // each call.
    state.sky_source = source;
    state.sky_tracked = true;
  }
  // These stay zero when there is no usable image, which clears an earlier sky from the materials
  // below.
  std::array<float, 4> origin{}, size{};
  ImageId sky = 0;
  if (state.sky_source && state.sky_image) {
    const auto& v = *state.sky_source;
    // The fourth value carries the cell size along with the grid's corner.
    origin = {v.origin[0], v.origin[1], v.origin[2], v.cell_size};
    size = {static_cast<float>(v.dims[0]), static_cast<float>(v.dims[1]), static_cast<float>(v.dims[2]), 0};
    sky = *state.sky_image;
  }
  // Runs on every call, not only when the grid changes, because sync may have added materials that
  // have no sky yet.
  for (const auto& [key, id] : state.cache) {
    const SectionMaterial* m = main.sections.get(id);
    if (m == nullptr || (m->sky_origin == origin && m->sky_size == size && m->sky == sky)) continue;
    SectionMaterial* w = main.sections.get_mut(id);
    w->sky_origin = origin;
    w->sky_size = size;
    w->sky = sky;
  }
}

// Adds the section's state to a status report that is already an object, and otherwise does
// nothing. Absent values are written as null, so the keys are there whether or not a cut is
// active.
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
