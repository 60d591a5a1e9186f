/*
 * Decodes a complete model, choosing the format by the marker in the header. On the archive path,
 * materials and styles are read first, then "model.dat" is split into root records, each decoded
 * into one reused tree and handled by tag. RecordContext carries what the records yield for later
 * steps. Pages, dimensions, environment files and style flags are settled after the last record,
 * because they combine data from several places. An absent optional entry is skipped, while a
 * failed extraction ends the parse.
 */
#include "decode/full_parse.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "decode/legacy/document.hpp"
#include "decode/vff/geometry.hpp"
#include "decode/vff/pages_dimensions.hpp"
#include "decode/vff/records.hpp"
#include "decode/vff/sections_shadow.hpp"
#include "decode/vff/side_files.hpp"
#include "decode/vff_archive.hpp"
#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::decode {

using parse_error::ParseResult;
using parse_error::Stage;
using vff_archive::VffArchive;

namespace {

Bytes as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Gives "wood.jpg" for "a/b/wood.jpg"; a name without a slash is returned whole.
std::string last_segment(std::string_view name) {
  const auto slash = name.rfind('/');
  return decoded::text(as_bytes(slash == std::string_view::npos ? name : name.substr(slash + 1)));
}

// Runs an optional extraction; returns the bytes or none, or the fatal error.
#define TRY_OPTIONAL(var, call)                                         \
  auto var##_result = (call);                                           \
  if (!var##_result) return std::unexpected(std::move(var##_result).error()); \
  auto& var = *var##_result

// Searches in a fixed order: the named file beside the entry, the first image in the entry's
// folder, then the material's image path, first as given and then inside the folder. Finding
// nothing is not an error and leaves the image unset. A texture without a file name takes it from
// the entry that matched.
ParseResult<void> resolve_texture(const VffArchive& archive, zip::ExtractContext& ctx, std::string_view entry,
                                  const std::string& image_path, decoded::RawTexture& texture) {
  // For "materials/Oak/material.xml" this is "materials/Oak/". The caller passes only names that
  // start with "materials/", so rfind has a slash to find.
  const std::string prefix = std::string(entry.substr(0, entry.rfind('/'))) + "/";
  const bool unnamed = texture.file_name.empty();
  if (!unnamed) {
    TRY_OPTIONAL(found, archive.optional(prefix + texture.file_name, ctx));
    if (found) {
      texture.image = std::move(*found);
      return {};
    }
  }
  // `entry` itself ends in ".xml", so it is never its own image.
  const std::string* candidate = archive.first_image_with_prefix(prefix);
  if (candidate != nullptr) {  // only the first candidate is tried
    TRY_OPTIONAL(found, archive.optional(*candidate, ctx));
    if (found) {
      texture.image = std::move(*found);
      if (unnamed) texture.file_name = last_segment(*candidate);
      return {};
    }
  }
  // Removes the whole leading run of dots and slashes, so "./img/a.png" and "../img/a.png" both
  // become "img/a.png". A path made only of these characters ends up empty and is not tried.
  const auto start = image_path.find_first_not_of("./");
  const std::string stripped = start == std::string::npos ? std::string() : image_path.substr(start);
  if (!stripped.empty()) {
    for (const std::string& candidate : {stripped, prefix + stripped}) {
      TRY_OPTIONAL(found, archive.optional(candidate, ctx));
      if (found) {
        texture.image = std::move(*found);
        if (unnamed) texture.file_name = last_segment(candidate);
        return {};
      }
    }
  }
  return {};
}

// Fills the material maps and the first layer colours. An entry that is absent or cannot be read
// as a material is skipped, so one bad material does not cost the model.
ParseResult<void> read_materials(const VffArchive& archive, zip::ExtractContext& ctx, decoded::RawParsed& out) {
  for (const std::string& name : archive.names) {
    // The shortest name that can match has 22 characters: 10 for "materials/" and 12 for
    // "material.xml".
    if (name.size() < 22 || !name.starts_with("materials/") || !name.ends_with("material.xml")) continue;
    TRY_OPTIONAL(bytes, archive.optional(name, ctx));
    if (!bytes) continue;
    auto read = vff::xml::material(*bytes);
    if (!read) continue;
    auto& [material, image_path] = *read;
    if (material.texture) {
      if (auto ok = resolve_texture(archive, ctx, name, image_path, *material.texture); !ok) {
        return std::unexpected(std::move(ok).error());
      }
    }
    // Skips the 10 characters of "materials/", so the key for "materials/Oak/material.xml" is
    // "Oak".
    const std::string_view rest = std::string_view(name).substr(10);
    const std::string key = decoded::text(as_bytes(rest.substr(0, rest.find('/'))));
    // A material named "Layer_Walls" also gives layer "Walls" its colour. The contains test keeps
    // a repeated name from being listed twice, while the colour of the later material replaces the
    // earlier one.
    if (material.name.starts_with("Layer_")) {
      const std::string layer = material.name.substr(6);
      if (!out.layer_colors.contains(layer)) out.layer_names.push_back(layer);
      out.layer_colors[layer] = {static_cast<std::uint8_t>(material.color[0] & 0xFF),
                                 static_cast<std::uint8_t>(material.color[1] & 0xFF),
                                 static_cast<std::uint8_t>(material.color[2] & 0xFF)};
      // Only a starting value: the layer nodes in "model.dat" are read later and work on this same
      // map.
      out.layer_hidden[layer] = false;
    }
    // Both maps share one immutable object. The name must be read through shared, as material has
    // been moved from. Two folders with the same material name keep separate folder entries, but
    // by name the later one wins.
    auto shared = std::make_shared<const decoded::RawMaterial>(std::move(material));
    out.materials[shared->name] = shared;
    out.materials_by_folder[key] = shared;
  }
  return {};
}

ParseResult<void> read_styles(const VffArchive& archive, zip::ExtractContext& ctx, decoded::RawParsed& out) {
  for (const std::string& name : archive.names) {
    if (!name.starts_with("styles/") || !name.ends_with("style.xml")) continue;
    TRY_OPTIONAL(bytes, archive.optional(name, ctx));
    if (!bytes) continue;
    auto style = vff::xml::style(*bytes);
    if (!style) continue;
    // Cuts the 7 characters of "styles/" and the 10 of "/style.xml": "styles/Sketchy/style.xml"
    // has 24, so 24 - 17 = 7 leaves "Sketchy". The size test keeps the unsigned subtraction from
    // wrapping, as "styles/style.xml" has only 16.
    if (name.size() >= 17) style->stem = name.substr(7, name.size() - 10 - 7);
    for (auto& mark : style->watermarks) {
      std::string_view path = mark.path;
      while (path.starts_with("./")) path.remove_prefix(2);
      while (path.starts_with('/')) path.remove_prefix(1);
      if (path.empty()) continue;
      // The style's own folder is tried before the archive root, and the first hit ends the
      // search. This relies on the stem having been set above.
      for (const std::string& candidate : {fmt::format("styles/{}/{}", style->stem, path), std::string(path)}) {
        TRY_OPTIONAL(found, archive.optional(candidate, ctx));
        if (found) {
          mark.image = std::move(*found);
          break;
        }
      }
    }
    out.styles.push_back(std::move(*style));
  }
  return {};
}

// State that lives across all root records. One entry budget is handed by pointer to every
// geometry and definition collection, so the records draw on the same allowance.
struct RecordContext {
  vff::pages_dimensions::VertexPositions vertices;
  vff::pages_dimensions::InstanceTransforms instances;
  // Parsed only after read_model_records has returned, so the bytes it refers to must outlive the
  // tree they were found in.
  std::optional<Bytes> page_list;
  std::vector<decoded::RawEnvironment> environments;
  std::optional<decoded::Id> active_environment;
  CurrentStyle style;
  std::uint64_t node_budget = vff::records::kNodeBudget;
  vff::geometry::EntryBudget entries;
  bool dimension_maps = true;  // false when "model.dat" holds no dimension candidate
};

// The collectors that read a node where it stands, over the whole tree in
// pre-order: layers, material ids, the first page list, then the dimension
// lookup maps. Each collector sees the nodes in the order of a walk of its own.
decoded::Result<void> walk_record(const vff::flat::Tree& tree, RecordContext& context, decoded::RawParsed& out) {
  using vff::flat::tag;
  const vff::flat::Forest all = tree.all();
  for (const vff::flat::Node* node = all.first; node != all.last; ++node) {
    switch (node->tag) {
      case tag("993A"):
        if (auto ok = vff::geometry::layers_at(*node, out.layer_ids, out.layer_hidden); !ok) return ok;
        break;
      case tag("C832"):
        if (auto ok = vff::geometry::material_id_at(*node, out.material_ids); !ok) return ok;
        break;
      case tag("0702"):
        // The context outlives the record, so a page list in a later root is ignored as well.
        if (!context.page_list) context.page_list = node->payload();
        break;
      case tag("C409"):
        // Skipped when the model has no dimension candidate, since these positions serve only the
        // dimension search.
        if (context.dimension_maps) vff::pages_dimensions::vertex_position_at(*node, context.vertices);
        break;
      default:
        break;
    }
  }
  if (context.dimension_maps) vff::pages_dimensions::instance_transforms(tree.root(), {}, context.instances);
  return {};
}

// Handles the tags that count only at the root of a tree, then lets walk_record and
// collect_definitions go over the whole tree whatever the root's tag. Layers, material ids and
// definitions are therefore picked up from every record.
decoded::Result<void> process_record(const vff::flat::Tree& tree, RecordContext& context, decoded::RawParsed& out) {
  using vff::flat::tag;
  const vff::flat::Node& node = tree.root();
  switch (node.tag) {
    case tag("FA01"):
      for (const auto& field : vff::records::fields(node.payload())) {
        if (field.tag.as_str() != "BC34") continue;
        auto camera = vff::pages_dimensions::parse_camera(field.payload);
        // A camera needs both eye and target, while a missing up vector becomes +Z. The last such
        // field decides, so an incomplete one also clears a camera set before it.
        if (camera.eye && camera.target) {
          if (!camera.up) camera.up = decoded::Vector{0, 0, 1};
          out.camera = camera;
        } else {
          out.camera.reset();
        }
      }
      break;
    case tag("0602"):
      read_current_style(node.payload(), context.style);
      break;
    case tag("0402"):
      out.shadow_time = vff::shadow::time(node.payload());
      break;
    case tag("1002"):
      vff::environments::collect(node.payload(), context.environments, context.active_environment);
      break;
    // The children of this root are the model's top-level geometry, so they go into out.root and
    // not into a definition.
    case tag("F601"):
      if (auto ok = vff::geometry::collect_geometry(vff::flat::children(node), out.root.geometry, &context.entries);
          !ok) {
        return ok;
      }
      vff::geometry::collect_model_attribute_dictionaries(node, out.attribute_dictionaries);
      break;
    default:
      break;
  }
  if (auto ok = walk_record(tree, context, out); !ok) return ok;
  return vff::geometry::collect_definitions(tree.all(), out.definitions, &context.entries);
}

// Decodes and processes the root records in file order, checking for cancellation before each one.
// The first failure ends the loop with an error, and what earlier records wrote to out is then of
// no use to the caller.
ParseResult<void> read_model_records(const Bytes model, const Cancel& cancel, RecordContext& context,
                                     decoded::RawParsed& out) {
  auto roots = vff::records::model_roots(model);
  if (!roots) {
    return std::unexpected(SkpParseError(fmt::format("Invalid VFF model records: {}", roots.error().message))
                               .with_stage(Stage::TlvWalk)
                               .with_cause(roots.error()));
  }
  // One flat tree, refilled for each root: its nodes are appended to one
  // vector that keeps its capacity from root to root.
  vff::flat::Tree tree;
  const std::size_t n = roots->size();
  // Room at once for the largest root's tree, at the bytes a record takes in a
  // typical model and never past the node budget; a denser tree grows its
  // storage as it goes.
  std::size_t largest = 0;
  for (const auto& root : *roots) largest = std::max(largest, root.payload.size());
  // A largest payload of 1,200,000 bytes reserves 100,000 nodes, or fewer if the budget is
  // smaller.
  tree.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(largest / 12, context.node_budget)));
  for (std::size_t i = 0; i < n; ++i) {
    if (cancelled(cancel)) {
      return std::unexpected(
          SkpParseError("VFF record decoding cancelled").with_stage(Stage::TlvWalk).with_cause(zip::ZipError::Cancelled));
    }
    const auto& record = (*roots)[i];
    // Adds the record's index, tag and offset to a failure. It captures the loop's variables by
    // reference, so it is valid only within this pass.
    auto fail = [&](decoded::Error error) {
      SkpParseError e = SkpParseError(fmt::format("Failed while processing record: {}", error.message))
                            .with_stage(Stage::TlvWalk)
                            .with_cause(error);
      e->record_index = i;
      e->record_count = n;
      e->tag = std::string(record.tag.as_str());
      e->offset = record.offset;
      return std::unexpected(std::move(e));
    };
    // The next decode overwrites the tree, so process_record must finish with it here and nothing
    // may keep a Node pointer beyond this pass.
    if (auto ok = tree.decode(record, context.node_budget); !ok) return fail(ok.error());
    if (auto ok = process_record(tree, context, out); !ok) return fail(ok.error());
  }
  return {};
}

