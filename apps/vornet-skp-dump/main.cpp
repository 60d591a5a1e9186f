// Developer tool: prints the recognised header, the decoded model's summary and
// the thumbnail kind of each SketchUp file named on the command line.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "vornet-base/thread.hpp"
#include "vornet-skp/decode.hpp"
#include "vornet-skp/source.hpp"
#include "vornet-skp/thumbnail.hpp"

namespace {

using namespace vornet_skp;

struct Totals {
  std::size_t faces = 0, edges = 0, vertices = 0, instances = 0, section_planes = 0, guides = 0;
};

void add(Totals& t, const decoded::GeometryBuilder& g) {
  t.faces += g.faces.size();
  t.edges += g.edges.size();
  t.vertices += g.vertices.size();
  t.instances += g.instances.size();
  t.section_planes += g.section_planes.size();
  t.guides += g.construction_lines.size() + g.construction_points.size();
}

void print_model(const decoded::RawParsed& m) {
  Totals root, all;
  add(root, m.root.geometry);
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
  if (m.camera && m.camera->eye && m.camera->target) {
    fmt::print("  camera eye {},{},{} target {},{},{} fov {}\n", (*m.camera->eye)[0], (*m.camera->eye)[1],
               (*m.camera->eye)[2], (*m.camera->target)[0], (*m.camera->target)[1], (*m.camera->target)[2],
               m.camera->field_of_view);
  }
  if (m.units) fmt::print("  units {}\n", *m.units);
  if (m.shadow_time) {
    const auto& t = *m.shadow_time;
    fmt::print("  shadow time {:04}-{:02}-{:02} {:02}:{:02}:{:02}\n", t.year, t.month, t.day, t.hour, t.minute,
               t.second);
  }
  for (const auto& note : m.notes) fmt::print("  note: {}\n", note);
}

int dump(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fmt::print(stderr, "{}: cannot open\n", path);
    return 1;
  }
  source::BytesSource source{ByteBuf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{})};
  fmt::print("{}\n", path);
  auto signature = signature::detect(source);
  if (!signature) {
    fmt::print("  not recognised ({}): {}\n", kind_name(signature.error().kind), signature.error().message);
    return 0;
  }
  fmt::print("  SketchUp {} (major {}), {} encoding\n", signature->version, signature->major,
             signature->vff ? "VFF" : "legacy");
  // The decoders recurse up to their nesting limits: give them a stack of known size.
  auto worker = vornet::spawn_named(
      "vornet-skp-dump",
      [&source] {
        return std::pair{decode::decode_source(source, SkpLimits::resident(), {}),
                         thumbnail::thumbnail(source, SkpLimits::preview(), {})};
      },
      vornet::ThreadOptions{kDecodeStackBytes});
  auto joined = worker.join();
  if (!joined) {
    fmt::print("  reader stopped: {}\n", joined.error().message);
    return 1;
  }
  auto& [model, thumb] = *joined;
  if (model) {
    print_model(*model);
  } else {
    fmt::print("  decode failed ({}): {}\n", kind_name(model.error().kind), model.error().message);
  }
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
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    fmt::print(stderr, "usage: vornet-skp-dump FILE.skp...\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) status |= dump(argv[i]);
  return status;
}
