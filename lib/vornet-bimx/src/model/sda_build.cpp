// The SDA resident build: estimate and reserve, materials, one mesh per
// definition with its placements and world bounds, then the textures in use.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "vornet-bimx/model/sda.hpp"

namespace vornet::bimx::model::sda::resident {

namespace {

constexpr const char* kCanceled = "Model loading canceled";
namespace tx = ::vornet::texture;

Status cancelled_check(const CancelCheck& cancel) { return operation::check_cancelled(cancel, kCanceled); }

// An axis-aligned box that grows one placed point at a time. While any is false, min and max hold
// zeros that stand for no point, so a reader must check any first, as build does before it sets
// the bounds.
struct World {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
  bool any = false;
  // The first point seeds both corners. After that a NaN coordinate is skipped, and a NaN left by
  // the seed gives way to the first real number on that axis, so one bad coordinate does not blank
  // an axis for good.
  void merge(const std::array<double, 3>& p) {
    if (!any) {
      min = max = p;
      any = true;
      return;
    }
    for (std::size_t a = 0; a < 3; ++a) {
      if (!std::isnan(p[a]) && (std::isnan(min[a]) || p[a] < min[a])) min[a] = p[a];
      if (!std::isnan(p[a]) && (std::isnan(max[a]) || p[a] > max[a])) max[a] = p[a];
    }
  }
};

struct LocalBox {
  std::array<float, 3> min{};
  std::array<float, 3> max{};
};

// Grows world by one placement of a mesh. The caller passes the same cache for the placements of
// one mesh and a fresh one for the next, while world and budget run on through the whole model. On
// failure world may already hold some of the points, so the caller has to give up the build.
Status include_placement_bounds(const std::vector<std::array<float, 3>>& positions, const lib::placement::Transform& t,
                                std::optional<LocalBox>& cache, World& world, std::uint64_t& budget,
                                const CancelCheck& cancel) {
  bool aligned = true;
  // A placement counts as aligned when each row has at most one nonzero factor among its first
  // three. Each world axis then depends on a single local axis, so two opposite corners of the
  // local box are enough. With x' = -2x + 5 and local x from 1 to 3, the corners land on 3 and -1,
  // and merge sorts out which is the minimum.
  for (std::size_t r = 0; r < 3; ++r) {
    const int nonzero = (t.m[4 * r] != 0) + (t.m[4 * r + 1] != 0) + (t.m[4 * r + 2] != 0);
    if (nonzero > 1) aligned = false;
  }
  // The budget counts vertices visited. The check comes before the subtraction because the count
  // is unsigned and would wrap.
  auto charge = [&]() -> Status {
    if (budget < positions.size())
      return error::fail(IssueKind::ResourceLimit, "Model placement vertex work budget exceeded");
    budget -= positions.size();
    return {};
  };
  auto place = [&](const std::array<float, 3>& p) -> Status {
    auto placed = t.point(p);
    if (!placed) return std::unexpected(placement_error(placed.error()));
    world.merge(*placed);
    return {};
  };
  // The vertices are scanned and charged for the first aligned placement alone; later ones reuse
  // the box and cost two points. Reusing it is sound because the box is in local coordinates and
  // holds nothing of the placement.
  if (aligned) {
    if (!cache) {
      if (auto ok = charge(); !ok) return ok;
      LocalBox box{{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::infinity()},
                   {-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}};
      for (std::size_t i = 0; i < positions.size(); ++i) {
        if (i % 4096 == 0)
          if (auto ok = cancelled_check(cancel); !ok) return ok;
        for (std::size_t a = 0; a < 3; ++a) {
          // The box starts inverted, at plus and minus infinity, so any finite value replaces both
          // ends. A NaN fails both comparisons and leaves the box as it was.
          if (positions[i][a] < box.min[a]) box.min[a] = positions[i][a];
          if (positions[i][a] > box.max[a]) box.max[a] = positions[i][a];
        }
      }
      cache = box;
    }
    if (auto ok = place(cache->min); !ok) return ok;
    return place(cache->max);
  }
  // A rotated or sheared placement can put the extremes at any vertex, so every one is transformed
  // and the full vertex count is charged each time. With a budget of 6,000,000, a mesh of
  // 1,000,000 vertices can be placed this way six times; the seventh fails.
  if (auto ok = charge(); !ok) return ok;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i % 4096 == 0)
      if (auto ok = cancelled_check(cancel); !ok) return ok;
    if (auto ok = place(positions[i]); !ok) return ok;
  }
  return {};
}