// Lists every environment found in the records, even when its settings file is absent or
// unreadable; then only id and name are filled in. The order of the records is kept.
ParseResult<void> read_environment_files(const VffArchive& archive, zip::ExtractContext& ctx,
                                         const RecordContext& context, decoded::RawParsed& out) {
  // Depends on out.pages, so the page list has to be parsed before this call.
  const auto in_use = read_environments(out.pages, context.active_environment);
  for (const auto& raw : context.environments) {
    environments::Environment env;
    env.id = raw.id;
    env.name = raw.name;
    const std::string dir = fmt::format("environments/{}/", raw.folder);
    TRY_OPTIONAL(xml_bytes, archive.optional(dir + "environment.xml", ctx));
    if (xml_bytes) {
      if (auto settings = vff::xml::environment(*xml_bytes)) {
        env.lighting = settings->lighting;
        if (!settings->ibl_file_name.empty()) {
          const std::string path = dir + settings->ibl_file_name;
          if (archive.has(path)) {
            // The path is recorded whenever the image exists in the archive, but its bytes are
            // extracted only for an environment that is in use.
            env.image_path = path;
            if (in_use.contains(raw.id)) {
              TRY_OPTIONAL(image, archive.optional(path, ctx));
              if (image) env.image = std::make_shared<const std::vector<std::uint8_t>>(std::move(*image));
            }
          }
        }
      }
    }
    out.environments.list.push_back(std::move(env));
  }
  out.environments.active = context.active_environment;
  return {};
}

