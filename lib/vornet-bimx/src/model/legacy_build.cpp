// The legacy resident build: materials, the element stream converted to the
// Z-up model frame, the embedded DDS textures of used materials and the home pose.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/core.h>

#include "vornet-bimx/bxcn/storage.hpp"
#include "vornet-bimx/model/legacy.hpp"
#include "vornet-texture/layout.hpp"

namespace vornet::bimx::model::legacy {

namespace {

constexpr const char* kCanceled = "Model loading canceled";

// Builds an id from the eight prefix characters followed by the ordinal, low byte first. Ordinal
// 258 (0x0102) puts 2 in byte 8, 1 in byte 9 and zero in the rest, so different ordinals give
// different ids.
vm::ModelId ordinal_identity(std::uint64_t ordinal) {
  vm::ModelId id;
  const char* prefix = "VBE228--";
  for (std::size_t i = 0; i < 8; ++i) id.bytes[i] = static_cast<std::uint8_t>(prefix[i]);
  for (std::size_t i = 0; i < 8; ++i) id.bytes[8 + i] = static_cast<std::uint8_t>(ordinal >> (8 * i));
  return id;
}

// Kinds that cost the model a material set, a texture or the home camera but let the load go on
// with a note or remark. Other kinds, such as cancellation, I/O failure or a changed source, must
// end the load.
bool is_soft(IssueKind k) { return k == IssueKind::Missing || k == IssueKind::Malformed || k == IssueKind::Unsupported; }

// Starts inside out, with min at +infinity and max at -infinity, so the first merge replaces both.
// Until any is set the extents mean nothing and must not be published.
struct Box {
  std::array<double, 3> min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::infinity()};
  std::array<double, 3> max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  bool any = false;
  void merge(const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
    for (std::size_t a = 0; a < 3; ++a) {
      // A NaN component leaves its axis as it was, while the other axes still grow.
      if (!std::isnan(lo[a])) min[a] = std::min(min[a], lo[a]);
      if (!std::isnan(hi[a])) max[a] = std::max(max[a], hi[a]);
    }
    any = true;
  }
};

// Consumes one decoded mesh and moves its arrays into a model mesh in the Z-up frame.
// appearance.materials must already be sorted by source_id and keep that order afterwards, because
// the range stores an index into it. A bad GUID or a cancellation fails the whole load, while a
// missing material or bad normals only add a note.
Result<vm::ModelMesh> normalize(zres::geometry::Mesh mesh, Box& world, vm::ModelAppearance& appearance,
                                const CancelCheck& cancel) {
  vm::ModelMesh out;
  vm::ModelId element;
  if (const auto* ordinal = std::get_if<std::uint64_t>(&mesh.element)) {
    appearance.note("Legacy VBE 228: element identities are local record ordinals, not published GUIDs");
    element = ordinal_identity(*ordinal);
  } else {
    auto parsed = vm::ModelId::parse(std::get<std::string>(mesh.element));
    if (!parsed) return error::fail(IssueKind::Malformed, "invalid legacy GUID");
    element = *parsed;
  }
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    // Polls on vertex 0 and then every 4096 vertices, so a small mesh is checked once and a large
    // one can still be stopped midway.
    if (i % 4096 == 0)
      if (auto ok = operation::check_cancelled(cancel, kCanceled); !ok) return std::unexpected(ok.error());
    auto& p = mesh.positions[i];
    // Quarter turn about X: (1, 2, 3) becomes (1, -3, 2). It is a rotation and not a mirror, so
    // triangle winding survives and the index list needs no change. Bounds and normals below must
    // use the same mapping.
    p = {p[0], -p[2], p[1]};
  }
  if (mesh.bounds) {
    const auto& b = *mesh.bounds;
    // Negating an axis swaps its ends, so the new Y minimum comes from the old Z maximum: Z from 2
    // to 5 becomes Y from -5 to -2.
    world.merge({b.min[0], -b.max[2], b.min[1]}, {b.max[0], -b.min[2], b.max[1]});
  }
  const vm::ModelId material = appearance::identity(mesh.material, 1);
  auto it = std::lower_bound(appearance.materials.begin(), appearance.materials.end(), material,
                             [](const vm::ModelMaterial& m, const vm::ModelId& id) { return m.source_id < id; });
  if (it != appearance.materials.end() && it->source_id == material) {
    // A single range covers the whole mesh, as a legacy mesh has one material. The triangle count
    // is read here, before the triangles are moved out below.
    out.ranges.push_back({0, mesh.triangles.size(), static_cast<std::uint64_t>(it - appearance.materials.begin())});
  } else {
    appearance.note(fmt::format("Legacy material {} missing; neutral fallback", mesh.material));
  }
  // Normals are kept for all vertices or for none. One with squared length under 0.5 (length below
  // about 0.71) stops the loop, and the partial list is then cleared so it can't fall out of step
  // with the positions.
  bool normals_ok = true;
  out.normals.reserve(mesh.normals.size());
  for (const auto& n : mesh.normals) {
    const std::array<double, 3> z{n[0], -static_cast<double>(n[2]), n[1]};
    if (z[0] * z[0] + z[1] * z[1] + z[2] * z[2] < 0.5) {
      normals_ok = false;
      break;
    }
    out.normals.push_back(z);
  }
  if (!normals_ok) {
    out.normals.clear();
    appearance.note("Legacy zero/invalid normals; generated face-normal fallback");
  }
  out.positions = std::move(mesh.positions);
  out.uvs = std::move(mesh.uvs);
  out.triangles = std::move(mesh.triangles);
  out.mesh_id = element;
  out.element_id = element;
  // mesh_id and element_id are equal here, so the part number is what tells parts of one element
  // apart. It is widened to 64 bits first because the loop shifts by up to 56.
  for (std::size_t i = 0; i < 8; ++i) out.profile_id.bytes[i] = static_cast<std::uint8_t>(std::uint64_t{mesh.part} >> (8 * i));
  return out;
}

