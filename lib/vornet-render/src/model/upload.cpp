/*
 * Moves a scene's geometry to the GPU in bounded batches over many frames and decides when the
 * camera may show it. sync_upload drives the work: it drops finished receipts, handles a change of
 * scene, waits for the appearance, then lets upload_batch go on from Upload::next. That cursor
 * counts plan groups when group_regions found something to merge, and meshes otherwise. A new mesh
 * goes through layout_of and then publish_mesh, which admits the memory before build_mesh packs
 * the bytes. Upload carries the state from frame to frame, and clear_geometry resets it before
 * different geometry goes up.
 */
#include "upload.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>

#include "appearance.hpp"
#include "section/sync.hpp"
#include "zones.hpp"
#include "vornet-base/log.hpp"

namespace vornet::render::model {

namespace {

void append(std::vector<std::byte>& out, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::byte*>(p);
  out.insert(out.end(), b, b + n);
}

// Maps -1..1 to -127..127, so both signs have the same range and -128 does not occur. For example
// 0.5 gives 63.5, which lround takes to 64.
std::int8_t snorm(float v) { return static_cast<std::int8_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f)); }

// One region: a 16-unit cell, a material, texture-coordinate presence, a tag.
struct Region {
  // Bit patterns of the cell coordinates as doubles, not integers. They give a consistent order
  // for sorting, though not a numeric one: negative cells sort after positive ones.
  std::array<std::uint64_t, 3> cell{};
  std::uint64_t material = 0;  // 0 none, else index + 1: absent sorts first
  bool textured = false;
  std::uint32_t tag = 0;
  bool back_copy = false;
  // Equality and order share this key, so regions that compare equal end up next to each other
  // after the sort in group_regions. A new field must be added here to keep unlike meshes apart.
  [[nodiscard]] auto key() const { return std::tuple(cell[0], cell[1], cell[2], material, textured, tag, back_copy); }
  friend bool operator==(const Region& a, const Region& b) { return a.key() == b.key(); }
  friend bool operator<(const Region& a, const Region& b) { return a.key() < b.key(); }
};

// True when the placement is a pure translation: elements 3, 7 and 11 are left unchecked. Merging
// relies on this, because upload_batch adds the translation to positions and copies normals
// unchanged.
bool identity_linear(const std::array<float, 12>& m) {
  return m[0] == 1 && m[5] == 1 && m[10] == 1 && m[1] == 0 && m[2] == 0 && m[4] == 0 && m[6] == 0 && m[8] == 0 &&
         m[9] == 0;
}
}  // namespace

Outcome<std::uint64_t> MeshLayout::upload_bytes() const {
  // Tests by division before multiplying, since the product itself would wrap. The zero test keeps
  // the division defined.
  if (vertices != 0 && stride > UINT64_MAX / vertices) return std::unexpected("Mesh upload size overflow");
  std::uint64_t v = stride * vertices;
  if (v > UINT64_MAX - index_bytes) return std::unexpected("Mesh upload size overflow");
  return v + index_bytes;
}

