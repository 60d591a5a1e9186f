#include "decode/vff/geometry.hpp"

#include <cmath>
#include <cstring>

#include "decode/vff/attributes.hpp"
#include "decode/vff/sections_shadow.hpp"
#include "le.hpp"
#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::decode::vff::geometry {

using decoded::Id;
using records::first_field;
using records::integer;

namespace {

#define TRY(expr)                                        \
  do {                                                   \
    if (auto try_result_ = (expr); !try_result_) {       \
      return std::unexpected(std::move(try_result_).error()); \
    }                                                    \
  } while (false)

// Binds `var` to the value of a Result, or returns its error.
#define TRY_ASSIGN(var, expr)                                      \
  auto var##_result = (expr);                                      \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = *var##_result

Forest kids(const TlvNode& node) { return node.children; }

// Calls `read` on every field of the node's drawing-element records (2000 [D007]).
template <typename Read>
Result<void> each_element_field(const TlvNode& node, Read read) {
  for (const TlvNode& element : node.children) {
    if (element.tag_str() != "D007") continue;
    for (const TlvNode& field : element.children) TRY(read(field));
  }
  return {};
}

// The payload of the first node of `tag` when it is not empty.
std::optional<Bytes> first_nonempty(Forest forest, std::string_view tag) {
  const TlvNode* node = find_node(forest, tag);
  if (node == nullptr || node->payload.empty()) return std::nullopt;
  return node->payload;
}

Result<std::optional<Id>> optional_integer(Forest forest, std::string_view tag) {
  auto payload = first_nonempty(forest, tag);
  if (!payload) return std::optional<Id>{};
  auto v = integer(*payload);
  if (!v) return std::unexpected(v.error());
  return std::optional<Id>{records::as_id(*v)};
}

// Stores `value` under `key`, replacing an earlier one. Records come mostly in
// ascending id order, so the end of the map is tried first.
template <class Map, class Value>
void place(Map& map, typename Map::key_type key, Value&& value) {
  map.insert_or_assign(map.end(), key, std::forward<Value>(value));
}

Result<void> spend(EntryBudget* budget, std::uint64_t count = 1) {
  if (budget == nullptr) return {};
  if (budget->remaining < count) {
    return decoded::fail(decoded::ErrorKind::ResourceLimit, "VFF geometry record count exceeds the model budget");
  }
  budget->remaining -= count;
  return {};
}

decoded::Point point3(Bytes b) { return {le::f64(b, 0), le::f64(b, 8), le::f64(b, 16)}; }

// Layer and material ids: the 1502 inside the first 1500, else the whole 1500 payload.
Result<Id> layer_or_material_id(Bytes payload) {
  if (payload.size() >= 6) {
    records::Records it(payload, 0);
    auto first = it.next();
    if (first && *first && (*first)->tag.as_str() == "DE05") {
      auto v = integer((*first)->payload);
      if (!v) return std::unexpected(v.error());
      return records::as_id(*v);
    }
  }
  auto v = integer(payload);
  if (!v) return std::unexpected(v.error());
  return records::as_id(*v);
}

Result<std::optional<Id>> direct_id(const TlvNode& child) {
  if (child.tag_str() == "DC05" && child.payload.size() >= 6) {
    records::Records it(child.payload, 0);
    auto first = it.next();
    if (first && *first && (*first)->tag.as_str() == "DE05") {
      auto v = integer((*first)->payload);
      if (!v) return std::unexpected(v.error());
      return std::optional<Id>{records::as_id(*v)};
    }
  }
  if (child.tag_str() == "DE05" && !child.payload.empty()) {
    auto v = integer(child.payload);
    if (!v) return std::unexpected(v.error());
    return std::optional<Id>{records::as_id(*v)};
  }
  return std::optional<Id>{};
}

std::optional<decoded::Mapping> mapping(Bytes chain, std::string_view side) {
  auto s = first_field(chain, side);
  if (!s) return std::nullopt;
  auto m = first_field(*s, "1327");
  if (!m) return std::nullopt;
  auto values = first_field(*m, "1527");
  if (!values || values->size() != 72) return std::nullopt;
  decoded::Mapping out{};
  for (std::size_t i = 0; i < 9; ++i) out[i] = le::f64(*values, 8 * i);
  return out;
}

}  // namespace