// The home camera is optional: a soft failure leaves home_camera unset, stores the reason in
// camera_remark and reports success. Other failures are returned.
Status read_home_camera(vm::ModelGeometry& g, std::span<const std::uint8_t> offsets, zres::source::ReadAt& spool,
                        const CancelCheck& cancel) {
  auto pose = zres::camera::read_home_pose(offsets, spool, cancel);
  if (!pose) {
    Issue issue = error(pose.error());
    if (!is_soft(issue.kind)) return std::unexpected(std::move(issue));
    g.camera_remark = pose.error().message;
    return {};
  }
  // cos(0.02) is about 0.9998, so a unit direction within 0.02 radians (about 1.1 degrees) of
  // straight up or down is refused.
  if (std::fabs(pose->direction[2]) >= std::cos(0.02)) {
    g.camera_remark = "Published legacy Home pole pose is unsupported";
    return {};
  }
  // Eye and direction are copied without the axis turn that meshes get, and the check above
  // already reads component 2 as the vertical. The field of view stays unset, since none is taken
  // from the pose.
  vm::HomeCamera camera;
  camera.projection = vm::Projection::Perspective;
  camera.field_of_view.reset();
  camera.eye = pose->eye;
  camera.direction = pose->direction;
  g.home_camera = camera;
  return {};
}