// Decides which definitions take part. The estimate, the progress total and the geometry loop all
// use this test, and they must agree or the reserved sizes and the progress count drift from the
// work done. The empty check has to come before front().
bool counted(const lib::catalog::DefinitionDescriptor& d) {
  return !d.meshes.empty() && d.meshes.front().triangles != 0 && !d.instances.empty();
}

}  // namespace

// Takes the catalog by value because it trims definitions and moves mesh descriptors out of it as
// it goes. The texture descriptors made later point into catalog.textures, so that list must stay
// unchanged until the end. The order matters: bounds and meshes must be complete before the
// materials in use can be asked for, and textures before they are bound.
Result<Built> build(lib::catalog::ModelCatalog catalog, lib::PoolReader& reader, std::uint64_t model_index,
                    const std::set<vm::ModelId>& zones, const SdaHooks& hooks, const Reserve& reserve,
                    const CancelCheck& cancel) {
  Built out;
  vm::ModelGeometry& g = out.geometry;
  g.model_index = model_index;
  vm::ModelAppearance& app = g.appearance;
  auto in_zone = [&](const lib::catalog::DefinitionDescriptor& d) {
    return std::any_of(d.instances.begin(), d.instances.end(),
                       [&](const auto& i) { return zones.contains(model_id(i.id)); });
  };
  // Estimate.
  std::uint64_t omitted = 0;
  for (const auto& d : catalog.definitions)
    if (d.meshes.size() > 1) omitted += d.meshes.size() - 1;
  std::uint64_t estimate = 4096 + 128 * (catalog.textures.size() + catalog.materials.size());
  bool overflow = false;
  // Adds count times each to the estimate. The overflow flag is sticky: once it is set, the short
  // circuit skips further arithmetic, so a wrapped sum cannot pass for a small one.
  auto add = [&](std::uint64_t count, std::uint64_t each) {
    std::uint64_t product = 0;
    overflow = overflow || __builtin_mul_overflow(count, each, &product) ||
               __builtin_add_overflow(estimate, product, &estimate);
  };
  std::uint64_t instance_count = 0;
  // Sums a byte estimate before any mesh is read, so a model that is too large is refused early. A
  // definition with 1000 vertices, 500 triangles, 2 ranges and 3 instances, none in a zone, adds
  // 512 + 56000 + 6000 + 96 + 768 = 63376.
  for (const auto& d : catalog.definitions) {
    if (auto ok = cancelled_check(cancel); !ok) return std::unexpected(ok.error());
    if (!counted(d)) continue;
    const auto& m = d.meshes.front();
    add(1, 512);
    add(m.vertices, 56);
    add(m.triangles, 12);
    add(m.ranges.size(), 48);
    add(d.instances.size(), 256);
    if (in_zone(d)) {
      add(1, 128);
      add(m.lines, 8);
    }
    if (overflow) return error::fail(IssueKind::ResourceLimit, "SDA retained geometry size overflow");
    instance_count += d.instances.size();
  }
  // The reservation moves into the result, so it is held as long as the geometry it accounts for.
  // Without a reserve callback the build goes on unmetered.
  if (reserve) {
    auto r = reserve(estimate);
    if (!r) return std::unexpected(r.error());
    out.reservation = std::move(*r);
  }
  // The count comes from the catalog, so a huge one can make the vector throw; that becomes an
  // ordinary resource error.
  try {
    g.instances.reserve(instance_count);
  } catch (const std::exception& e) {
    return error::fail(IssueKind::ResourceLimit, e.what());
  }
  if (catalog.textures.size() > 4096 || catalog.materials.size() > 4096)
    return error::fail(IssueKind::ResourceLimit, "Model exceeds 4096 materials/textures");
  if (omitted != 0)
    app.note(fmt::format(
        "SDA static detail uses published LOD 0; {} alternative levels omitted; adaptive LOD unsupported", omitted));
  for (const auto& m : catalog.materials) {
    // The first two flags may be 0 or 1 and the other four must be 0. The values are tested with a
    // negated equality so that NaN also counts as odd. One note covers the whole model, hence the
    // break.
    bool odd = m.flags[0] > 1 || m.flags[1] > 1;
    for (std::size_t i = 2; i < 6; ++i) odd = odd || m.flags[i] != 0;
    for (std::size_t i = 6; i < 12; ++i) odd = odd || !(m.values[i] == 0);
    if (odd) {
      app.note("Source material flags and ambient/fourth colors are unvalidated; viewer defaults");
      break;
    }
  }
  // Materials.
  const auto unit = [](float v) { return v >= 0.0F && v <= 1.0F; };
  for (const auto& m : catalog.materials) {
    if (auto ok = cancelled_check(cancel); !ok) return std::unexpected(ok.error());
    vm::ModelMaterial mm;
    mm.source_id = model_id(m.id);
    // The source stores transparency, so 0.25 becomes an opacity of 0.75. One bad channel replaces
    // the whole color with opaque grey; the material itself stays in the list.
    const float opacity = 1 - m.values[12];
    if (unit(m.values[0]) && unit(m.values[1]) && unit(m.values[2]) && unit(opacity)) {
      mm.rgba = {m.values[0], m.values[1], m.values[2], opacity};
    } else {
      app.note(fmt::format("Material {}: invalid color/opacity; neutral fallback", m.id.text()));
      mm.rgba = {0.7F, 0.7F, 0.7F, 1};
    }
    mm.specular = vm::SpecularHighlight::make({m.values[3], m.values[4], m.values[5]}, m.values[13]);
    if (!mm.specular)
      app.note(fmt::format("Material {}: invalid specular color or shininess; viewer default gloss", m.id.text()));
    mm.double_sided = m.flags[0] == 1;
    mm.alpha_mask = true;
    app.materials.push_back(mm);
  }
  std::sort(app.materials.begin(), app.materials.end(),
            [](const auto& a, const auto& b) { return a.source_id < b.source_id; });
  if (auto ok = cancelled_check(cancel); !ok) return std::unexpected(ok.error());
  // Definitions.
  std::uint64_t total = 0;
  for (const auto& d : catalog.definitions) total += counted(d) ? 1 : 0;
  if (hooks.progress) hooks.progress(ResidentStage::Geometry, 0, total);
  std::uint64_t done = 0;
  std::uint64_t vertex_work = 6'000'000;
  std::uint64_t range_total = 0;
  World world;
  // A mesh is shared by its placements, so its attributes are worked out with this one fixed
  // transform of three ones and eight zeros, not with that of any instance.
  lib::data::Instance unit_instance;
  unit_instance.values = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto identity = lib::placement::transform(unit_instance);
  if (!identity) return std::unexpected(placement_error(identity.error()));
  for (auto& d : catalog.definitions) {
    // Drops the alternative levels, which were counted for the note above. The front mesh stays,
    // so counted gives the same answer as it did for the total.
    if (d.meshes.size() > 1) d.meshes.resize(1);
    if (!counted(d)) continue;
    if (hooks.progress) hooks.progress(ResidentStage::Geometry, ++done, total);
    auto& desc = d.meshes.front();
    auto s = desc.source_bytes();
    if (!s) return std::unexpected(source::issue(s.error()));
    // Covers the decode buffers of one definition on top of the retained estimate. It is declared
    // inside the loop so that it goes out of scope before the next definition asks for its own.
    Reservation working;
    if (reserve) {
      auto r = reserve(20ULL * desc.vertices + *s + 12ULL * desc.triangles);
      if (!r) return std::unexpected(r.error());
      working = std::move(*r);
    }
    const bool zone = in_zone(d);
    // The descriptor is moved from here, so its sizes must be read before this line. Outlines are
    // requested just for definitions with an instance in a zone.
    auto decoded = reader.read_mesh(std::move(desc), *s, zone);
    if (!decoded) return std::unexpected(source::issue(decoded.error()));
    if (!decoded->lines.empty()) out.outlines[model_id(d.id)] = decoded->lines;
    if (auto ok = cancelled_check(cancel); !ok) return std::unexpected(ok.error());
    // The limit is on the sum over the model, not on one mesh; exactly 65,536 ranges still pass.
    range_total += decoded->ranges.size();
    if (range_total > 65'536) return error::fail(IssueKind::ResourceLimit, "Model exceeds material range work budget");
    vm::ModelMesh mesh;
    mesh.positions.reserve(decoded->positions.size());
    for (const auto& p : decoded->positions) mesh.positions.push_back({p[0], p[1], p[2]});
    mesh.triangles = decoded->triangles;
    mesh.mesh_id = model_id(d.id);
    mesh.profile_id = model_id(decoded->vertex_format);
    if (auto ok = appearance::attributes(mesh, *decoded, *identity, app); !ok) return std::unexpected(ok.error());
    // The slot this mesh will take when it is pushed after its instances. Skipped definitions take
    // no slot, so this can differ from the position in the catalog. Nothing may be pushed to
    // g.meshes in between, or the instances would point at the wrong mesh.
    const std::uint64_t index = g.meshes.size();
    std::optional<LocalBox> cache;
    for (const auto& inst : d.instances) {
      if (auto ok = cancelled_check(cancel); !ok) return std::unexpected(ok.error());
      auto t = lib::placement::transform(inst);
      if (!t) return std::unexpected(placement_error(t.error()));
      if (auto ok = include_placement_bounds(decoded->positions, *t, cache, world, vertex_work, cancel); !ok)
        return std::unexpected(ok.error());
      vm::ModelInstance mi;
      mi.mesh = index;
      mi.element_id = model_id(inst.id);
      mi.transform = t->m;
      mi.group = 0;
      mi.mirrored = t->mirrored;
      g.instances.push_back(mi);
    }
    g.meshes.push_back(std::move(mesh));
  }
  if (auto ok = cancelled_check(cancel); !ok) return std::unexpected(ok.error());
  // No point was merged, so there are no bounds to give and the zeros in world must not be used as
  // some.
  if (!world.any) return error::fail(IssueKind::Unsupported, "Model has no drawable triangles");
  g.bounds = vm::Bounds{world.min, world.max};
  // Textures.
  const auto used = appearance::resident_materials(catalog.materials, g);
  std::map<lib::data::Id, std::vector<std::pair<lib::data::Id, texture::Descriptor>>> groups;
  std::set<lib::data::Id> visited;
  for (const auto& [material, texture_id] : used) {
    // Several materials can share a texture. The id is entered before it is resolved, so a texture
    // that fails is also noted just once.
    if (!visited.insert(texture_id).second) continue;
    if (auto ok = cancelled_check(cancel); !ok) return std::unexpected(ok.error());
    auto d = texture::descriptor(catalog.textures, texture_id, hooks.option_a, hooks.option_b, cancel);
    if (!d) {
      // The descriptor call reports cancellation as a plain string, like any bad texture. Asking
      // again here keeps a canceled load from turning into a note.
      if (auto ok = cancelled_check(cancel); !ok) return std::unexpected(ok.error());
      app.note(fmt::format("Texture {}: {}. Source color used.", texture_id.text(), d.error()));
      continue;
    }
    // Grouping by base lets aliases of one atlas share a single read. Variant choice depends on
    // the base and the two options alone, so all members of a group have the same variant and the
    // first can speak for them.
    groups[d->base->id].emplace_back(texture_id, *d);
  }
  const VariantBounds bounds(catalog.textures, reader.pools());
  const std::uint64_t n = groups.size();
  std::uint64_t i = 0;
  for (const auto& [base, members] : groups) {
    if (hooks.progress) hooks.progress(ResidentStage::Textures, i++, n);
    if (auto ok = cancelled_check(cancel); !ok) return std::unexpected(ok.error());
    const texture::Descriptor& first = members.front().second;
    const auto& variant = *first.variant;
    auto end = bounds.end(variant);
    if (!end) return std::unexpected(end.error());
    // The room up to the next variant or the end of the pool. It is 0 when the offset lies at or
    // past the end, which the size checks below then report as truncated.
    const std::uint64_t available = *end > variant.offset ? *end - variant.offset : 0;
    // Reads and prepares one base. It is a lambda so that its failures come back as one status to
    // sort out below, and so that the bytes and their reservation go at the end of each group. The
    // bytes must live until prepare returns, since the regions are built from a span over them.
    auto group = [&]() -> Status {
      Reservation held;
      std::vector<std::uint8_t> bytes;
      std::optional<tx::MipLayout> layout;
      // Reserves before reading, and replaces whatever bytes an earlier call fetched.
      auto fetch = [&](std::uint64_t count) -> Status {
        if (reserve) {
          auto r = reserve(count);
          if (!r) return std::unexpected(r.error());
          held = std::move(*r);
        }
        auto got = reader.read(variant.pool, variant.offset, variant.offset + count, count);
        if (!got) return std::unexpected(source::issue(got.error()));
        bytes = std::move(*got);
        return {};
      };
      auto raw = first.raw_layout(available);
      if (!raw) return error::fail(IssueKind::Malformed, raw.error());
      if (*raw) {
        const std::uint64_t needed = (*raw)->source_range().second;
        if (needed > available) return error::fail(IssueKind::Malformed, "Truncated texture payload");
        if (auto ok = fetch(needed); !ok) return ok;
        layout = std::move(**raw);
      } else {
        // With no raw layout the payload is read as Basis, in two steps: 12 header bytes give the
        // full length, then the whole file is fetched from the same offset, header included.
        if (available < 12) return error::fail(IssueKind::Malformed, "Truncated Basis header");
        if (auto ok = fetch(12); !ok) return ok;
        // Gives the header's reservation back first; otherwise it would still be held while the
        // larger one is requested.
        held.reset();
        auto needed = texture::basis_length(bytes);
        if (!needed) return error::fail(IssueKind::Malformed, needed.error());
        if (*needed > available) return error::fail(IssueKind::Malformed, "Truncated texture payload");
        if (auto ok = fetch(*needed); !ok) return ok;
        auto l = texture::basis_layout(bytes, {first.base->width, first.base->height}, cancel);
        if (!l) return error::fail(IssueKind::Malformed, l.error());
        layout = std::move(*l);
      }
      std::vector<tx::SourceTexture> sources;
      for (const auto& [id, d] : members) {
        auto region = texture::resident_region(id, d, *layout, bytes);
        // A bad alias rectangle costs that one texture; its siblings in the atlas go on.
        if (!region) {
          app.note(fmt::format("Texture {}: {}. Source color used.", id.text(), region.error()));
          continue;
        }
        sources.push_back(std::move(*region));
      }
      if (auto ok = cancelled_check(cancel); !ok) return ok;
      // Unsupported is one of the two kinds that become a note below, so a build without a
      // preparer still returns its geometry.
      if (!hooks.prepare) return error::fail(IssueKind::Unsupported, "no texture preparer");
      auto prepared = hooks.prepare(sources);
      if (!prepared) return std::unexpected(prepared.error());
      for (auto& t : *prepared) app.textures.push_back(std::move(t));
      return {};
    };
    if (auto ok = group(); !ok) {
      const IssueKind k = ok.error().kind;
      // Bad or unsupported data affects this base alone and leaves its materials on their source
      // color. Any other kind, such as an exceeded resource limit, ends the build.
      if (k != IssueKind::Malformed && k != IssueKind::Unsupported) return std::unexpected(ok.error());
      app.note(fmt::format("Texture {}: {}. Source color used.", base.text(), ok.error().message));
    }
  }
  // Groups are reported from 0 as they start, so this call is what brings the count to n, also
  // when there are no textures.
  if (hooks.progress) hooks.progress(ResidentStage::Textures, n, n);
  appearance::bind_resident(app, used);
  return out;
}

}  // namespace vornet::bimx::model::sda::resident