const TlvNode* find_node(Forest forest, std::string_view tag) {
  if (tag.size() != 4) return nullptr;
  for (const TlvNode& node : forest) {
    // A fixed-size compare: this search runs for every field a collector reads.
    if (std::memcmp(node.tag.data(), tag.data(), 4) == 0) return &node;
    if (const TlvNode* found = find_node(node.children, tag)) return found;
  }
  return nullptr;
}

void find_all(Forest forest, std::string_view tag, std::vector<const TlvNode*>& out) {
  if (tag.size() != 4) return;
  for (const TlvNode& node : forest) {
    if (std::memcmp(node.tag.data(), tag.data(), 4) == 0) out.push_back(&node);
    if (!node.children.empty()) find_all(node.children, tag, out);
  }
}

Result<std::optional<Id>> entity_id(const TlvNode& node) {
  for (const TlvNode& child : node.children) {
    auto id = direct_id(child);
    if (!id || *id) return id;
  }
  for (const TlvNode& child : node.children) {
    auto id = entity_id(child);
    if (!id || *id) return id;
  }
  return std::optional<Id>{};
}

std::pair<std::optional<decoded::Mapping>, std::optional<decoded::Mapping>> uv(Bytes payload) {
  auto a = first_field(payload, "DD05");
  if (!a) return {};
  auto b = first_field(*a, "B136");
  if (!b) return {};
  auto c = first_field(*b, "B236");
  if (!c) return {};
  auto chain = first_field(*c, "1027");
  if (!chain) return {};
  return {mapping(*chain, "1127"), mapping(*chain, "1227")};
}

Result<CoEdgeRead> coedge(Bytes payload) {
  std::optional<Id> edge;
  std::optional<std::int64_t> direction;
  // The fields read in place, under the framing rules of `Records`: a model has a
  // coedge for every side of every face. A framing error ends the list.
  for (Bytes rest = payload; rest.size() >= 6;) {
    const std::uint32_t length = le::u32(rest, 2);
    if (length > rest.size() - 6) break;
    // "A10F" names the edge, "A20F" the direction.
    if (rest[1] == 0x0F && (rest[0] == 0xA1 || rest[0] == 0xA2)) {
      auto v = integer(rest.subspan(6, length));
      if (!v) return std::unexpected(v.error());
      if (rest[0] == 0xA1) {
        edge = records::as_id(*v);
      } else {
        direction = *v == 0 ? 1 : -1;
      }
    }
    rest = rest.subspan(6 + static_cast<std::size_t>(length));
  }
  if (!edge || !direction) return CoEdgeRead{};
  return CoEdgeRead{true, {*edge, *direction}};
}

Result<GuideVisibility> guide_visibility(Forest forest) {
  GuideVisibility out;
  if (auto flags = first_nonempty(forest, "D307")) out.hidden = ((*flags)[0] & 1) != 0;
  auto layer = first_nonempty(forest, "D207");
  if (layer) {
    auto v = integer(*layer);
    if (!v) return std::unexpected(v.error());
    out.layer = std::to_string(*v);
  }
  return out;
}

