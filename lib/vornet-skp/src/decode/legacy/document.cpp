/*
 * Turns the bytes of a legacy file into one RawParsed. The archive walk decodes objects into
 * numbered slots; materials, layers, component definitions and root entities are then built from
 * its result, and the page list is read last, from where the walk's cursor stopped. Slot numbers
 * become the ids of the result, so slots that are negative as signed 64-bit values are passed
 * over. The context supplies the cancel flag and the output budget, which texture sizes draw down.
 * A failed walk or assembly ends the parse, while an unreadable page list only leads to a recovery
 * scan.
 */
#include "decode/legacy/document.hpp"

#include <algorithm>
#include <climits>

#include "decode/legacy/geometry.hpp"
#include "decode/legacy/pages.hpp"
#include "decode/legacy/walk.hpp"

namespace vornet_skp::decode::legacy::document {

using parse_error::ParseResult;
using parse_error::Stage;

namespace {

std::unexpected<SkpParseError> assembly_failed(decoded::Error cause) {
  return std::unexpected(
      SkpParseError("legacy document assembly failed").with_stage(Stage::LegacyDefs).with_cause(std::move(cause)));
}

decoded::Error cancelled_error() { return {decoded::ErrorKind::Cancelled, std::string(kReadingCancelled)}; }

constexpr std::uint64_t kObjectBytesPerFileByte = 16;

// A value beyond one byte gives 0; it is neither clamped nor truncated. 300 becomes 0, where a
// bare cast would give 44.
std::uint8_t channel(std::uint32_t v) { return v > 255 ? 0 : static_cast<std::uint8_t>(v); }

// Texture copies count against the decode's output budget like extracted entries.
bool charge(zip::ExtractContext& context, const decoded::RawMaterial& material) {
  if (!material.texture || !material.texture->image) return true;
  const std::uint64_t n = material.texture->image->size();
  // The budget stays untouched when the image does not fit; an image exactly as large as what
  // remains passes and brings it to 0.
  if (n > context.remaining) return false;
  context.remaining -= n;
  return true;
}

}  // namespace

ParseResult<decoded::RawParsed> parse(const header::Header& header, zip::ExtractContext& context) {
  // The walk takes a signed 32-bit version, so a larger major would not keep its value in the cast
  // below.
  if (header.major > static_cast<std::uint32_t>(INT32_MAX)) {
    return std::unexpected(SkpParseError("Legacy major version out of range").with_stage(Stage::Header));
  }
  const auto version = static_cast<std::int32_t>(header.major);
  const Cancel& cancel = context.cancel;
  archive::CancelCheck check = [&cancel] { return cancelled(cancel); };
  // Real streams take about ten times their size as decoded objects; a stream of
  // tiny objects that would take more than the larger of the decode budget and
  // sixteen times the file is refused rather than allowed to grow the heap.
  const std::uint64_t object_budget =
      std::max<std::uint64_t>(context.remaining, kObjectBytesPerFileByte * header.bytes.size());
  auto walked = archive::walk::walk(header.bytes, version, header.body_offset, check, object_budget);
  if (!walked) {
    // The display names the record and the byte where the walk stopped.
    auto cause = std::move(walked).error();
    SkpParseError error("legacy .skp parse failed");
    // The tag and offset are copied out before cause is moved into the error.
    error->tag = cause.record;
    error->offset = cause.offset;
    return std::unexpected(std::move(error).with_stage(Stage::LegacyWalk).with_cause(std::move(cause)));
  }
  auto& w = *walked;
  const auto& slots = w.archive.slots;
  decoded::RawParsed out;
  out.version = "{" + header.version + "}";
  if (w.face_colors) out.face_colors = std::pair{w.face_colors->first, w.face_colors->second};

  for (const auto& [slot, value] : w.materials) {
    if (cancelled(cancel)) return assembly_failed(cancelled_error());
    if (static_cast<std::int64_t>(slot) < 0 || !value) continue;
    auto material = geometry::collect_material(*value, slots);
    if (!charge(context, material)) {
      return assembly_failed({decoded::ErrorKind::ResourceLimit, "SketchUp texture data exceeds the decode budget"});
    }
    out.material_ids.try_emplace(static_cast<decoded::Id>(slot), material.name);
    // The name is copied because the assignment below moves the material before its left side
    // would read the key. Materials sharing a name share one entry, the last one winning, and each
    // of their ids maps to that name.
    const std::string name = material.name;
    out.materials[name] = std::make_shared<const decoded::RawMaterial>(std::move(material));
  }
  for (const auto& [slot, value] : w.layers) {
    if (cancelled(cancel)) return assembly_failed(cancelled_error());
    if (static_cast<std::int64_t>(slot) < 0) continue;
    out.layer_ids.try_emplace(static_cast<decoded::Id>(slot), value->more().name);
    // This test must come before the colour is stored, so that a repeated name is listed once.
    // Colour and visibility are then overwritten by the later layer.
    if (!out.layer_colors.contains(value->more().name)) out.layer_names.push_back(value->more().name);
    out.layer_colors[value->more().name] = {channel(value->more().color[0]), channel(value->more().color[1]), channel(value->more().color[2])};
    out.layer_hidden[value->more().name] = value->hidden != 0;
    auto dictionaries = geometry::extract_legacy_attribute_dictionaries(value->attribute_container, slots);
    if (!dictionaries.empty()) {
      out.layer_attributes[value->more().name] = decoded::records::stringify_attr_dictionaries(dictionaries);
    }
  }
  if (!out.layer_colors.contains("Layer0")) {
    out.layer_names.push_back("Layer0");
    out.layer_colors["Layer0"] = {0x88, 0x88, 0x88};
  }
  out.layer_hidden.try_emplace("Layer0", false);

  const auto images = w.archive.image_definition_slots();
  for (const auto& [slot, entry] : slots) {
    // The class name is dereferenced only once the entry is known to be an object and not a class.
    if (entry.is_class || *entry.class_name != "CComponentDefinition") continue;
    const auto* record = std::get_if<types::SharedValue>(&entry.value);
    if (record == nullptr || !*record || static_cast<std::int64_t>(slot) < 0) continue;
    if (cancelled(cancel)) return assembly_failed(cancelled_error());
    const auto& value = **record;
    decoded::RawDefinition definition;
    definition.guid = value.more().guid;
    definition.name = value.more().name;
    definition.definition_bit_a = value.more().definition_bit_a;
    definition.definition_bit_b = value.more().definition_bit_b;
    definition.definition_marker = value.more().definition_marker;
    definition.is_image = images.contains(slot);
    if (auto ok = geometry::collect_geometry(definition.geometry, value.more().children, slots, check); !ok) {
      return assembly_failed(std::move(ok).error());
    }
    out.definitions[static_cast<decoded::Id>(slot)] = std::move(definition);
  }
  if (auto ok = geometry::collect_geometry(out.root.geometry, w.root_entities, slots, check); !ok) {
    return assembly_failed(std::move(ok).error());
  }
  for (auto& warning : w.archive.warnings) out.notes.push_back(std::move(warning));

  // A file without pages yields an empty list, which counts as success and skips the scan. If the
  // scan finds nothing either, the parse still succeeds and out.pages keeps its initial value.
  if (auto pages = pages::read_page_list(header.bytes, w.archive)) {
    out.pages = std::move(*pages);
  } else {
    pages::recovery::LegacySlotTable table{w.archive.slots, w.archive.classes, w.archive.next_slot};
    auto recovered = pages::recovery::scan_pages_for_layers(header.bytes, w.archive.cursor.position(), version, table);
    if (recovered) out.pages = std::move(*recovered);
  }
  return out;
}

}  // namespace vornet_skp::decode::legacy::document