// Turns one embedded DDS image into a model texture and returns its index in appearance.textures.
// An empty optional means the hook produced nothing, which is not an error. The caller decides
// which errors are soft.
Result<std::optional<std::size_t>> prepare_one(std::uint32_t key, const zres::appearance_source::AppearanceCatalog& cat,
                                               zres::source::ReadAt& spool, const LegacyHooks& hooks,
                                               vm::ModelAppearance& appearance, const CancelCheck& cancel) {
  // The binary search relies on cat.textures being sorted by key.
  auto it = std::lower_bound(cat.textures.begin(), cat.textures.end(), key,
                             [](const auto& t, std::uint32_t k) { return t.key < k; });
  if (it == cat.textures.end() || it->key != key) return error::fail(IssueKind::Missing, "Missing embedded DDS image");
  if (it->end - it->start < 128) return error::fail(IssueKind::Malformed, "Truncated DDS header");
  // Reads just the 128-byte DDS header, so the extent of the mip chain is known before pixel data
  // is borrowed or memory is reserved for it.
  auto head = zres::source::window(spool, it->start, it->start + 128, {});
  if (!head) return std::unexpected(error(head.error()));
  auto layout = texture::MipLayout::legacy_dds(head->bytes(), 0, it->end - it->start);
  if (!layout) return error::fail(IssueKind::Malformed, layout.error());
  // The layout's range counts from the start of the image, so it is shifted to a spool offset.
  // With start 1000, range end 300 and image end 1350, data_end is 1300 and the note reports 50
  // skipped bytes.
  const std::uint64_t data_end = it->start + layout->source_range().second;
  if (data_end < it->end)
    appearance.note(fmt::format("Legacy texture {}: skipped {} bytes after the DDS mip chain", key, it->end - data_end));
  texture::TextureId tid{};
  tid = appearance::identity(key, 2).bytes;
  // Shared by the borrowed and the copied path. The bytes must begin at the DDS header, because
  // the layout was computed with the image start as offset 0. A missing hook gives Unsupported,
  // which is soft, so the material keeps its plain color.
  auto make = [&](std::span<const std::uint8_t> bytes) -> Result<std::vector<vm::ModelTexture>> {
    texture::SourceTexture t;
    t.layout = *layout;
    t.origins.assign(layout->mips.size(), texture::Origin{0, 0});
    t.bytes = bytes;
    t.id = tid;
    t.second_id = tid;
    t.size = *layout->dimensions().first;
    if (!hooks.prepare) return error::fail(IssueKind::Unsupported, "no texture preparer");
    return hooks.prepare({t});
  };
  Result<std::vector<vm::ModelTexture>> prepared = std::vector<vm::ModelTexture>{};
  // A spool that can lend its memory avoids a copy. Otherwise the reservation comes before the
  // read, and both held and bytes live to the end of the block, so the memory stays accounted for
  // while the hook works on it.
  if (auto lent = spool.borrow_range(it->start, data_end)) {
    prepared = make(*lent);
  } else {
    Reservation held;
    if (hooks.reserve) {
      auto r = hooks.reserve(data_end - it->start);
      if (!r) return std::unexpected(r.error());
      held = std::move(*r);
    }
    auto bytes = zres::source::read(spool, it->start, data_end, {});
    if (!bytes) return std::unexpected(error(bytes.error()));
    prepared = make(*bytes);
  }
  if (!prepared) return std::unexpected(prepared.error());
  if (prepared->empty()) return std::optional<std::size_t>{};
  appearance.textures.push_back(std::move(prepared->front()));
  (void)cancel;
  return std::optional<std::size_t>{appearance.textures.size() - 1};
}

}  // namespace

// Packs a 32-bit key into an id, low byte first, with the kind in the last byte. Materials use
// kind 1 and textures kind 2, so material 7 and texture 7 get different ids.
vm::ModelId appearance::identity(std::uint32_t key, std::uint8_t kind) {
  vm::ModelId id;
  for (std::size_t i = 0; i < 4; ++i) id.bytes[i] = static_cast<std::uint8_t>(key >> (8 * i));
  id.bytes[15] = kind;
  return id;
}

// Color and opacity are judged separately, so a bad value in one doesn't discard the other. NaN
// fails both comparisons in unit and counts as invalid. A transparency of 0.25 gives alpha 0.75;
// 1.5 would give -0.5, so alpha stays at 1.
std::array<float, 4> appearance::surface_color(const zres::appearance::Material& m, vm::ModelAppearance& appearance) {
  std::array<float, 4> rgba{0.7F, 0.7F, 0.7F, 1};
  const auto unit = [](float v) { return v >= 0.0F && v <= 1.0F; };
  if (unit(m.surface[0]) && unit(m.surface[1]) && unit(m.surface[2])) {
    rgba = {m.surface[0], m.surface[1], m.surface[2], 1};
  } else {
    appearance.note(fmt::format("Legacy material {}: invalid color; neutral fallback", m.key));
  }
  const float opacity = 1 - m.effective_transparency();
  if (unit(opacity)) {
    rgba[3] = opacity;
  } else {
    appearance.note(fmt::format("Legacy material {}: invalid transparency; opaque fallback", m.key));
  }
  return rgba;
}