Result<void> read_face(const TlvNode& node, decoded::GeometryBuilder& builder, EntryBudget* budget) {
  auto id = entity_id(node);
  if (!id) return std::unexpected(id.error());
  if (!*id) return {};
  decoded::RawFace face;
  if (const TlvNode* normal = find_node(kids(node), "AD0D"); normal && normal->payload.size() >= 24) {
    face.normal = point3(normal->payload);
  }
  if (const TlvNode* loops = find_node(kids(node), "AE0D")) {
    // Lists reused from face to face: a model has many faces of few loops.
    thread_local std::vector<const TlvNode*> loop_nodes, coedge_nodes;
    loop_nodes.clear();
    find_all(kids(*loops), "9411", loop_nodes);
    for (const TlvNode* loop : loop_nodes) {
      coedge_nodes.clear();
      find_all(kids(*loop), "A00F", coedge_nodes);
      std::vector<decoded::records::CoEdge> ring;
      ring.reserve(coedge_nodes.size());
      for (const TlvNode* c : coedge_nodes) {
        auto read = coedge(c->payload);
        if (!read) return std::unexpected(read.error());
        if (read->complete) ring.push_back(read->coedge);
      }
      if (!ring.empty()) face.loops.push_back(std::move(ring));
    }
  }
  TRY(each_element_field(node, [&face](const TlvNode& c) -> Result<void> {
    const auto tag = c.tag_str();
    if (tag == "D107" && !c.payload.empty()) {
      TRY_ASSIGN(v, integer(c.payload));
      face.front_material = records::as_id(v);
    } else if (tag == "DC05") {
      auto [front, back] = uv(c.payload);
      face.front_mapping = front;
      face.back_mapping = back;
    } else if (tag == "D307" && !c.payload.empty()) {
      face.hidden = (c.payload[0] & 1) != 0;
    } else if (tag == "D207" && !c.payload.empty()) {
      TRY_ASSIGN(v, integer(c.payload));
      face.layer = v;
      face.layer_text = std::to_string(v);
    }
    return {};
  }));
  for (const TlvNode& c : node.children) {
    if (c.tag_str() == "AF0D" && !c.payload.empty()) {
      auto v = integer(c.payload);
      if (!v) return std::unexpected(v.error());
      face.back_material = records::as_id(*v);
    }
  }
  TRY(spend(budget));
  place(builder.faces, **id, std::move(face));
  return {};
}

Result<void> read_instance(const TlvNode& node, decoded::GeometryBuilder& builder, EntryBudget* budget) {
  decoded::RawInstance instance;
  auto id = entity_id(node);
  if (!id) return std::unexpected(id.error());
  instance.id = *id;
  if (const TlvNode* guid = find_node(kids(node), "6819"); guid && guid->payload.size() == 16) {
    instance.guid = hex_upper(guid->payload);
  }
  auto definition = optional_integer(kids(node), "6719");
  if (!definition) return std::unexpected(definition.error());
  instance.definition = *definition;
  if (auto name = first_nonempty(kids(node), "6519")) instance.name = decoded::text(*name);
  if (auto transform = first_nonempty(kids(node), "6619")) {
    if (transform->size() < 104) return decoded::fail(decoded::ErrorKind::OutOfRange, "binary read exceeds buffer");
    instance.transform.resize(13);
    for (std::size_t i = 0; i < 13; ++i) instance.transform[i] = le::f64(*transform, 8 * i);
  }
  TRY(each_element_field(node, [&instance](const TlvNode& c) -> Result<void> {
    const auto tag = c.tag_str();
    if (tag == "D107" && !c.payload.empty()) {
      TRY_ASSIGN(v, integer(c.payload));
      instance.material = records::as_id(v);
    } else if (tag == "D207" && !c.payload.empty()) {
      TRY_ASSIGN(v, integer(c.payload));
      instance.layer = std::to_string(v);
    } else if (tag == "DC05") {
      decoded::records::AttributeDictionaries fresh;
      attributes::read_dictionaries(c.payload, fresh, 0);
      if (auto dynamic = fresh.find("dynamic_attributes"); dynamic != fresh.end()) {
        instance.properties = decoded::records::stringify_attr_dict(&dynamic->second);
      }
      for (auto& [name, entries] : fresh) instance.attribute_dictionaries[name] = std::move(entries);
    } else if (tag == "D307" && !c.payload.empty()) {
      instance.hidden = (c.payload[0] & 1) != 0;
    }
    return {};
  }));
  instance.record_offset = node.offset;
  TRY(spend(budget));
  builder.instances.push_back(std::move(instance));
  return {};
}