MeshLayout layout_of(const SceneGeometry& g) {
  MeshLayout l;
  // One zero-length or non-finite normal puts the whole mesh on float normals, because build_mesh
  // divides by the length when it packs them. A mesh without normals also takes the float form.
  l.compressed_normals = !g.normals.empty() && std::all_of(g.normals.begin(), g.normals.end(), [](const auto& n) {
    float q = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    return std::isfinite(q) && q > 0;
  });
  // Position, normal and texture coordinate in bytes: 12 + 4 + 8 = 24 with packed normals and
  // coordinates, 12 + 12 = 24 with float normals and no coordinates.
  l.stride = 12 + (l.compressed_normals ? 4 : 12) + (g.uvs.empty() ? 0 : 8);
  l.vertices = g.positions.size();
  // An empty index list also counts as 16-bit, which is harmless to the size because index_bytes
  // is then 0.
  l.u16 = std::all_of(g.indices.begin(), g.indices.end(), [](std::uint32_t i) { return i < 65'536; });
  l.index_bytes = g.indices.size() * (l.u16 ? 2 : 4);
  return l;
}

// Interleaves the attributes vertex by vertex in the order the layout declares. The layout must
// come from layout_of on the same geometry, or strides, offsets and index width will not match the
// data.
Outcome<MeshData> build_mesh(const SceneGeometry& g, const MeshLayout& layout) {
  MeshData m;
  m.layout.stride = static_cast<std::uint32_t>(layout.stride);
  m.layout.count = g.uvs.empty() ? 2 : 3;
  m.layout.attributes[0] = {0, gpu::VertexFormat::Float3, 0};
  m.layout.attributes[1] = {1, layout.compressed_normals ? gpu::VertexFormat::Snorm8x4 : gpu::VertexFormat::Float3, 12};
  // Texture coordinates follow the normal: 12 + 4 = 16 when it is packed, 12 + 12 = 24 when it is
  // not.
  if (!g.uvs.empty()) m.layout.attributes[2] = {2, gpu::VertexFormat::Float2, layout.compressed_normals ? 16u : 24u};
  m.vertices.reserve(layout.stride * layout.vertices);
  // The box starts inside out, so the first vertex sets both corners. With no positions it stays
  // that way.
  m.min = {INFINITY, INFINITY, INFINITY};
  m.max = {-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t i = 0; i < g.positions.size(); ++i) {
    append(m.vertices, g.positions[i].data(), 12);
    for (int k = 0; k < 3; ++k) {
      m.min[k] = std::min(m.min[k], g.positions[i][k]);
      m.max[k] = std::max(m.max[k], g.positions[i][k]);
    }
    // A vertex without a normal gets +z. This happens in the float form only, unless the normals
    // list is shorter than the positions.
    std::array<float, 3> n = i < g.normals.size() ? g.normals[i] : std::array<float, 3>{0, 0, 1};
    if (layout.compressed_normals) {
      float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      std::int8_t packed[4] = {snorm(n[0] / len), snorm(n[1] / len), snorm(n[2] / len), 0};
      append(m.vertices, packed, 4);
    } else {
      append(m.vertices, n.data(), 12);
    }
    // Indexed by vertex with no length test here, so a non-empty uvs list needs an entry for each
    // position.
    if (!g.uvs.empty()) append(m.vertices, g.uvs[i].data(), 8);
  }
  if (g.indices.empty()) {
    m.index_type = gpu::IndexType::None;
    m.count = static_cast<std::uint32_t>(g.positions.size());
  } else if (layout.u16) {
    m.index_type = gpu::IndexType::U16;
    for (std::uint32_t i : g.indices) {
      // Without this test the cast would silently wrap, for example 65,536 to 0, if the layout was
      // made for other indices.
      if (i > 65'535) return std::unexpected("Mesh index exceeds U16 layout");
      auto v = static_cast<std::uint16_t>(i);
      append(m.indices, &v, 2);
    }
    m.count = static_cast<std::uint32_t>(g.indices.size());
  } else {
    m.index_type = gpu::IndexType::U32;
    append(m.indices, g.indices.data(), g.indices.size() * 4);
    m.count = static_cast<std::uint32_t>(g.indices.size());
  }
  return m;
}

// Sorts meshes by region and cuts runs of equal regions into groups that upload_batch merges into
// one mesh each. A null result is not an error: it makes the upload go mesh by mesh. That happens
// for missing or mismatched bounds, fewer than 2 or more than 65,536 meshes, refused memory, or
// when no two meshes join.
std::shared_ptr<const Plan> group_regions(const ModelScene& scene,
                                          const std::shared_ptr<content::PreparationBudget>& budget) {
  std::size_t n = scene.mesh_count();
  if (!scene.mesh_bounds || scene.mesh_bounds->size() != n || n < 2 || n > 65'536) return nullptr;
  auto reservation = budget->reserve_resource(content::ResourceClass::Meshes, n * 192 + 1024, 0);
  if (!reservation) return nullptr;
  const auto& meshes = *scene.meshes;
  // Geometry used by several meshes stays out of merging, so it can still be uploaded once and
  // shared through Upload::meshes.
  std::map<const SceneGeometry*, std::size_t> uses;
  for (const auto& m : meshes) ++uses[m.geometry.get()];
  // Gives the region of a mesh that may merge, or nothing for one that must be drawn by itself: a
  // zone, a rotated or scaled placement, too much geometry, or a see-through material.
  auto region_of = [&](std::size_t i) -> std::optional<Region> {
    const SceneMesh& m = meshes[i];
    const SceneGeometry& g = *m.geometry;
    if (!identity_linear(m.placement) || scene.is_zone(m.ids[1])) return std::nullopt;
    // The size limits equal those of a whole group, so a mesh that passes fits at least a group of
    // its own. Normals must match positions one to one, or the merged arrays would fall out of
    // step.
    if (g.positions.size() > 4096 || g.indices.empty() || g.indices.size() > 12'288 ||
        g.normals.size() != g.positions.size())
      return std::nullopt;
    const auto* appearance = scene.appearance.get();
    if (appearance != nullptr && m.material && *m.material < appearance->materials.size()) {
      const auto& mat = appearance->materials[*m.material];
      bool textured = mat.texture && mat.alpha_mask && *mat.texture < appearance->textures.size();
      // Transparent surfaces keep their own draw, which also lets upload_batch skip the blended
      // companion for merged batches.
      if (mat.rgba[3] < 1.0f) return std::nullopt;
      if (textured && !g.uvs.empty()) {
        const auto& t = appearance->textures[*mat.texture];
        if (t.has_alpha || t.has_translucency) return std::nullopt;
      }
    }
    Region r{{}, m.material ? std::uint64_t{*m.material} + 1 : 0, !g.uvs.empty(), scene.tag(i), m.back_copy};
    const Aabb& b = (*scene.mesh_bounds)[i];
    for (int k = 0; k < 3; ++k) {
      // The box must lie in one cell on each axis. From 17 to 30 both ends give 1 and the mesh
      // qualifies; from 30 to 33 they give 1 and 2 and it does not. Adding 0.0 turns -0.0 into
      // 0.0, so the bit comparison does not split equal cells.
      double lo = std::floor(b.min[k] * 0.0625) + 0.0, hi = std::floor(b.max[k] * 0.0625) + 0.0;
      if (!std::isfinite(lo) || std::bit_cast<std::uint64_t>(lo) != std::bit_cast<std::uint64_t>(hi)) return std::nullopt;
      r.cell[k] = std::bit_cast<std::uint64_t>(lo);
    }
    return r;
  };
  std::vector<std::pair<std::optional<Region>, std::size_t>> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    entries.emplace_back(uses[meshes[i].geometry.get()] == 1 ? region_of(i) : std::nullopt, i);
  // Meshes without a region come first, then equal regions lie side by side. The mesh index breaks
  // ties, so the result is repeatable and a group's first source has its lowest index.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.first.has_value() != b.first.has_value()) return !a.first.has_value();
    if (a.first && !(*a.first == *b.first)) return *a.first < *b.first;
    return a.second < b.second;
  });
  auto plan = std::make_shared<Plan>(Plan{{}, {}, scene.meshes, std::move(*reservation)});
  std::size_t vertices = 0, indices = 0;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const auto& g = *meshes[entries[e].second].geometry;
    // Only the previous entry is compared, which is enough after the sort. A region over the
    // limits is split: of three meshes with 2,000 vertices, two join at 4,000 and the third starts
    // a new group, since 6,000 exceeds 4,096.
    bool joins = e > 0 && entries[e].first && entries[e - 1].first && *entries[e].first == *entries[e - 1].first &&
                 plan->groups.back().second - plan->groups.back().first < 64 &&
                 vertices + g.positions.size() <= 4096 && indices + g.indices.size() <= 12'288;
    if (joins) {
      plan->groups.back().second += 1;
      vertices += g.positions.size();
      indices += g.indices.size();
    } else {
      // A group is a half-open range of positions in sources, not of mesh indices.
      plan->groups.emplace_back(plan->sources.size(), plan->sources.size() + 1);
      vertices = g.positions.size();
      indices = g.indices.size();
    }
    plan->sources.push_back(entries[e].second);
  }
  // Puts the groups back in scene order by first source. The ranges move but sources stays as it
  // is, so they remain valid.
  std::sort(plan->groups.begin(), plan->groups.end(),
            [&](auto a, auto b) { return plan->sources[a.first] < plan->sources[b.first]; });
  if (plan->groups.size() == n) return nullptr;
  // The first reservation was an estimate covering the sort entries and the use map too. It now
  // shrinks to what the plan keeps: 8 bytes for a source, 16 for a group, plus a fixed 1,024.
  std::uint64_t size = plan->sources.capacity() * 8 + plan->groups.capacity() * 16 + 1024;
  if (!plan->reservation.reduce_to(size, 0) || !plan->reservation.phase(content::ReservationPhase::Allocated))
    return nullptr;
  return plan;
}

std::vector<const SceneMesh*> Plan::sources_of(std::pair<std::size_t, std::size_t> range) const {
  std::vector<const SceneMesh*> out;
  // A reversed or overlong range gives an empty list. The pointers returned lead into the plan's
  // mesh list, so they must not outlive it.
  if (range.first > range.second || range.second > sources.size() || !meshes) return out;
  for (std::size_t s = range.first; s < range.second; ++s)
    if (sources[s] < meshes->size()) out.push_back(&(*meshes)[sources[s]]);
  return out;
}

std::vector<const SceneMesh*> Plan::merged_sources() const {
  std::vector<const SceneMesh*> out;
  // Groups of one are left out, as they are drawn from their own mesh with their own placement.
  for (auto range : groups)
    if (range.second - range.first >= 2)
      for (const SceneMesh* m : sources_of(range)) out.push_back(m);
  return out;
}

Outcome<void> clear_geometry(MainState& main) {
  Upload& u = main.upload;
  u.receipts.clear();
  // The list is moved out first, so Upload holds no entry for a surface that is being taken down.
  auto entities = std::move(u.entities);
  u.entities.clear();
  std::optional<Text> failure;
  for (auto [entity, mesh] : entities) {
    // Surfaces go even after a removal has failed, so none is left drawing. The first error is
    // kept and returned once the state has been reset.
    main.surfaces.despawn(entity);
    if (failure) continue;
    if (auto r = main.publisher->remove(mesh, main.mesh_assets); !r) failure = r.error();
  }
  u.mesh_removals = u.mesh_uploads;
  u.meshes.clear();
  u.plan.reset();
  // Zone materials are dropped after the surfaces that name them are gone.
  zones::clear(u, main.material_assets);
  u.regional_batches = 0;
  u.next = 0;
  if (failure) return std::unexpected(*failure);
  return {};
}

// Memory is admitted before build_mesh allocates anything, so a refusal returns without work to
// undo. The admission then moves into the publisher along with the mesh.
Outcome<MeshId> publish_mesh(MainState& main, const std::shared_ptr<content::PreparationBudget>& budget,
                             const SceneGeometry& g, const MeshLayout& layout) {
  auto admission = main.publisher->reserve_layout(budget, layout.stride, layout.vertices, layout.index_bytes);
  if (!admission) return std::unexpected(admission.error());
  std::optional<content::Reservation> normals;
  if (layout.compressed_normals) {
    // Packing normals takes an extra staging allowance of 12 bytes per normal, held until this
    // function returns.
    auto r = budget->reserve_resource(content::ResourceClass::Staging, g.normals.size() * 12, 0);
    if (!r) return std::unexpected(r.error().detail);
    normals.emplace(std::move(*r));
  }
  auto mesh = build_mesh(g, layout);
  if (!mesh) return std::unexpected(mesh.error());
  return main.publisher->publish(std::move(*admission), std::move(*mesh), main.mesh_assets);
}

std::optional<MaterialId> surface_material(const Appearance& appearance, const SceneMesh& mesh) {
  // upload_batch makes the same choice inline for non-zone surfaces, so a change to one belongs in
  // both. An index past the end falls through to the fallback.
  if (mesh.material && *mesh.material < appearance.materials.size()) {
    auto pair = appearance.materials[*mesh.material];
    return mesh.geometry->uvs.empty() ? pair.first : pair.second;
  }
  return appearance.fallback;
}

std::optional<AtlasRegion> surface_region(const Appearance& appearance, const SceneMesh& mesh) {
  if (!mesh.material || *mesh.material >= appearance.atlas_regions.size() || mesh.geometry->uvs.empty())
    return std::nullopt;
  return appearance.atlas_regions[*mesh.material];
}

namespace {

struct BatchContext {
  MainState& main;
  const ModelScene& scene;
  const std::shared_ptr<content::PreparationBudget>& budget;
  const GpuCompletion& clock;
  // Surfaces with a mesh so far. It advances only after the instance commit, so the next item asks
  // for room on top of what is really taken.
  std::uint64_t entity_count;
};


// Stops (success) at a capacity bound; returns an error text otherwise.
Outcome<void> upload_batch(BatchContext& cx) {
  Upload& u = cx.main.upload;
  const auto& meshes = *cx.scene.meshes;
  std::uint64_t batch = cx.scene.zones && !cx.scene.zones->empty() ? 512 : 1024;
  std::uint64_t total = u.total();
  std::uint64_t end = std::min(u.next + batch, total);
  std::uint64_t bytes = 0;
  const auto& appearance = u.appearance;
  while (u.next < end) {
    std::size_t mesh_index = 0;
    bool merged = false;
    // With a plan the cursor selects a group, and its first source stands for the group in the
    // lookups below. Without one the cursor is the mesh index itself.
    if (u.plan) {
      if (u.next >= u.plan->groups.size()) return std::unexpected("Missing source mesh for upload");
      auto range = u.plan->groups[u.next];
      if (range.first >= u.plan->sources.size()) return std::unexpected("Missing source mesh for upload");
      mesh_index = u.plan->sources[range.first];
      merged = range.second - range.first >= 2;
    } else {
      mesh_index = u.next;
    }
    if (mesh_index >= meshes.size()) return std::unexpected("Missing source mesh for upload");
    const SceneMesh& mesh = meshes[mesh_index];
    bool zone = cx.scene.is_zone(mesh.ids[1]);
    auto cached = u.meshes.find(mesh.geometry.get());
    // A merged batch is always new geometry. Otherwise a mesh whose geometry pointer was seen
    // before reuses the published mesh.
    bool new_mesh = merged || cached == u.meshes.end();
    // Several meshes can belong to one zone shape, so only the one with triangle 0 asks for the
    // outline, and the key of two ids stops a second copy.
    const OutlinePoints* points = zone && mesh.triangle == 0 ? cx.scene.outline(mesh) : nullptr;
    bool outline = points != nullptr && !points->empty() && !u.outlines.contains({mesh.ids[0], mesh.ids[2]});
    std::size_t needed = (new_mesh ? 1 : 0) + (outline ? 1 : 0);
    std::size_t reusable = cx.main.receipts.free_slots();
    // The inner minimum keeps the unsigned subtraction from wrapping when more publications are
    // pending than the limit.
    std::size_t places = kMaxPendingPublications - std::min(kMaxPendingPublications, cx.main.publisher->pending());
    // The second test leaves at least one receipt slot over: an item needing 1 mesh waits with 1
    // free slot and proceeds with 2. Even an item needing none waits when no slot is free.
    if (needed > std::min(reusable, places) || needed >= reusable) return {};
    // Materials.
    MaterialId material = 0;
    std::optional<MaterialId> companion;
    bool textured_geometry = !mesh.geometry->uvs.empty();
    if (zone) {
      material = zones::materials(u, cx.scene, mesh.material, cx.main.material_assets).first;
    } else if (mesh.material && *mesh.material < appearance.materials.size()) {
      auto pair = appearance.materials[*mesh.material];
      material = textured_geometry ? pair.second : pair.first;
      if (!merged && textured_geometry && *mesh.material < appearance.blend_variants.size())
        companion = appearance.blend_variants[*mesh.material];
    } else if (appearance.fallback) {
      material = *appearance.fallback;
    } else {
      // No material can be chosen, so the item stays at the cursor instead of being spawned
      // without one.
      return {};
    }
    // Merged geometry of the group, in scene space (translations applied).
    std::optional<SceneGeometry> merged_geometry;
    std::optional<content::Reservation> merged_memory;
    if (merged) {
      auto range = u.plan->groups[u.next];
      std::uint64_t vcount = 0, icount = 0;
      for (std::size_t s = range.first; s < range.second; ++s)
        if (u.plan->sources[s] < meshes.size()) {
          vcount += meshes[u.plan->sources[s]].geometry->positions.size();
          icount += meshes[u.plan->sources[s]].geometry->indices.size();
        }
      // 32 bytes a vertex covers position, normal and texture coordinate as floats (12 + 12 + 8),
      // and 4 covers an index. The sources are counted first so the copy is admitted before it is
      // made.
      auto r = cx.budget->reserve_resource(content::ResourceClass::Staging, vcount * 32 + icount * 4, 0);
      if (!r) {
        // Pending publications may still give memory back, so a refusal then means waiting. With
        // none pending, waiting would not help and the refusal becomes an error. The later
        // admissions follow the same rule.
        if (cx.main.publisher->pending() > 0) return {};
        return std::unexpected(r.error().detail);
      }
      merged_memory.emplace(std::move(*r));
      SceneGeometry out;
      bool any_uv = false;
      for (std::size_t s = range.first; s < range.second; ++s)
        if (u.plan->sources[s] < meshes.size()) any_uv = any_uv || !meshes[u.plan->sources[s]].geometry->uvs.empty();
      for (std::size_t s = range.first; s < range.second; ++s) {
        if (u.plan->sources[s] >= meshes.size()) continue;
        const SceneMesh& src = meshes[u.plan->sources[s]];
        std::uint64_t offset = out.positions.size();
        if (offset > UINT32_MAX) return std::unexpected("Regional vertex offset overflow");
        for (const auto& p : src.geometry->positions)
          out.positions.push_back({p[0] + src.placement[3], p[1] + src.placement[7], p[2] + src.placement[11]});
        out.normals.insert(out.normals.end(), src.geometry->normals.begin(), src.geometry->normals.end());
        if (any_uv) {
          // Zero coordinates stand in for a source that has none, which keeps uvs as long as
          // positions.
          if (src.geometry->uvs.empty()) out.uvs.resize(out.uvs.size() + src.geometry->positions.size());
          else out.uvs.insert(out.uvs.end(), src.geometry->uvs.begin(), src.geometry->uvs.end());
        }
        // Indices are shifted past the vertices already copied: after a first source of 100
        // vertices, index 5 of the second becomes 105.
        for (std::uint32_t i : src.geometry->indices) out.indices.push_back(static_cast<std::uint32_t>(i + offset));
      }
      merged_geometry = std::move(out);
    }
    const SceneGeometry& geometry = merged ? *merged_geometry : *mesh.geometry;
    std::optional<MeshLayout> layout;
    std::uint64_t item_bytes = 0;
    if (new_mesh) {
      if (auto problem = check_geometry(geometry)) return std::unexpected(*problem);
      layout = layout_of(geometry);
      auto b = layout->upload_bytes();
      if (!b) return std::unexpected(b.error());
      item_bytes = *b;
    }
    // The first item of a batch may exceed the byte limit. Otherwise a mesh larger than
    // kBatchBytes would never be uploaded.
    if (bytes != 0 && bytes + item_bytes > kBatchBytes) return {};
    std::uint64_t count = cx.entity_count + 1 + (companion ? 1 : 0) + (outline ? 1 : 0);
    // Instance room is prepared before anything is published and committed afterwards, so a
    // refusal here leaves no mesh to take back.
    auto admission = cx.main.instances.prepare_count(count, cx.budget, cx.clock);
    if (!admission) {
      if (cx.main.publisher->pending() > 0) return {};
      return std::unexpected(admission.error());
    }
    // The outline goes first: while earlier publications hold the budget,
    // the whole item waits for room instead of failing halfway.
    std::optional<MeshId> outline_mesh;
    if (outline) {
      auto published = zones::publish_outline(*points, cx.main.mesh_assets, *cx.main.publisher, cx.budget);
      if (!published) {
        if (cx.main.publisher->pending() > 0) return {};
        return std::unexpected(published.error());
      }
      outline_mesh = *published;
    }
    MeshId mesh_id = 0;
    if (new_mesh) {
      if (!layout) return std::unexpected("Missing upload mesh layout");
      auto published = publish_mesh(cx.main, cx.budget, geometry, *layout);
      if (!published) {
        // The outline is not recorded yet, and the whole item will be retried, so it is withdrawn
        // to avoid publishing it twice.
        if (outline_mesh) {
          if (auto removed = cx.main.publisher->remove(*outline_mesh, cx.main.mesh_assets); !removed)
            return std::unexpected(removed.error());
        }
        if (cx.main.publisher->pending() > 0) return {};
        return std::unexpected(published.error());
      }
      mesh_id = *published;
      ++u.mesh_uploads;
      // A merged mesh is not cached: filed under the first source's geometry, it would draw the
      // whole group wherever that geometry is used.
      if (!merged) u.meshes.emplace(mesh.geometry.get(), mesh_id);
    } else {
      mesh_id = cached->second;
    }
    if (auto c = cx.main.instances.commit(std::move(*admission), cx.clock); !c) {
      if (outline_mesh) (void)cx.main.publisher->remove(*outline_mesh, cx.main.mesh_assets);
      return c;
    }
    cx.entity_count = count;
    if (merged) ++u.regional_batches;
    Surface s;
    s.mesh = mesh_id;
    s.material = material;
    s.tag = cx.scene.tag(mesh_index);
    s.back_copy = mesh.back_copy;  // a merged batch holds only back copies or none
    // Merged vertices already include their translations, so the batch keeps the default
    // transform.
    if (!merged) s.transform = mesh.placement;
    bool glazing = false;
    if (!zone && mesh.material && cx.scene.appearance && *mesh.material < cx.scene.appearance->materials.size()) {
      const auto& m = cx.scene.appearance->materials[*mesh.material];
      auto host = cx.scene.glazing.find(mesh.ids[1]);
      // Glazing is an untextured, faint material on a host the scene lists. With opacity 0.3 it
      // counts on most hosts (limit 0.4) but not in a wall or ceiling (limit 0.15).
      glazing = host != cx.scene.glazing.end() && !m.texture && m.rgba[3] > 0 &&
                m.rgba[3] <= (host->second == vornet::model::GlazingHost::WallOrCeiling ? 0.15f : 0.4f);
      if (m.rgba[3] < 1.0f) s.shadow_caster = false;
    }
    // Zones and glazing are left off the reflection layer; the other surfaces are drawn on both.
    s.layers = zone || glazing ? kLayerModel : kLayerModel | kLayerReflection;
    if (zone) {
      s.shadow_caster = false;
      s.zone_draw = true;
      s.zone_fill = true;
    }
    // A merged batch shares one material, so its first source speaks for it.
    s.reflective = section::reflective(cx.scene, mesh);
    if (!zone) s.region = surface_region(appearance, mesh);
    // Surfaces that may draw with a section material even uncut are placed
    // by the next section pass; the others already draw as they should.
    s.pending = zone || glazing || s.reflective || s.region;
    if (merged) {
      s.plan = u.plan;
      s.range = u.plan->groups[u.next];
      s.name = "Regional opaque model batch";
    } else {
      s.source_ids = mesh.ids;
      s.name = fmt::format("SDA {} / {} / {} / triangle {}", mesh.ids[0].to_string(), mesh.ids[1].to_string(),
                           mesh.ids[2].to_string(), mesh.triangle);
    }
    std::uint64_t entity = cx.main.surfaces.spawn(s);
    if (companion) {
      // The companion copies the finished surface, so it shares mesh, transform and region, and is
      // tied to it through parent. It casts no shadow, as the main surface already handles that.
      Surface c = s;
      c.material = *companion;
      c.companion = true;
      c.reflective = false;
      // The soft edge reads the same rectangle of the page as the surface.
      c.pending = zone || glazing || c.region;
      c.parent = entity;
      c.shadow_caster = false;
      c.name = "Blended texture alpha pass";
      cx.main.surfaces.spawn(std::move(c));
    }
    u.entities.emplace_back(entity, mesh_id);
    // The cursor moves only once the item's surface exists, so an item interrupted earlier is
    // repeated from the start.
    ++u.next;
    if (outline_mesh) {
      auto line = zones::materials(u, cx.scene, mesh.material, cx.main.material_assets).second;
      ++u.mesh_uploads;
      u.outlines.emplace(OutlineKey{mesh.ids[0], mesh.ids[2]}, *outline_mesh);
      u.entities.push_back(zones::spawn_outline(mesh, line, *outline_mesh, cx.main.surfaces));
    }
    bytes += item_bytes;
    if (bytes > kBatchBytes - 1) return {};
  }
  return {};
}

// Remembering the generation makes sync_upload return early while the same request stands, so a
// failure is not retried each frame. Without a message an earlier failure is left in place.
void record_result(Upload& u, std::uint64_t generation, ModelReport& report, const std::optional<Text>& message) {
  if (!message) return;
  u.failed = generation;
  report.failure = *message;
}

void place_camera(MainState& main, const ModelBridge& bridge, const ModelScene& scene);

}  // namespace

// Compares the scene by pointer, so an equal scene held in another object does not count as ready.
bool assets_ready(const MainState& main, const ModelScene* scene, std::uint64_t generation) {
  const Upload& u = main.upload;
  if (u.failed == generation || u.scene.get() != scene || !u.appearance_ready) return false;
  return u.complete();
}

// Runs once a frame and does a bounded amount of work. The order matters: finished work is retired
// first to make room, the appearance comes before the geometry that uses its materials, and a
// scene is acknowledged only in a frame that uploads nothing.
void sync_upload(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock) {
  Upload& u = main.upload;
  const auto& p = bridge.presentation;
  std::erase_if(u.receipts, [&](const auto& r) { return r->complete(clock); });
  std::erase_if(u.retiring, [&](const auto& e) { return clock.released(e.first); });
  if (auto f = finish_images(u.appearance, clock); !f) record_result(u, p.generation, report, f.error());
  // A failed generation rests until a new one is requested. Removing the scene still passes, so
  // the clean-up below can run.
  if (p.scene && u.failed == p.generation) return;
  if (!p.scene) {
    if (auto r = clear_geometry(main); !r) report.error = r.error();
    clear_appearance(u.appearance, main, clock);
    if (main.surfaces.items.empty()) main.instances.close(clock);
    u.scene.reset();
    report.presented_scene.reset();
    u.camera_layers = 0;
    return;
  }
  // Resident textures depend on the resolution and mipmap settings, so a change there counts as a
  // transition. Otherwise set_resolution deals with such changes further down.
  bool resident = p.scene->resident_textures != nullptr;
  bool settings_same = !resident || (u.appearance.mip_skip == bridge.texture_skip &&
                                     u.appearance.keep_mips == p.optimizations.mipmaps);
  if (u.scene != p.scene || !settings_same) {
    bool same_appearance = settings_same && u.scene && u.scene->appearance == p.scene->appearance;
    bool same_meshes = u.scene && u.scene->meshes == p.scene->meshes;
    std::uint64_t transition = clock.begin_transition();
    log_event(LogLevel::Debug, "Model transition: begin",
              {{"transition", std::to_string(transition)}, {"generation", std::to_string(p.generation)},
               {"meshes", std::to_string(p.scene->mesh_count())}, {"same_meshes", same_meshes ? "true" : "false"},
               {"same_appearance", same_appearance ? "true" : "false"},
               {"submitted", std::to_string(clock.submitted())}, {"completed", std::to_string(clock.completed())}});
    bool no_zones = !p.scene->zones || p.scene->zones->empty();
    // Geometry survives a change of appearance only without a plan and without zones: the grouping
    // depends on opacity and textures, and zone colours come from the scene materials.
    bool keep = settings_same && same_meshes && (same_appearance || (!u.plan && no_zones));
    if (!keep) {
      if (auto r = clear_geometry(main); !r) report.error = r.error();
      if (main.surfaces.items.empty()) main.instances.close(clock);
      u.plan = group_regions(*p.scene, bridge.budget);
    }
    if (!same_appearance) clear_appearance(u.appearance, main, clock);
    u.scene = p.scene;
    u.appearance.mip_skip = bridge.texture_skip;
    u.appearance.keep_mips = p.optimizations.mipmaps;
    // When geometry is kept, the presented scene stays too, which lets the camera go on showing
    // the model while the new appearance loads.
    if (!keep) report.presented_scene.reset();
    main.target.ready->store(false);
  }
  // Static because source is a reference that may refer to it for the rest of the call.
  static const vornet::model::ModelAppearance kEmpty;
  const auto& source = p.scene->appearance ? *p.scene->appearance : kEmpty;
  bool ready = false;
  if (resident) {
    auto uploaded = native_upload(u.appearance, *p.scene, main, bridge, p.unlit);
    if (!uploaded) {
      record_result(u, p.generation, report, uploaded.error());
      return;
    }
    ready = *uploaded;
  } else if (set_resolution(u.appearance, source, main.image_assets, bridge.texture_skip, p.optimizations.mipmaps)) {
    auto uploaded = upload_appearance(u.appearance, source, main, bridge.budget, p.unlit);
    if (!uploaded) {
      record_result(u, p.generation, report, uploaded.error());
      return;
    }
    ready = *uploaded;
  }
  apply_lighting(u.appearance, source, main.material_assets, p.unlit, p.enhanced_shading);
  u.appearance_ready = ready;
  // The model stays hidden until the last item is up, so a half-uploaded scene is not shown.
  std::uint8_t layers = (ready || report.presented_scene) && u.next == u.total() ? kLayerModel : 0;
  if (layers != u.camera_layers) main.target.ready->store(false);  // what the camera sees changed
  u.camera_layers = layers;
  place_camera(main, bridge, *p.scene);
  if (!ready) {
    main.target.ready->store(false);
    return;
  }
  // At most 32 receipts are outstanding: with 31 one more batch may start, with 32 the upload
  // waits until the GPU completes one.
  if (u.next < u.total() && u.receipts.size() <= 31) {
    // Publications the GPU has finished with make room for this batch now
    // rather than after it (their release also runs at the end of the frame).
    main.publisher->release();
    // Reserved before the batch, so meshes are not published without a receipt to track them.
    auto receipt = UploadReceipt::reserve(kMaxReceiptDependencies, bridge.budget);
    if (!receipt) {
      record_result(u, p.generation, report, receipt.error());
      return;
    }
    std::size_t before_entities = u.entities.size();
    std::uint64_t before_next = u.next;
    BatchContext cx{main, *p.scene, bridge.budget, clock, main.surfaces.with_mesh()};
    auto batch = upload_batch(cx);
    std::optional<Text> failure;
    if (!batch) failure = batch.error();
    // Runs after a failed batch as well, because items finished before the failure are already in
    // use and need a receipt.
    if (u.entities.size() > before_entities) {
      std::vector<MeshId> meshes;
      std::vector<ImageId> images;
      for (std::size_t i = before_entities; i < u.entities.size(); ++i) meshes.push_back(u.entities[i].second);
      for (std::uint64_t item = before_next; item < u.next; ++item) {
        // The first source is enough for a group, since its members share one material and hence
        // one texture.
        std::size_t index = u.plan ? u.plan->sources[u.plan->groups[item].first] : item;
        const SceneMesh& m = (*p.scene->meshes)[index];
        if (p.scene->is_zone(m.ids[1]) || !m.material || *m.material >= source.materials.size()) continue;
        const auto& mat = source.materials[*m.material];
        if (mat.texture && *mat.texture < u.appearance.images.size() && u.appearance.images[*mat.texture])
          images.push_back(*u.appearance.images[*mat.texture]);
      }
      // Surfaces can share meshes and images, so duplicates are removed and the receipt names each
      // once.
      std::sort(meshes.begin(), meshes.end());
      meshes.erase(std::unique(meshes.begin(), meshes.end()), meshes.end());
      std::sort(images.begin(), images.end());
      images.erase(std::unique(images.begin(), images.end()), images.end());
      auto finished = UploadReceipt::finish(std::move(*receipt), meshes, images);
      if (!finished) {
        if (!failure) failure = finished.error();
      } else if (auto reg = main.receipts.register_receipt(*finished); !reg) {
        if (!failure) failure = reg.error();
      } else {
        u.receipts.push_back(*finished);
      }
    }
    record_result(u, p.generation, report, failure);
    main.target.ready->store(false);
    return;
  }
  // Reached when no batch ran in this frame. The ready flag was cleared by each batch, so it must
  // have been set again since the last change before the scene counts as presented.
  if (!p.scene->regional() && u.complete() && main.target.ready->load()) {
    report.presented_scene = p.scene;
    if (p.opening) {
      log_event(LogLevel::Debug, "Model transition: presentation acknowledged", {{"generation", std::to_string(p.generation)}});
      report.presented = p.generation;
    }
  }
}

namespace {
// Builds a right-handed view and a projection whose depth runs from 1 at the near plane to 0 at
// the far plane.
void place_camera(MainState& main, const ModelBridge& bridge, const ModelScene& scene) {
  ModelTarget& t = main.target;
  float aspect = static_cast<float>(bridge.viewport_width) / static_cast<float>(std::max<std::uint32_t>(bridge.viewport_height, 1));
  auto f = bridge.presentation.camera.frame(scene.scale, aspect);
  std::array<float, 3> fwd{f.target[0] - f.eye[0], f.target[1] - f.eye[1], f.target[2] - f.eye[2]};
  float len = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
  // Written as a negated test so that a NaN length also takes the default direction.
  if (!(len > 0)) fwd = {0, 0, -1};
  else for (auto& v : fwd) v /= len;
  // Model space is z-up; fall back to y-up when looking straight down.
  std::array<float, 3> up{0, 0, 1};
  // Near vertical, forward and z-up are almost parallel and their cross product would shrink
  // towards zero, leaving the division by sl undefined. This covers looking up as well as down.
  if (std::abs(fwd[2]) > 0.999f) up = {0, 1, 0};
  std::array<float, 3> side{fwd[1] * up[2] - fwd[2] * up[1], fwd[2] * up[0] - fwd[0] * up[2], fwd[0] * up[1] - fwd[1] * up[0]};
  float sl = std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
  for (auto& v : side) v /= sl;
  std::array<float, 3> u2{side[1] * fwd[2] - side[2] * fwd[1], side[2] * fwd[0] - side[0] * fwd[2], side[0] * fwd[1] - side[1] * fwd[0]};
  auto dot = [](auto a, auto b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  // Stored by columns: the axes lie across the first three groups of four, and the last group
  // moves the eye to the origin. Forward is negated because the camera looks along -z.
  t.view = {side[0], u2[0], -fwd[0], 0, side[1], u2[1], -fwd[1], 0, side[2], u2[2], -fwd[2], 0,
            -dot(side, f.eye), -dot(u2, f.eye), dot(fwd, f.eye), 1};
  float g = 1.0f / std::tan(f.fov_radians / 2);
  float n = f.near_plane, fa = f.far_plane;
  // With near 1 and far 101 the depth terms are 0.01 and 1.01: a point at z = -1 gives 1.00 / 1 =
  // 1, and one at z = -101 gives 0 / 101 = 0.
  t.projection = {g / aspect, 0, 0, 0, 0, g, 0, 0, 0, 0, n / (fa - n), -1, 0, 0, n * fa / (fa - n), 0};
  t.eye = f.eye;
}
}  // namespace

}  // namespace vornet::render::model
