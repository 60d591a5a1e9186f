/*
 * Copies decoded legacy entities into a GeometryBuilder and the model's raw records.
 * collect_geometry goes through a list of objects and converts each by its kind; the vertices,
 * edges, attribute containers and bitmaps an entity refers to are looked up in the slot table. The
 * builder's maps are keyed by slot, so an edge reached both from the list and from a face's loops
 * is stored once. A lookup that finds nothing leaves a field empty or an entry out, and
 * cancellation is the one error returned.
 */
#include "decode/legacy/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace vornet_skp::decode::legacy::geometry {

namespace k = types::kind;

namespace {

// Gives null alike for an absent slot, a slot holding something other than a record, and an empty
// pointer, so callers need one test. The table keeps ownership.
const LegacyValue* record_at(const SlotTable& slots, std::uint64_t slot) {
  auto it = slots.find(slot);
  if (it == slots.end()) return nullptr;
  const auto* r = std::get_if<types::SharedValue>(&it->second.value);
  return r != nullptr ? r->get() : nullptr;
}

const types::Point* point_at(const SlotTable& slots, std::uint64_t slot) {
  auto it = slots.find(slot);
  return it == slots.end() ? nullptr : std::get_if<types::Point>(&it->second.value);
}

// A point stored in the endpoint itself wins over a reference, and the reference is followed only
// when ref_kind is set. A slot that holds no point gives no endpoint.
std::optional<decoded::Point> endpoint(const types::DimensionEndpoint& e, const SlotTable& slots) {
  if (e.point) return e.point;
  if (e.ref_kind != 0) {
    if (const auto* p = point_at(slots, e.ref_value)) return *p;
  }
  return std::nullopt;
}

// A finite direction of some length, or none.
std::optional<decoded::Vector> direction(const decoded::Vector& v) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // NaN or infinite components make the length non-finite, and (0, 0, 0) falls under the minimum.
  // What passes is returned unscaled, so (0, 0, 2) stays as it is.
  if (!std::isfinite(length) || length < 1e-9) return std::nullopt;
  return v;
}

}  // namespace

std::string guide_layer(std::int32_t layer) { return layer == 0 ? std::string() : std::to_string(layer); }

void add_edge(decoded::GeometryBuilder& builder, std::int64_t slot, const LegacyValue& edge, const SlotTable& slots) {
  // The first edge stored under a slot stays, which makes repeated calls from neighbouring faces
  // harmless.
  if (slot < 0 || builder.edges.contains(slot)) return;
  std::array<std::optional<decoded::Id>, 2> ends;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto v = static_cast<std::int64_t>(edge.vertex_slots[i]);
    if (v < 0) continue;
    // The id is kept even when its slot holds no point, so an edge can name a vertex that is
    // absent from builder.vertices. A negative slot leaves this end empty.
    ends[i] = v;
    if (const auto* p = point_at(slots, edge.vertex_slots[i])) builder.vertices[v] = *p;
  }
  builder.edges[slot] = {ends[0], ends[1]};
  // A hidden edge with the third flag gets 1 + 16 = 17. Edges with no flag set get no entry, so a
  // missing entry reads as 0.
  const std::uint32_t flags = (edge.hidden != 0 ? 1u : 0u) | (edge.second_flag != 0 ? 8u : 0u) |
                              (edge.third_flag != 0 ? 16u : 0u);
  if (flags != 0) builder.edge_flags[slot] = flags;
  if (edge.layer_ref != 0) builder.edge_layers[slot] = edge.layer_ref;
  if (edge.has_curve && static_cast<std::int64_t>(edge.curve_slot) >= 0) {
    builder.edge_curves[slot] = edge.curve_slot;
    if (edge.curve && edge.curve->entity_kind == k::ArcCurve) {
      // Keyed by the curve's slot and not the edge's, so edges on one curve share a frame, under
      // the same key the ArcCurve case below uses.
      builder.arcs[static_cast<decoded::Id>(edge.curve_slot)] = edge.curve->more().arc_frame;
    }
  }
}