Result<void> collect_geometry(Forest forest, decoded::GeometryBuilder& builder, EntryBudget* budget) {
  for (const TlvNode& node : forest) {
    const auto tag = node.tag_str();
    if (tag == "C409") {
      auto id = entity_id(node);
      if (!id) return std::unexpected(id.error());
      const TlvNode* position = find_node(kids(node), "C509");
      if (*id && position != nullptr && position->payload.size() >= 24) {
        TRY(spend(budget));
        place(builder.vertices, **id, point3(position->payload));
      }
    } else if (tag == "B80B") {
      auto id = entity_id(node);
      if (!id) return std::unexpected(id.error());
      if (!*id) continue;
      auto start = optional_integer(kids(node), "B90B");
      if (!start) return std::unexpected(start.error());
      auto end = optional_integer(kids(node), "BA0B");
      if (!end) return std::unexpected(end.error());
      TRY(spend(budget));
      place(builder.edges, **id, std::pair{*start, *end});
      const Id edge = **id;
      TRY(each_element_field(node, [&builder, edge](const TlvNode& c) -> Result<void> {
        if (c.tag_str() == "D307" && !c.payload.empty()) {
          place(builder.edge_flags, edge, std::uint32_t{c.payload[0]});
        } else if (c.tag_str() == "D207" && !c.payload.empty()) {
          TRY_ASSIGN(v, integer(c.payload));
          place(builder.edge_layers, edge, static_cast<std::uint64_t>(v));
        }
        return {};
      }));
      auto curve = optional_integer(kids(node), "BB0B");
      if (!curve) return std::unexpected(curve.error());
      if (*curve && **curve != 0) place(builder.edge_curves, **id, static_cast<std::uint64_t>(**curve));
    } else if (tag == "2C4C") {
      const TlvNode* curve = find_node(kids(node), "384A");
      const TlvNode* frame = find_node(kids(node), "2D4C");
      if (curve == nullptr || frame == nullptr || frame->payload.size() != 128) continue;
      auto id = entity_id(*curve);
      if (!id) return std::unexpected(id.error());
      if (!*id) continue;
      decoded::RawArcFrame out{};
      static constexpr std::size_t kKept[14] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14, 15};
      for (std::size_t i = 0; i < 14; ++i) out[i] = le::f64(frame->payload, 8 * kKept[i]);
      TRY(spend(budget));
      place(builder.arcs, **id, out);
    } else if (tag == "AC0D") {
      TRY(read_face(node, builder, budget));
    } else if (tag == "6419") {
      TRY(read_instance(node, builder, budget));
    } else if (tag == "8813") {
      const std::size_t planes_before = builder.section_planes.size();
      sections::collect(node, builder.section_planes);
      TRY(spend(budget, builder.section_planes.size() - planes_before));
      TRY(collect_geometry(node.children, builder, budget));
    } else if (tag == "6942") {
      const TlvNode* line = find_node(kids(node), "6A42");
      if (line == nullptr || line->payload.size() < 64) continue;
      const Bytes p = line->payload;
      decoded::records::ConstructionLine out;
      out.point = point3(p);
      out.direction = point3(p.subspan(24));
      const double a = le::f64(p, 48);
      const double b = le::f64(p, 56);
      auto along = [&out](double t) {
        return decoded::Point{out.point[0] + t * out.direction[0], out.point[1] + t * out.direction[1],
                              out.point[2] + t * out.direction[2]};
      };
      if (std::fabs(a) < 1e20) out.start_point = along(a);
      if (std::fabs(b) < 1e20) out.end_point = along(b);
      auto visibility = guide_visibility(node.children);
      if (!visibility) return std::unexpected(visibility.error());
      out.layer = visibility->layer;
      out.hidden = visibility->hidden;
      TRY(spend(budget));
      builder.construction_lines.push_back(std::move(out));
    } else if (tag == "6C42") {
      const TlvNode* position = find_node(kids(node), "6D42");
      if (position == nullptr || position->payload.size() < 24) continue;
      auto visibility = guide_visibility(node.children);
      if (!visibility) return std::unexpected(visibility.error());
      TRY(spend(budget));
      builder.construction_points.push_back({visibility->layer, point3(position->payload), visibility->hidden});
    } else if (!node.children.empty()) {
      TRY(collect_geometry(node.children, builder, budget));
    }
  }
  return {};
}

