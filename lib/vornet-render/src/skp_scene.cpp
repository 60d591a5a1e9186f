/*
 * Turns a parsed SketchUp model, or a file on disk, into a scene of drawable meshes with materials
 * and bounds. Textures are decoded first, so the copied appearance is complete before the scene
 * takes it. Then each visible instance is walked over its mesh's material ranges, front and back
 * separately, and geometry is built on first use and shared by later placements. A texture that
 * fails to decode costs a note and an untextured material, whereas an unreadable file or a failed
 * parse ends the load with an error.
 */
#include "vornet-render/skp_scene.hpp"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <map>

#include "vornet-content/texture/color_shift.hpp"
#include "vornet-image/jpeg.hpp"
#include "vornet-image/png.hpp"

namespace vornet::render {

namespace {

// 256 MiB, exactly the size of an 8192 x 8192 image at four bytes per pixel, which matches the
// side limit checked in `decode`. Raising one without the other leaves the smaller in force.
constexpr std::uint64_t kDecodeLimit = 256ull << 20;

// Yields tightly packed RGBA, 8 bits per channel, whatever the source format. Any failure,
// including one in the colour shift, returns nullopt and discards the pixels read so far, so the
// caller sees either a finished texture or none.
std::optional<vornet::model::ModelTexture> decode(const vornet_skp::appearance::EncodedTexture& encoded) {
  vornet::model::ModelTexture t;
  t.source_id = encoded.identity;
  t.mips = 1;
  if (encoded.jpeg) {
    auto reader = image::JpegReader::open(encoded.bytes, 8192, 8192, 4);
    // Four channels are asked for here because the rows go straight into the RGBA buffer, without
    // the expansion the PNG branch does.
    if (!reader) return std::nullopt;
    t.width = (*reader)->width();
    t.height = (*reader)->height();
    t.pixels.resize(std::size_t{t.width} * t.height * 4);
    if (!(*reader)->read(t.pixels)) return std::nullopt;
  } else {
    auto reader = image::PngReader::open(encoded.bytes, kDecodeLimit, image::PngOutput::Expanded8);
    if (!reader) return std::nullopt;
    const auto& h = (*reader)->header();
    // Checked before the row buffer is allocated, so the header's size is bounded before it
    // decides how much memory is taken.
    if (h.width == 0 || h.height == 0 || h.width > 8192 || h.height > 8192) return std::nullopt;
    std::vector<std::uint8_t> raw(h.row_bytes * h.height);
    if (!(*reader)->read(raw)) return std::nullopt;
    t.width = h.width;
    t.height = h.height;
    t.pixels.resize(std::size_t{t.width} * t.height * 4);
    int c = h.out_channels;
    // Spreads one to four channels over RGBA: grey is repeated into red, green and blue, and a
    // missing alpha becomes 255. A two-channel pixel (90, 128) becomes (90, 90, 90, 128), and a
    // three-channel (10, 20, 30) becomes (10, 20, 30, 255). The source offset is `i * c`, so rows
    // must follow each other without padding.
    for (std::size_t i = 0; i < std::size_t{t.width} * t.height; ++i) {
      const std::uint8_t* s = raw.data() + i * static_cast<std::size_t>(c);
      std::uint8_t* d = t.pixels.data() + i * 4;
      d[0] = s[0];
      d[1] = c >= 3 ? s[1] : s[0];
      d[2] = c >= 3 ? s[2] : s[0];
      d[3] = c == 4 ? s[3] : c == 2 ? s[1] : 255;
    }
  }
  // A colourised material shows its texture shifted towards its colour.
  if (encoded.tint) {
    const content::textures::ColorShift shift{
        *encoded.tint, encoded.colorize ? content::textures::ShiftMode::Colorize : content::textures::ShiftMode::Shift};
    if (!content::textures::color_shift::apply(t.pixels, shift)) return std::nullopt;
  }
  // Looks at the alpha bytes alone, at offsets 3, 7, 11 and so on, and stops at the first that is
  // not opaque. It runs after the shift so that the flag describes the final pixels.
  for (std::size_t i = 3; i < t.pixels.size(); i += 4)
    if (t.pixels[i] < 255) {
      t.has_alpha = true;
      break;
    }
  return t;
}

}  // namespace

// No step in here returns an error: unusable textures, pieces and instances are left out, and a
// model with nothing to draw gives a scene with no meshes.
Outcome<std::shared_ptr<const ModelScene>> scene_from_skp(const vornet_skp::geometry::SkpModel& skp,
                                                          const SkpSceneOptions& options) {
  const auto& geometry = skp.geometry;
  // A copy, because `skp` is const and the loop below appends textures and rewrites the materials'
  // texture indices.
  auto appearance = std::make_shared<vornet::model::ModelAppearance>(geometry.appearance);
  // Maps a texture slot in the file to its index in the appearance. An entry holding nullopt
  // records a failed decode, so ten materials sharing one broken texture cause one attempt and one
  // note.
  std::map<std::size_t, std::optional<std::size_t>> decoded;
  for (std::size_t m = 0; m < appearance->materials.size(); ++m) {
    std::optional<std::size_t> slot = m < skp.material_textures.size() ? skp.material_textures[m] : std::nullopt;
    if (!slot || *slot >= skp.textures.size()) continue;
    auto it = decoded.find(*slot);
    if (it == decoded.end()) {
      std::optional<std::size_t> index;
      if (auto texture = decode(skp.textures[*slot])) {
        appearance->textures.push_back(std::move(*texture));
        // The index follows the order of decoding, not the file's slot number: if the appearance
        // starts without textures and slot 5 is the first to decode, its index is 0.
        index = appearance->textures.size() - 1;
      } else {
        appearance->note("SketchUp texture could not be decoded; using material colors");
      }
      it = decoded.emplace(*slot, index).first;
    }
    appearance->materials[m].texture = it->second;
  }
  // One geometry per (mesh, material run, side), shared by every placement:
  // the reversed copies that draw the backs of faces whose two sides differ
  // form a piece of their own, flagged so that section cuts do not count them.
  std::map<std::tuple<std::size_t, std::size_t, bool>, std::shared_ptr<const SceneGeometry>> pieces;
  // A triangle for which no face is found counts as front, so it still lands in exactly one of the
  // two pieces.
  auto back_side = [&](const vornet::model::ModelMesh& mesh, std::uint64_t t) {
    auto hit = skp.elements.faces.at(mesh.mesh_id, t);
    return hit && hit->side == vornet_skp::faces::kBack;
  };
  // Builds the geometry for one side of one range, or returns the cached one. The result may be
  // empty, as when a range has no back copies; it is cached all the same, and the instance loop
  // skips it.
  auto piece = [&](std::size_t mesh_index, std::size_t range_index, bool back) -> std::shared_ptr<const SceneGeometry> {
    auto key = std::tuple{mesh_index, range_index, back};
    if (auto it = pieces.find(key); it != pieces.end()) return it->second;
    const vornet::model::ModelMesh& mesh = geometry.meshes[mesh_index];
    const vornet::model::ModelRange& range = mesh.ranges[range_index];
    auto g = std::make_shared<SceneGeometry>();
    // Renumbers the mesh's vertices in order of first use, so a piece carries just the vertices it
    // draws. Triangles (7, 9, 4) and (4, 9, 12) become the indices 0, 1, 2 and 2, 1, 3 over four
    // positions.
    std::map<std::uint32_t, std::uint32_t> remap;
    for (std::uint64_t t = range.first; t < range.first + range.count && t < mesh.triangles.size(); ++t) {
      if (back_side(mesh, t) != back) continue;
      for (std::uint32_t v : mesh.triangles[t]) {
        if (v >= mesh.positions.size()) continue;
        auto [slot, fresh] = remap.try_emplace(v, static_cast<std::uint32_t>(g->positions.size()));
        if (fresh) {
          const auto& p = mesh.positions[v];
          g->positions.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
          if (v < mesh.normals.size()) {
            const auto& n = mesh.normals[v];
            g->normals.push_back({static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])});
          }
          if (v < mesh.uvs.size()) g->uvs.push_back(mesh.uvs[v]);
        }
        g->indices.push_back(slot->second);
      }
    }
    // Normals and texture coordinates are kept only when every position has one. With four
    // positions and three normals, a later normal could sit at the wrong vertex's index, so the
    // whole array is dropped.
    if (g->normals.size() != g->positions.size()) g->normals.clear();
    if (g->uvs.size() != g->positions.size()) g->uvs.clear();
    pieces.emplace(key, g);
    return g;
  };
  auto meshes = std::make_shared<std::vector<SceneMesh>>();
  auto bounds = std::make_shared<std::vector<Aabb>>();
  // Starts inside out, so the first box merged replaces both corners without a special case.
  Aabb total{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  // What the file hides stays hidden: a placement whose visibility group is
  // on a hidden tag, or is an entity the file hides, is not part of the scene.
  const auto& organization = skp.organization;
  std::vector<bool> hidden_group(organization.visibility_groups.size(), false);
  for (std::size_t g = 0; g < hidden_group.size(); ++g) {
    const auto& group = organization.visibility_groups[g];
    for (const auto tag : group.tags)
      if (tag < organization.tags.size() && organization.tags[tag].hidden) hidden_group[g] = true;
    for (const auto& [kind, id] : group.elements)
      if (organization.hidden.contains(kind, id)) hidden_group[g] = true;
  }
  for (const auto& instance : geometry.instances) {
    if (instance.mesh >= geometry.meshes.size()) continue;
    // A group index past the end of the list means the instance has no group to hide it, so it is
    // drawn.
    if (instance.group < hidden_group.size() && hidden_group[instance.group]) continue;
    const auto& mesh = geometry.meshes[instance.mesh];
    // Visits each range twice, front on even steps and back on odd ones: step 5 is the back of
    // range 2.
    for (std::size_t r = 0; r < mesh.ranges.size() * 2; ++r) {
      const bool back = r % 2 == 1;
      auto g = piece(instance.mesh, r / 2, back);
      // Drops empty sides and geometry that `check_geometry` objects to, before either can touch
      // the bounds.
      if (g->indices.size() < 3 || check_geometry(*g)) continue;
      SceneMesh s;
      s.geometry = g;
      s.back_copy = back;
      const vornet::model::ModelRange& range = mesh.ranges[r / 2];
      // A range whose material index is out of bounds leaves `s.material` at its default.
      if (range.material < appearance->materials.size()) s.material = static_cast<std::uint32_t>(range.material);
      s.ids = {mesh.mesh_id, instance.element_id, mesh.profile_id};
      s.triangle = static_cast<std::uint32_t>(range.first);
      for (std::size_t k = 0; k < 12; ++k) s.placement[k] = static_cast<float>(instance.transform[k]);
      // Measured from the placed vertices rather than from the corners of a placed box, which
      // keeps it tight under rotation. It uses the float placement stored in the mesh, with the
      // translation in elements 3, 7 and 11.
      Aabb b{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
      for (const auto& p : g->positions)
        for (int row = 0; row < 3; ++row) {
          double w = s.placement[row * 4] * p[0] + s.placement[row * 4 + 1] * p[1] + s.placement[row * 4 + 2] * p[2] +
                     s.placement[row * 4 + 3];
          b.min[row] = std::min(b.min[row], w);
          b.max[row] = std::max(b.max[row], w);
        }
      for (int k = 0; k < 3; ++k) {
        total.min[k] = std::min(total.min[k], b.min[k]);
        total.max[k] = std::max(total.max[k], b.max[k]);
      }
      // The mesh and its box are appended together, so index i in one list belongs to index i in
      // the other. A skip added between the two would break that pairing.
      meshes->push_back(std::move(s));
      bounds->push_back(b);
    }
  }
  auto scene = std::make_shared<ModelScene>();
  scene->meshes = meshes;
  scene->appearance = appearance;
  if (options.region_bounds) scene->mesh_bounds = bounds;
  // Without any mesh `total` is still inside out with infinite corners, so a default box is stored
  // instead.
  scene->bounds = meshes->empty() ? Aabb{} : total;
  return std::shared_ptr<const ModelScene>(scene);
}

// Reads the whole file into memory before parsing. Failure to open the file gives a message with
// its path; a failed parse passes on the parser's own message.
Outcome<std::shared_ptr<const ModelScene>> load_skp_scene(const std::filesystem::path& path,
                                                          const SkpSceneOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("Cannot read {}", path.string()));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  vornet_skp::ByteBuf bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vornet_skp::source::BytesSource source(std::move(bytes));
  auto model = vornet_skp::geometry::model(source, vornet_skp::SkpLimits::resident(), {});
  if (!model) return std::unexpected(model.error().message);
  return scene_from_skp(*model, options);
}

}  // namespace vornet::render