decoded::RawFace collect_face(decoded::GeometryBuilder& builder, const LegacyValue& face, const SlotTable& slots) {
  decoded::RawFace out;
  // A reference of 0 means no material and leaves the field unset.
  if (face.material_ref != 0) out.front_material = face.material_ref;
  if (face.back_material_ref != 0) out.back_material = face.back_material_ref;
  out.layer = face.layer_ref;
  out.normal = face.plane.size() == 4 ? decoded::Vector{face.plane[0], face.plane[1], face.plane[2]}
                                      : decoded::Vector{0, 0, 0};
  out.hidden = face.hidden != 0;
  for (const auto& loop : face.loops) {
    std::vector<decoded::records::CoEdge> coedges;
    if (!slots.empty()) {
      for (const auto& use : loop->edge_uses) {
        const auto slot = static_cast<std::int64_t>(use->edge_slot);
        const LegacyValue* edge = record_at(slots, use->edge_slot);
        if (edge == nullptr || slot < 0) continue;
        add_edge(builder, slot, *edge, slots);
        coedges.push_back({slot, use->reversed ? -1 : 1});
      }
    }
    // Pushed even when no edge was found, so out.loops keeps the number and order of the face's
    // loops.
    out.loops.push_back(std::move(coedges));
  }
  if (face.attribute_container) {
    if (const LegacyValue* container = record_at(slots, *face.attribute_container)) {
      for (const auto& child : container->more().children) {
        const LegacyValue* coords = child.record();
        if (coords == nullptr || coords->entity_kind != k::FaceTextureCoords) continue;
        // Only a list of exactly nine values is taken, which keeps the copy within its source. If
        // the container holds several such children, a later one overwrites what an earlier one
        // set.
        if (coords->more().front_texture_coords.size() == 9) {
          decoded::Mapping m{};
          std::copy_n(coords->more().front_texture_coords.begin(), 9, m.begin());
          out.front_mapping = m;
        }
        if (coords->more().back_texture_coords.size() == 9) {
          decoded::Mapping m{};
          std::copy_n(coords->more().back_texture_coords.begin(), 9, m.begin());
          out.back_mapping = m;
        }
        out.front_projected = coords->more().front_coords_flag;
        out.back_projected = coords->more().back_coords_flag;
        // The projected flag stays set even when the stored direction is unusable; the projection
        // is then empty.
        if (out.front_projected) out.front_projection = direction(coords->more().front_projection);
        if (out.back_projected) out.back_projection = direction(coords->more().back_projection);
      }
    }
  }
  return out;
}

decoded::records::AttributeDictionaries extract_legacy_attribute_dictionaries(std::optional<std::uint64_t> container,
                                                                              const SlotTable& slots) {
  decoded::records::AttributeDictionaries out;
  if (!container) return out;
  const LegacyValue* record = record_at(slots, *container);
  if (record == nullptr) return out;
  for (const auto& child : record->more().children) {
    const LegacyValue* named = child.record();
    if (named == nullptr || named->entity_kind != k::AttributeNamed || named->more().name.empty()) continue;
    // Of two dictionaries with the same name the later one replaces the earlier.
    out.insert_or_assign(named->more().name, named->more().attributes);
  }
  return out;
}

decoded::RawInstance collect_instance(const LegacyValue& value, const SlotTable& slots) {
  decoded::RawInstance out;
  out.transform = value.more().transform;
  // The definition is not looked up here, so the id may name a slot that yields no definition.
  if (static_cast<std::int64_t>(value.more().definition_slot) >= 0) out.definition = static_cast<decoded::Id>(value.more().definition_slot);
  if (value.material_ref != 0) out.material = value.material_ref;
  out.layer = guide_layer(static_cast<std::int32_t>(value.layer_ref));
  out.hidden = value.hidden != 0;
  // Images carry a guid and leave here without name, attributes or properties.
  if (value.entity_kind == k::Image) {
    out.guid = value.more().guid;
    return out;
  }
  out.name = value.more().name;
  out.attribute_dictionaries = extract_legacy_attribute_dictionaries(value.attribute_container, slots);
  // The properties are a text form of this one dictionary, which also stays in
  // attribute_dictionaries.
  if (auto it = out.attribute_dictionaries.find("dynamic_attributes"); it != out.attribute_dictionaries.end()) {
    out.properties = decoded::records::stringify_attr_dict(&it->second);
  }
  return out;
}

