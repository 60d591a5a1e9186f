// Developer tool: prints the recognised header, the decoded model's summary, the
// built model's view (with --model) and the thumbnail kind of each SketchUp file
// named on the command line.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <tuple>

#include "vornet-base/thread.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-skp/decode.hpp"
#include "vornet-skp/source.hpp"
#include "vornet-skp/thumbnail.hpp"

namespace {

using namespace vornet_skp;

// Element counts summed over one or more geometry builders. The fields start at zero, so a fresh
// value can be passed straight to add().
struct Totals {
  std::size_t faces = 0, edges = 0, vertices = 0, instances = 0, section_planes = 0, guides = 0;
};

// Adds to what t already holds instead of replacing it, so repeated calls accumulate. Guide lines
// and guide points share one count: 3 lines and 2 points add 5 guides.
void add(Totals& t, const decoded::GeometryBuilder& g) {
  t.faces += g.faces.size();
  t.edges += g.edges.size();
  t.vertices += g.vertices.size();
  t.instances += g.instances.size();
  t.section_planes += g.section_planes.size();
  t.guides += g.construction_lines.size() + g.construction_points.size();
}

// Prints the decoder's own view of the file, before any meshes are built. Optional parts that the
// file lacks leave out their line.
void print_model(const decoded::RawParsed& m) {
  Totals root, all;
  add(root, m.root.geometry);
  // The copy has to come after the root is counted and before the loop, so that the wider total
  // includes the root. Each definition is added once however often it is placed: one with 6 faces
  // and 10 instances adds 6 faces, not 60.
  all = root;
  for (const auto& [id, def] : m.definitions) add(all, def.geometry);
  fmt::print("  decoded version {}\n", m.version);
  fmt::print("  root: {} faces, {} edges, {} vertices, {} instances\n", root.faces, root.edges, root.vertices,
             root.instances);
  fmt::print("  all definitions included: {} faces, {} edges, {} vertices, {} instances, {} section planes, {} guides\n",
             all.faces, all.edges, all.vertices, all.instances, all.section_planes, all.guides);
  fmt::print("  definitions {}, materials {} (ids {}), layers {}, pages {}, styles {}, environments {}, dimensions {}\n",
             m.definitions.size(), m.materials.size(), m.material_ids.size(), m.layer_names.size(), m.pages.size(),
             m.styles.size(), m.environments.list.size(), m.dimensions.size());
  for (const auto& name : m.layer_names) {
    // Looked up with find because a layer may have no entry in the map; such a layer prints as
    // visible.
    const auto hidden = m.layer_hidden.find(name);
    fmt::print("    layer '{}'{}\n", name, hidden != m.layer_hidden.end() && hidden->second ? " (hidden)" : "");
  }
  for (const auto& [name, material] : m.materials) {
    fmt::print("    material '{}' rgba {},{},{} opacity {}{}\n", name, material->color[0], material->color[1],
               material->color[2], material->opacity,
               material->texture ? fmt::format(" texture '{}' ({} bytes)", material->texture->file_name,
                                               material->texture->image ? material->texture->image->size() : 0)
                                 : "");
  }
  for (const auto& page : m.pages) fmt::print("    page '{}'{}\n", page.name, page.selected ? " (selected)" : "");
  // A camera lacking either its eye or its target prints nothing, since both are dereferenced
  // below.
  if (m.camera && m.camera->eye && m.camera->target) {
    fmt::print("  camera eye {},{},{} target {},{},{} fov {}\n", (*m.camera->eye)[0], (*m.camera->eye)[1],
               (*m.camera->eye)[2], (*m.camera->target)[0], (*m.camera->target)[1], (*m.camera->target)[2],
               m.camera->field_of_view);
  }
  if (m.units) fmt::print("  units {}\n", *m.units);
  if (m.face_colors) {
    const auto& [front, back] = *m.face_colors;
    fmt::print("  default face colours front {},{},{} back {},{},{}\n", front[0], front[1], front[2], back[0], back[1],
               back[2]);
  }
  if (m.shadow_time) {
    const auto& t = *m.shadow_time;
    // Zero padding keeps the fields at a fixed width: 5 March 2021, 7:04:09 prints as 2021-03-05
    // 07:04:09.
    fmt::print("  shadow time {:04}-{:02}-{:02} {:02}:{:02}:{:02}\n", t.year, t.month, t.day, t.hour, t.minute,
               t.second);
  }
  for (const auto& note : m.notes) fmt::print("  note: {}\n", note);
}

// Prints the result of geometry::model, which dump() asks for when --model is given.
void print_built(const geometry::SkpModel& m) {
  const auto& g = m.geometry;
  std::size_t triangles = 0, vertices = 0;
  for (const auto& mesh : g.meshes) {
    triangles += mesh.triangles.size();
    vertices += mesh.positions.size();
  }
  // Counts a mesh's triangles again for each instance that places it, unlike the sum above: a mesh
  // of 12 triangles with 5 instances adds 12 there and 60 here. instance.mesh indexes g.meshes
  // without a bounds check, so it must be in range.
  std::size_t placed_triangles = 0;
  for (const auto& instance : g.instances) placed_triangles += g.meshes[instance.mesh].triangles.size();
  fmt::print("  model: {} meshes, {} vertices, {} triangles, {} instances ({} placed triangles)\n", g.meshes.size(),
             vertices, triangles, g.instances.size(), placed_triangles);
  fmt::print("  bounds min {:.4f},{:.4f},{:.4f} max {:.4f},{:.4f},{:.4f} m\n", g.bounds.min[0], g.bounds.min[1],
             g.bounds.min[2], g.bounds.max[0], g.bounds.max[1], g.bounds.max[2]);
  fmt::print("  materials {}, textures {}, elements {}{}, visibility groups {}\n", g.appearance.materials.size(),
             m.textures.size(), m.elements.elements.size(), m.elements.truncated ? " (attribute text truncated)" : "",
             m.organization.visibility_groups.size());
  for (std::size_t i = 0; i < g.appearance.materials.size(); ++i) {
    const auto& material = g.appearance.materials[i];
    // The slot list may be shorter than the material list. With 3 materials and 2 slots, material
    // 2 prints without a texture.
    const auto slot = i < m.material_textures.size() ? m.material_textures[i] : std::nullopt;
    fmt::print("    material {} rgba {:.3f},{:.3f},{:.3f},{:.3f}{}{}\n", i, material.rgba[0], material.rgba[1],
               material.rgba[2], material.rgba[3], material.double_sided ? " double-sided" : "",
               slot ? fmt::format(" texture {}", *slot) : "");
  }
  // The suffix has three states: no tint prints nothing, a tint with colorize set prints "tinted",
  // and a tint without it prints "colour-shifted".
  for (const auto& texture : m.textures) {
    fmt::print("    texture {} {}x{} {} ({} bytes){}\n", texture.identity.to_string(), texture.width, texture.height,
               texture.jpeg ? "JPEG" : "PNG", texture.bytes.size(),
               !texture.tint ? "" : texture.colorize ? " tinted" : " colour-shifted");
  }
  for (std::size_t i = 0; i < m.organization.tags.size(); ++i) {
    const auto& tag = m.organization.tags[i];
    fmt::print("    tag {} '{}'{}\n", i, tag.name, tag.hidden ? " (hidden)" : "");
  }
  for (const auto& scene : m.organization.scenes) {
    // When the scene has no usable camera, the reason held as its error is printed in place of
    // "saved".
    fmt::print("    scene '{}'{} hidden tags {} camera {}\n", scene.name, scene.selected ? " (selected)" : "",
               scene.hidden_tags.size(), scene.camera ? "saved" : scene.camera.error());
  }
  const auto& sections = m.organization.sections;
  std::size_t nested = 0;
  for (const auto& [id, planes] : sections.by_definition) nested += planes.size();
  fmt::print("  section planes: {} in the model, {} in {} definitions\n", sections.root.size(), nested,
             sections.by_definition.size());
  for (const auto& plane : sections.root) {
    fmt::print("    plane '{}' {:.4f},{:.4f},{:.4f},{:.4f}{}\n", plane.name, plane.plane[0], plane.plane[1],
               plane.plane[2], plane.plane[3], plane.active ? " (active)" : "");
  }
  if (g.home_camera) {
    const auto& c = *g.home_camera;
    fmt::print("  home camera eye {:.4f},{:.4f},{:.4f} direction {:.4f},{:.4f},{:.4f} fov {}\n", c.eye[0], c.eye[1],
               c.eye[2], c.direction[0], c.direction[1], c.direction[2],
               c.field_of_view ? fmt::format("{:.4f} rad", *c.field_of_view) : "none");
  } else {
    fmt::print("  no home camera: {}\n", g.camera_remark.value_or(""));
  }
  const auto& l = m.location;
  // Without coordinates the whole line is dropped. A missing north or offset prints as 0, so a
  // zero here can mean either a real zero or an absent value.
  if (l.coordinates) {
    fmt::print("  location {:.4f},{:.4f} north {:.1f} offset {} min{}\n", l.coordinates->latitude,
               l.coordinates->longitude, l.north.value_or(0), l.utc_offset.value_or(0),
               l.city ? fmt::format(" '{}'", *l.city) : "");
  }
  for (const auto& note : g.appearance.notes) fmt::print("  model note: {}\n", note);
}

// Prints one file and returns its exit status. An unopenable file or a worker that gives no result
// returns 1; an unrecognised file or a failed decode is a finding to print and returns 0.
int dump(const char* path, bool built_view) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fmt::print(stderr, "{}: cannot open\n", path);
    return 1;
  }
  const ByteBuf bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  source::BytesSource source{bytes};
  fmt::print("{}\n", path);
  auto signature = signature::detect(source);
  if (!signature) {
    fmt::print("  not recognised ({}): {}\n", kind_name(signature.error().kind), signature.error().message);
    return 0;
  }
  // The decoder follows the content: a VFF container marker, else the legacy stream.
  const auto header = header::Header::parse(bytes);
  // A header that does not parse counts as the legacy encoding.
  const bool container = header && header->vff_marker();
  fmt::print("  SketchUp {} (major {}), {} encoding{}\n", signature->version, signature->major,
             container ? "VFF" : "legacy", container == signature->vff ? "" : " (the version suggests the other)");
  // The decoders recurse up to their nesting limits: give them a stack of known size.
  auto worker = vornet::spawn_named(
      "vornet-skp-dump",
      [&source, built_view] {
        // Stays empty unless the built view was asked for, which lets the printing below tell "not
        // requested" from "failed".
        std::optional<SkpResult<geometry::SkpModel>> built;
        if (built_view) built = geometry::model(source, SkpLimits::resident(), {});
        return std::tuple{decode::decode_source(source, SkpLimits::resident(), {}),
                          thumbnail::thumbnail(source, SkpLimits::preview(), {}), std::move(built)};
      },
      vornet::ThreadOptions{kDecodeStackBytes});
  // The worker holds source by reference, so it must be joined before this function returns and
  // source goes away.
  auto joined = worker.join();
  if (!joined) {
    fmt::print("  reader stopped: {}\n", joined.error().message);
    return 1;
  }
  // The three results are checked separately, so a failed decode still lets the model build and
  // the thumbnail report their own outcome.
  auto& [model, thumb, built] = *joined;
  if (model) {
    print_model(*model);
  } else {
    fmt::print("  decode failed ({}): {}\n", kind_name(model.error().kind), model.error().message);
  }
  if (built) {
    // The outer optional says whether a build was requested, the inner result whether it
    // succeeded; the second dereference reaches the model.
    if (*built) {
      print_built(**built);
    } else {
      fmt::print("  model build failed ({}): {}\n", kind_name(built->error().kind), built->error().message);
    }
  }
  // An error, a file without a thumbnail and a thumbnail found are three separate outcomes, so the
  // result is tested first and then the optional inside it.
  if (!thumb) {
    fmt::print("  thumbnail failed ({}): {}\n", kind_name(thumb.error().kind), thumb.error().message);
  } else if (!*thumb) {
    fmt::print("  no thumbnail\n");
  } else {
    fmt::print("  thumbnail {} ({} bytes)\n", (*thumb)->jpeg ? "JPEG" : "PNG", (*thumb)->bytes.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With the signal ignored, writing to a closed pipe gives an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  constexpr const char* kUsage = "usage: vornet-skp-dump [--model] FILE.skp...\n";
  if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    fmt::print("{}", kUsage);
    return 0;
  }
  int first = 1;
  // The option counts just as the first argument. Placed later, it reaches the check below and is
  // rejected as unknown.
  const bool built_view = argc > 1 && std::string_view(argv[1]) == "--model";
  if (built_view) ++first;
  if (argc <= first) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }
  // Checks every argument before the first dump, so a bad option after valid names produces no
  // partial output. A lone "-" passes and is taken as a file name.
  for (int i = first; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() > 1 && arg.front() == '-') {
      fmt::print(stderr, "vornet-skp-dump: unknown option {}\n{}", arg, kUsage);
      return 2;
    }
  }
  int status = 0;
  // dump() returns 0 or 1, so the OR leaves 1 if any file failed while the remaining files are
  // still printed.
  for (int i = first; i < argc; ++i) status |= dump(argv[i], built_view);
  return status;
}