// Makes sure "Layer0" has a name entry, a colour and a visibility without replacing values that
// were already read. Id 1 is given to it only when no other layer holds that id.
void layer_defaults(decoded::RawParsed& out, bool default_id) {
  if (default_id && !out.layer_ids.contains(1)) out.layer_ids[1] = "Layer0";
  if (!out.layer_colors.contains("Layer0")) {
    out.layer_names.push_back("Layer0");
    out.layer_colors["Layer0"] = {0x88, 0x88, 0x88};
  }
  out.layer_hidden.try_emplace("Layer0", false);
}

// Runs the archive steps in the order their data needs: the layer defaults come last to fill only
// what is still open, and the environment files wait for the pages and records.
ParseResult<decoded::RawParsed> vff_path(const header::Header& header, zip::ExtractContext& ctx) {
  decoded::RawParsed out;
  out.version = "{" + header.version + "}";
  auto archive = VffArchive::open(header);
  if (!archive) return std::unexpected(std::move(archive).error());
  if (auto ok = read_materials(*archive, ctx, out); !ok) return std::unexpected(std::move(ok).error());
  if (auto ok = read_styles(*archive, ctx, out); !ok) return std::unexpected(std::move(ok).error());

  auto model = archive->required("model.dat", ctx);
  if (!model) return std::unexpected(std::move(model).error());
  RecordContext context;
  context.dimension_maps = vff::pages_dimensions::has_dimension_candidates(*model);
  if (auto ok = read_model_records(*model, ctx.cancel, context, out); !ok) return std::unexpected(std::move(ok).error());

  if (context.page_list) out.pages = vff::pages_dimensions::parse_page_list(*context.page_list);
  // The positions stay empty when the model has no dimension candidate, so this test skips the
  // search in that case too.
  if (!context.vertices.empty()) {
    vff::pages_dimensions::DimensionScan scan{ctx.cancel, 0, false, false};
    out.dimensions = vff::pages_dimensions::parse_dimensions(*model, context.vertices, context.instances, scan);
    // Cancellation fails the whole parse, whereas an exhausted search keeps the dimensions found
    // so far and only adds a note.
    if (scan.cancelled) {
      return std::unexpected(
          SkpParseError("VFF dimension search cancelled")
              .with_stage(Stage::TlvWalk)
              .with_cause(decoded::Error{decoded::ErrorKind::Cancelled, std::string(kReadingCancelled)}));
    }
    if (scan.exhausted) out.notes.push_back("SketchUp dimension search stopped early; some dimensions may be missing");
  }
  context.page_list.reset();
  if (auto ok = read_environment_files(*archive, ctx, context, out); !ok) return std::unexpected(std::move(ok).error());

  for (auto& style : out.styles) {
    // Styles were read before the records that name the current one, so they are matched by stem
    // here. The empty test stops a style with an empty stem from matching when no name was
    // recorded.
    style.active = !context.style.chosen_name.empty() && context.style.chosen_name == style.stem;
    style.in_use = !context.style.named_style.empty() && context.style.named_style == style.stem;
    style.active_flag = style.active && context.style.flag;
  }
  TRY_OPTIONAL(meta, archive->optional("meta/meta.dat", ctx));
  if (meta) out.units = vff::metadata::read_meta_units(*meta);
  layer_defaults(out, true);
  return out;
}

}  // namespace