Result<void> layers_at(const TlvNode& node, std::map<Id, std::string>& layer_ids,
                       std::map<std::string, bool>& layer_hidden) {
  if (node.tag_str() != "993A") return {};
  for (const TlvNode& layer : node.children) {
    if (layer.tag_str() != "8C3C") continue;
    const TlvNode* name_node = find_node(kids(layer), "8D3C");
    if (name_node == nullptr) continue;
    std::string name = decoded::text(name_node->payload);
    if (auto identity = first_nonempty(kids(layer), "DC05")) {
      auto id = layer_or_material_id(*identity);
      if (!id) return std::unexpected(id.error());
      layer_ids[*id] = name;
    }
    if (auto flag = first_nonempty(kids(layer), "8E3C")) layer_hidden[name] = (*flag)[0] == 1;
  }
  return {};
}

Result<void> material_id_at(const TlvNode& node, std::map<Id, std::string>& material_ids) {
  if (node.tag_str() != "C832") return {};
  auto identity = first_nonempty(kids(node), "DC05");
  const TlvNode* name = find_node(kids(node), "CC32");
  if (identity && name != nullptr) {
    auto id = layer_or_material_id(*identity);
    if (!id) return std::unexpected(id.error());
    material_ids[*id] = decoded::text(name->payload);
  }
  return {};
}

Result<void> collect_layers(Forest forest, std::map<Id, std::string>& layer_ids,
                            std::map<std::string, bool>& layer_hidden) {
  for (const TlvNode& node : forest) {
    TRY(layers_at(node, layer_ids, layer_hidden));
    TRY(collect_layers(node.children, layer_ids, layer_hidden));
  }
  return {};
}

Result<void> collect_material_ids(Forest forest, std::map<Id, std::string>& material_ids) {
  for (const TlvNode& node : forest) {
    TRY(material_id_at(node, material_ids));
    TRY(collect_material_ids(node.children, material_ids));
  }
  return {};
}

Result<void> collect_definitions(Forest forest, std::map<Id, decoded::RawDefinition>& definitions,
                                 EntryBudget* budget) {
  for (const TlvNode& node : forest) {
    if (node.tag_str() == "7C15") {
      decoded::RawDefinition definition;
      for (const TlvNode& c : node.children) {
        const auto tag = c.tag_str();
        if (tag == "8315" && !c.payload.empty()) {
          auto v = integer(c.payload);
          if (!v) return std::unexpected(v.error());
          definition.is_image = *v == 2;
          definition.definition_marker = *v == 1;
        } else if (tag == "7D15" && c.payload.size() == 16) {
          definition.guid = hex_upper(c.payload);
        } else if (tag == "7E15") {
          definition.name = decoded::text(c.payload);
        } else if (tag == "581B") {
          records::Records it(c.payload, 0);
          for (;;) {
            auto r = it.next();
            if (!r || !*r) break;
            if ((*r)->payload.empty()) continue;
            const auto inner = (*r)->tag.as_str();
            if (inner != "5D1B" && inner != "5E1B") continue;
            auto v = integer((*r)->payload);
            if (!v) return std::unexpected(v.error());
            (inner == "5D1B" ? definition.definition_bit_a : definition.definition_bit_b) = *v == 1;
          }
        }
      }
      TRY(collect_geometry(node.children, definition.geometry, budget));
      auto id = entity_id(node);
      if (!id) return std::unexpected(id.error());
      if (*id) {
        TRY(spend(budget));
        definitions[**id] = std::move(definition);
      }
    }
    // Most nodes are leaves: the call is saved for them.
    if (!node.children.empty()) TRY(collect_definitions(node.children, definitions, budget));
  }
  return {};
}

void collect_model_attribute_dictionaries(const TlvNode& model, decoded::records::AttributeDictionaries& out) {
  const TlvNode* holder = find_node(kids(model), "8813");
  if (holder == nullptr) return;
  for (const TlvNode& element : holder->children) {
    if (element.tag_str() != "D007") continue;
    for (const TlvNode& c : element.children) {
      if (c.tag_str() == "DC05") attributes::read_dictionaries(c.payload, out, 0);
    }
  }
}

}  // namespace vornet_skp::decode::vff::geometry