decoded::RawMaterial collect_material(const LegacyValue& value, const SlotTable& slots) {
  decoded::RawMaterial out;
  out.name = value.more().name;
  for (std::size_t i = 0; i < 4; ++i) out.color[i] = static_cast<std::int32_t>(value.more().color[i]);
  // A transparency of 0.25 gives 0.75, and 1.5 gives 0. NaN passes through clamp unchanged; the
  // next line catches it as the one value unequal to itself and makes the material opaque.
  out.opacity = std::clamp(1.0 - value.more().transparency, 0.0, 1.0);
  if (!(out.opacity == out.opacity)) out.opacity = 1.0;
  out.colorize_type = static_cast<std::int32_t>(value.more().colorize_type);
  out.type_two = value.more().type_two;
  if (value.more().dib_slot == 0 && !value.more().texture_embedded) return out;
  decoded::RawTexture texture;
  texture.file_name = value.more().texture_name;
  texture.x_scale = value.more().texture_width;
  texture.y_scale = value.more().texture_height;
  // Embedded bytes take precedence over the bitmap slot. When that slot holds no record, the
  // texture is still returned, with its name and scales but no image.
  if (value.more().texture_embedded) {
    texture.image = value.more().texture_bytes;
  } else if (const LegacyValue* dib = record_at(slots, value.more().dib_slot)) {
    texture.image = dib->more().texture_bytes;
  }
  if (texture.file_name.empty()) {
    // 0x89 is the first byte of the PNG signature. Anything else, a missing image included, is
    // named .jpg, so an unnamed texture of "Brick" becomes "Brick.png" or "Brick.jpg".
    const bool png = texture.image && texture.image->size() >= 4 && (*texture.image)[0] == 0x89;
    texture.file_name = value.more().name + (png ? ".png" : ".jpg");
  }
  out.texture = std::move(texture);
  return out;
}

decoded::records::Dimension collect_dimension(const LegacyValue& value, const SlotTable& slots) {
  decoded::records::Dimension out;
  out.text = value.more().text;
  out.hidden = value.hidden != 0;
  // Without a dimension payload only the text and the hidden flag are filled.
  if (!value.more().dimension) return out;
  const auto& d = *value.more().dimension;
  out.start = endpoint(d.start, slots);
  out.end = endpoint(d.end, slots);
  out.first_vector = d.first;
  out.second_vector = d.second;
  out.offset = d.offset;
  out.offset_distance = d.distance;
  return out;
}

Result<void> collect_geometry(decoded::GeometryBuilder& builder, const std::vector<LegacyObject>& objects,
                              const SlotTable& slots, const archive::CancelCheck& cancel) {
  for (const auto& object : objects) {
    // Polled before each object; an empty check function means the work can't be cancelled.
    if (cancel && cancel()) return decoded::fail(decoded::ErrorKind::Cancelled, std::string(kReadingCancelled));
    const LegacyValue* v = object.record();
    if (v == nullptr || v->entity_kind == 0 || v->entity_kind > 21) continue;
    const auto slot = static_cast<std::int64_t>(object.slot);
    switch (v->entity_kind) {
      case k::Edge:
        add_edge(builder, slot, *v, slots);
        break;
      case k::ArcCurve:
        if (slot >= 0) builder.arcs[slot] = v->more().arc_frame;
        break;
      case k::Face:
        // Faces and arcs are keyed by slot, so a negative slot drops them. Instances and section
        // planes are appended to lists and are kept without an id instead.
        if (slot >= 0) builder.faces[slot] = collect_face(builder, *v, slots);
        break;
      case k::Image:
      case k::ComponentInstance: {
        auto instance = collect_instance(*v, slots);
        if (slot >= 0) instance.id = slot;
        builder.instances.push_back(std::move(instance));
        break;
      }
      case k::ConstructionLine:
        builder.construction_lines.push_back({v->more().start_point, v->more().end_point,
                                              guide_layer(static_cast<std::int32_t>(v->layer_ref)), v->more().point,
                                              v->more().direction, v->hidden != 0});
        break;
      case k::ConstructionPoint:
        builder.construction_points.push_back(
            {guide_layer(static_cast<std::int32_t>(v->layer_ref)), v->more().point, v->hidden != 0});
        break;
      case k::SectionPlane: {
        sections::SectionPlane plane;
        if (slot >= 0) plane.id = slot;
        plane.name = v->more().name;
        plane.label = v->more().second_name;
        if (v->plane.size() == 4) plane.plane = {v->plane[0], v->plane[1], v->plane[2], v->plane[3]};
        plane.hidden = v->hidden != 0;
        plane.active = false;
        builder.section_planes.push_back(std::move(plane));
        break;
      }
      case k::DimensionLinear:
        builder.dimensions.push_back(collect_dimension(*v, slots));
        break;
      case k::Text:
        // Only the string and the hidden flag are carried over; the first two fields stay empty.
        builder.texts.push_back({std::nullopt, std::nullopt, v->more().text, v->hidden != 0});
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace vornet_skp::decode::legacy::geometry