// Estimates the bytes to reserve for the finished model from the geometry span: twice the span,
// 360 bytes per assumed mesh and 2 MiB. The mesh count is span / 60, held between 4 and 65536. A
// span of 6000 assumes 100 meshes and gives 12000 + 36000 + 2097152 = 2145152. Empty means the sum
// would not fit.
std::optional<std::uint64_t> resident::retained_size(std::uint64_t s) {
  if (s > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  const std::uint64_t meshes = std::min<std::uint64_t>(std::max<std::uint64_t>(s / 60, 4), 65'536);
  // Doubling a span near INT64_MAX almost fills 64 bits, so the limit is found by subtracting and
  // halving, which can't itself overflow.
  if (s > (UINT64_MAX - 360 * meshes - 2'097'152) / 2) return std::nullopt;
  return 2 * s + 360 * meshes + 2'097'152;
}

// The order of steps matters: materials are loaded and sorted first because meshes store indices
// into them, then geometry records which materials are used, and only those have their textures
// prepared.
Result<resident::Built> resident::build(std::span<const std::uint8_t> offsets, zres::source::ReadAt& spool,
                                        std::uint64_t model_index, const LegacyHooks& hooks,
                                        const CancelCheck& cancel) {
  Built out;
  vm::ModelGeometry& g = out.geometry;
  g.model_index = model_index;
  vm::ModelAppearance& app = g.appearance;
  // Materials.
  zres::appearance_source::AppearanceCatalog cat;
  if (auto read = zres::appearance_source::read_appearance_source(offsets, spool, cancel)) {
    cat = std::move(*read);
  } else {
    Issue issue = error(read.error());
    if (!is_soft(issue.kind)) return std::unexpected(std::move(issue));
    // cat stays empty here, so later meshes find no material and the texture loop has nothing to
    // do.
    app.note(fmt::format("Legacy appearance: {}; geometry-only fallback", read.error().message));
  }
  for (const auto& m : cat.materials) {
    vm::ModelMaterial mm;
    mm.source_id = appearance::identity(m.key, 1);
    mm.rgba = appearance::surface_color(m, app);
    mm.specular = vm::SpecularHighlight::make({m.specular[0], m.specular[1], m.specular[2]}, m.shininess);
    if (!mm.specular)
      app.note(fmt::format("Legacy material {}: invalid specular color or shininess; viewer default gloss", m.key));
    mm.alpha_mask = m.flags600 != 0;
    app.materials.push_back(mm);
  }
  // Must happen before the geometry walk, since normalize searches this list and keeps positions
  // in it. Id order need not be key order: key 1 starts with bytes 01 00 and key 256 with 00 01.
  std::sort(app.materials.begin(), app.materials.end(),
            [](const auto& a, const auto& b) { return a.source_id < b.source_id; });
  // Geometry.
  Box world;
  std::set<std::uint32_t> used;
  // The visitor can only return a zres status, so the original issue is parked here and takes
  // precedence over the generic error once the walk ends.
  std::optional<Issue> kept;
  auto walked = zres::geometry::visit_geometry_source(
      offsets, spool, kMeshAllowance,
      [&](zres::geometry::Mesh mesh) -> zres::Status {
        // Empty meshes leave before their material is marked as used, so they neither cause a
        // texture load nor widen the bounds.
        if (mesh.triangles.empty()) return {};
        used.insert(mesh.material);
        // Read before the call below, which moves the mesh away.
        const bool zone = mesh.kind == 17;
        auto converted = normalize(std::move(mesh), world, app, cancel);
        if (!converted) {
          kept = converted.error();
          return zres::error::malformed("Legacy model conversion failed");
        }
        if (zone) out.zones.insert(converted->element_id);
        g.meshes.push_back(std::move(*converted));
        return {};
      },
      cancel);
  if (kept) return std::unexpected(*kept);
  if (!walked) return std::unexpected(error(walked.error()));
  // Textures of the used materials.
  std::set<std::uint32_t> keys;
  for (const auto& m : cat.materials)
    if (m.texture && used.contains(m.key)) keys.insert(*m.texture);
  const std::uint64_t total = keys.size();
  // Remembers each texture key's result, failures included, so a shared image is prepared, and its
  // failure noted, once.
  std::map<std::uint32_t, std::optional<std::size_t>> outcome;
  for (const auto& m : cat.materials) {
    if (auto ok = operation::check_cancelled(cancel, kCanceled); !ok) return std::unexpected(ok.error());
    if (!m.texture || !used.contains(m.key)) continue;
    // Reports finished textures and not materials. Three used materials with textures 5, 5 and 9
    // report 0, 1 and 1 of 2, and the call after the loop reports 2 of 2.
    if (hooks.progress) hooks.progress(ResidentStage::Textures, outcome.size(), total);
    if (!outcome.contains(*m.texture)) {
      auto done = prepare_one(*m.texture, cat, spool, hooks, app, cancel);
      if (!done) {
        if (!is_soft(done.error().kind)) return std::unexpected(done.error());
        app.note(fmt::format("Legacy texture {}: {}. Source color used.", *m.texture, done.error().message));
        outcome[*m.texture] = std::nullopt;
      } else {
        outcome[*m.texture] = *done;
      }
    }
    const vm::ModelId id = appearance::identity(m.key, 1);
    // app.materials was sorted by id while cat.materials kept its own order, so entries are
    // matched by id and not by position.
    for (auto& mm : app.materials)
      if (mm.source_id == id) mm.texture = outcome[*m.texture];
  }
  if (hooks.progress) hooks.progress(ResidentStage::Textures, total, total);
  if (world.any) g.bounds = vm::Bounds{world.min, world.max};
  if (auto ok = read_home_camera(g, offsets, spool, cancel); !ok) return std::unexpected(ok.error());
  return out;
}

// Unpacks the offsets and the export from the archive, builds the model from them and adds the
// metadata. Two reservations are held: working covers the unpacking and build and is dropped
// afterwards, while retained is returned with the geometry it pays for.
Result<ResidentLegacy> resident_legacy_geometry(const BimxDocument& document, std::size_t entry,
                                                const LegacyHooks& hooks, const MetadataReaders& readers,
                                                const CancelCheck& cancel) {
  auto payload = document.selected_payload(entry, {});
  if (!payload) return std::unexpected(payload.error());
  if (payload->kind != catalog::PayloadKind::Legacy)
    return error::fail(IssueKind::Unsupported, "Legacy model selection required");
  auto member = document.member(payload->member);
  if (!member) return std::unexpected(member.error());
  const Path& path = (*member)->path;
  Source source(document.source());
  // zres errors keep little of a document read failure, so the issue recorded by source is
  // preferred. Otherwise the given issue gets the member's path.
  auto finish = [&](Issue issue) -> std::unexpected<Issue> {
    if (source.issue()) return std::unexpected(*source.issue());
    return std::unexpected(error::at(std::move(issue), path));
  };
  auto range = bxcn::payload_range(document.source(), **member);
  if (!range) return std::unexpected(error::at(range.error(), path));
  Reservation working;
  if (hooks.reserve) {
    auto r = hooks.reserve(resident::kWorking);
    if (!r) return finish(r.error());
    working = std::move(*r);
  }
  Reservation retained;
  std::vector<std::uint8_t> offsets;
  // Declared outside the block below so that they outlive the archive, which is gone before the
  // build starts.
  std::unique_ptr<GeometrySpool> spool;
  {
    auto archive = zres::Archive::open(source, range->start, range->end, cancel);
    if (!archive) return finish(error(archive.error()));
    // Ignores letter case and returns the first match if several members share a name.
    auto find = [&](const char* name) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < archive->members().size(); ++i) {
        const auto& n = archive->members()[i].name;
        if (n.size() == std::strlen(name) &&
            std::equal(n.begin(), n.end(), name, [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
          return i;
      }
      return std::nullopt;
    };
    const auto off_index = find("Offsets.bin");
    if (!off_index) return finish(error::make(IssueKind::Missing, "Missing Offsets.bin"));
    const auto exp_index = find("Export.bin");
    if (!exp_index) return finish(error::make(IssueKind::Missing, "Missing Export.bin"));
    zres::Budget budget = zres::Budget::make(zres::kMaxEncoded, zres::kMaxDecoded);
    auto off_plan = archive->plan_spool(*off_index, budget, cancel);
    if (!off_plan) return finish(error(off_plan.error()));
    // Checked against the planned size, before any memory is set aside for the offsets.
    if (off_plan->decoded > resident::kOffsetsLimit)
      return finish(error::make(IssueKind::ResourceLimit, "Legacy offset metadata exceeds 4 MiB"));
    auto exp_plan = archive->plan_spool(*exp_index, budget, cancel);
    if (!exp_plan) return finish(error(exp_plan.error()));
    try {
      offsets.reserve(static_cast<std::size_t>(off_plan->decoded));
    } catch (const std::exception& e) {
      return finish(error::make(IssueKind::ResourceLimit, e.what()));
    }
    auto decoded = off_plan->decode(
        [&](zres::source::Bytes b) -> zres::Status {
          offsets.insert(offsets.end(), b.begin(), b.end());
          return {};
        },
        cancel);
    if (!decoded) return finish(error(decoded.error()));
    // The offsets alone yield the geometry span, so a model too large for the budget is refused
    // before its export is decoded.
    auto span = zres::geometry_index::geometry_span(offsets, exp_plan->decoded);
    if (!span) return finish(error(span.error()));
    const auto size = resident::retained_size(*span);
    if (!size) return finish(error::make(IssueKind::ResourceLimit, "Legacy retained geometry size overflow"));
    if (hooks.reserve) {
      auto r = hooks.reserve(*size);
      if (!r) return finish(r.error());
      retained = std::move(*r);
    }
    if (hooks.spool) {
      auto s = hooks.spool(exp_plan->decoded);
      if (!s) return finish(s.error());
      spool = std::move(*s);
    } else {
      spool = std::make_unique<MemorySpool>(exp_plan->decoded);
    }
    auto copied = exp_plan->decode([&](zres::source::Bytes b) { return spool->append(b); }, cancel);
    if (!copied) return finish(error(copied.error()));
    // Has to precede the build, because a MemorySpool lends ranges only once sealed.
    if (auto sealed = spool->seal(); !sealed) return finish(error(sealed.error()));
  }
  auto built = resident::build(offsets, *spool, entry, hooks, cancel);
  // The spool and the working reservation go before the result is examined, so they are released
  // on failure too and aren't held while metadata is read.
  spool.reset();
  offsets = {};
  working.reset();
  if (!built) return finish(built.error());
  // Checks the source again after the last archive read, so a model built from a file that changed
  // meanwhile is not returned.
  if (auto ok = source.validate(); !ok) return finish(error(ok.error()));
  if (auto ok = operation::check_cancelled(cancel, kCanceled); !ok) return finish(ok.error());
  auto metadata = model_metadata(document, entry, readers, cancel);
  if (!metadata) return std::unexpected(metadata.error());
  std::move(*metadata).apply_to(built->geometry);
  return ResidentLegacy{std::move(built->geometry), std::move(retained), std::move(built->zones)};
}

}  // namespace vornet::bimx::model::legacy

namespace vornet::bimx::model {
Result<ResidentLegacy> resident_legacy_geometry(const BimxDocument& document, std::size_t entry,
                                                const LegacyHooks& hooks, const MetadataReaders& readers,
                                                const CancelCheck& cancel) {
  return legacy::resident_legacy_geometry(document, entry, hooks, readers, cancel);
}
}  // namespace vornet::bimx::model