// Finds the current style in two ways: by the name stored under 7B69, and by matching the identity
// bytes under 7A69 against the styles listed under 7969. Each 7869 entry resets the result, so the
// last one counts, and a payload without any leaves style unchanged.
void read_current_style(Bytes payload, CurrentStyle& style) {
  for (const auto& entry : vff::records::fields(payload)) {
    if (entry.tag.as_str() != "7869") continue;
    style = CurrentStyle{};
    // The list and the chosen identity are gathered first and matched after the loop, so the order
    // of the fields does not matter.
    std::vector<std::pair<std::vector<std::uint8_t>, std::string>> listed;
    std::optional<std::vector<std::uint8_t>> chosen;
    for (const auto& field : vff::records::fields(entry.payload)) {
      const auto tag = field.tag.as_str();
      if (tag == "7C69") {
        // Only the first byte is looked at, and an empty payload counts as false.
        style.flag = !field.payload.empty() && field.payload[0] != 0;
      } else if (tag == "7B69") {
        for (const auto& item : vff::records::fields(field.payload)) {
          if (item.tag.as_str() != "6C6B") continue;
          if (auto name = vff::records::first_field(item.payload, "6F6B")) style.named_style = decoded::text(*name);
        }
      } else if (tag == "7969") {
        for (const auto& item : vff::records::fields(field.payload)) {
          if (item.tag.as_str() != "6C6B") continue;
          auto name = vff::records::first_field(item.payload, "6F6B");
          auto identity = vff::records::first_field(item.payload, "DC05");
          auto id = identity ? vff::records::first_field(*identity, "DE05") : std::nullopt;
          // The identity sits two levels down, DE05 inside DC05. An item lacking it or a name
          // cannot be matched and is left out.
          if (name && id) listed.emplace_back(std::vector<std::uint8_t>(id->begin(), id->end()), decoded::text(*name));
        }
      } else if (tag == "7A69") {
        chosen = std::vector<std::uint8_t>(field.payload.begin(), field.payload.end());
      }
    }
    if (chosen) {
      for (const auto& [id, name] : listed) {
        // The loop runs on after a match, so if two listed styles share an identity the later name
        // is kept.
        if (id == *chosen) style.chosen_name = name;
      }
    }
  }
}

// Collects the environments whose images are worth loading: those a page refers to by id, plus the
// active one. The set merges repeats, so several pages may share an environment.
std::set<decoded::Id> read_environments(const std::vector<decoded::RawPage>& pages,
                                        const std::optional<decoded::Id>& active) {
  std::set<decoded::Id> out;
  for (const auto& page : pages) {
    if (page.environment_ref.state == decoded::EnvironmentRef::State::Id) out.insert(page.environment_ref.id);
  }
  if (active) out.insert(*active);
  return out;
}

// Both formats receive the same context, so the cancel signal and the byte limit are passed on
// whichever parser is chosen.
ParseResult<decoded::RawParsed> full_parse(const header::Header& header, zip::ExtractContext& context) {
  // The encoding is told by content, whatever the version suggests.
  if (header.vff_marker()) return vff_path(header, context);
  return legacy::document::parse(header, context);
}

}  // namespace vornet_skp::decode
