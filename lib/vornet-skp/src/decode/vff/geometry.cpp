/*
 * Turns record trees into vertices, edges, faces, instances, guides, definitions and the id maps
 * of layers and materials. collect_geometry dispatches on each node's tag to a reader, which looks
 * up its fields in the node's subtree and stores the result in the builder. read_definition runs
 * the same walk over a definition's children, with that definition's own builder. The overloads
 * taking a Forest flatten it into a temporary tree and call the flat version. Errors are passed up
 * at once, leaving in the builder what was stored before, and one EntryBudget is handed through
 * all levels.
 */
#include "decode/vff/geometry.hpp"

#include <cmath>
#include <cstring>

#include "decode/vff/attributes.hpp"
#include "decode/vff/sections_shadow.hpp"
#include "le.hpp"
#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::decode::vff::geometry {

using decoded::Id;
using flat::children;
using flat::find;
using flat::tag;
using records::first_field;
using records::integer;

namespace {

// Leaves the enclosing function or lambda with the error of a failed Result. The do/while makes it
// a single statement, so it can be the body of an if without braces.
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

// Calls `read` on every field of the node's drawing-element records (2000 [D007]).
template <typename Read>
Result<void> each_element_field(const Node& node, Read read) {
  for (const Node& element : children(node)) {
    if (!element.is(tag("D007"))) continue;
    for (const Node& field : children(element)) TRY(read(field));
  }
  return {};
}

// The payload of the first node of `t` when it is not empty.
std::optional<Bytes> first_nonempty(flat::Forest forest, std::uint16_t t) {
  const Node* node = find(forest, t);
  if (node == nullptr || node->size == 0) return std::nullopt;
  return node->payload();
}

// The record integer of `node` when it is there and not empty.
Result<std::optional<Id>> integer_at(const Node* node) {
  if (node == nullptr || node->size == 0) return std::optional<Id>{};
  auto v = integer(node->payload());
  if (!v) return std::unexpected(v.error());
  return std::optional<Id>{records::as_id(*v)};
}

Result<std::optional<Id>> optional_integer(flat::Forest forest, std::uint16_t t) { return integer_at(find(forest, t)); }

// Stores `value` under `key`, replacing an earlier one. Records come mostly in
// ascending id order, so the end of the map is tried first.
template <class Map, class Value>
void place(Map& map, typename Map::key_type key, Value&& value) {
  map.insert_or_assign(map.end(), key, std::forward<Value>(value));
}

// Charges entries before they are stored, except for section planes. A null budget means no limit.
// The comparison comes before the subtraction so that the count cannot wrap: with 3 remaining, a
// charge of 5 fails and leaves 3.
Result<void> spend(EntryBudget* budget, std::uint64_t count = 1) {
  if (budget == nullptr) return {};
  if (budget->remaining < count) {
    return decoded::fail(decoded::ErrorKind::ResourceLimit, "VFF geometry record count exceeds the model budget");
  }
  budget->remaining -= count;
  return {};
}

// Reads 24 bytes, x, y and z as doubles; callers check the size first.
decoded::Point point3(Bytes b) { return {le::f64(b, 0), le::f64(b, 8), le::f64(b, 16)}; }

// The payload of the first record of a sequence when that record is whole and
// its tag is 1502 [DE05]; read in place, as an entity's id is.
std::optional<Bytes> leading_id(Bytes payload) {
  if (payload.size() < 6 || payload[0] != 0xDE || payload[1] != 0x05) return std::nullopt;
  const std::uint32_t length = le::u32(payload, 2);
  // The size test above makes the subtraction safe, and a length running past the payload means
  // there is no id here.
  if (length > payload.size() - 6) return std::nullopt;
  return payload.subspan(6, length);
}

// Layer and material ids: the 1502 inside the first 1500, else the whole 1500 payload.
Result<Id> layer_or_material_id(Bytes payload) {
  auto v = integer(leading_id(payload).value_or(payload));
  if (!v) return std::unexpected(v.error());
  return records::as_id(*v);
}

// Looks at this one node only. A DC05 counts when its payload begins with a whole DE05 record,
// while a DE05 node is itself the id. An empty optional means "none here", which entity_id takes
// as the cue to go on searching; only an unreadable integer is an error.
Result<std::optional<Id>> direct_id(const Node& child) {
  if (child.is(tag("DC05"))) {
    if (auto id = leading_id(child.payload())) {
      auto v = integer(*id);
      if (!v) return std::unexpected(v.error());
      return std::optional<Id>{records::as_id(*v)};
    }
  }
  if (child.is(tag("DE05")) && child.size != 0) {
    auto v = integer(child.payload());
    if (!v) return std::unexpected(v.error());
    return std::optional<Id>{records::as_id(*v)};
  }
  return std::optional<Id>{};
}

// The id of an entity: a direct child's first, else the first found below each
// child in turn.
Result<std::optional<Id>> entity_id(const Node& node) {
  for (const Node& child : children(node)) {
    auto id = direct_id(child);
    // Stops on an error as well as on an id, so a damaged id is not passed over in favour of a
    // later one.
    if (!id || *id) return id;
  }
  for (const Node& child : children(node)) {
    if (!child.has_children()) continue;  // a leaf holds no id below it
    auto id = entity_id(child);
    if (!id || *id) return id;
  }
  return std::optional<Id>{};
}

// One side's texture placement: its 3x3 matrix and, when the side's texture is
// projected (bit 1 of its flag word), the direction it is carried along.
struct SideMapping {
  std::optional<decoded::Mapping> matrix;
  bool projected = false;
  std::optional<decoded::Vector> projection;
};

// Reads the placement of one side, named by its tag in the chain. A missing step, or a matrix that
// is not exactly 72 bytes (nine doubles), gives an empty placement instead of an error.
SideMapping mapping(Bytes chain, std::string_view side) {
  SideMapping out;
  auto s = first_field(chain, side);
  if (!s) return out;
  auto m = first_field(*s, "1327");
  if (!m) return out;
  auto values = first_field(*m, "1527");
  if (!values || values->size() != 72) return out;
  decoded::Mapping matrix{};
  for (std::size_t i = 0; i < 9; ++i) matrix[i] = le::f64(*values, 8 * i);
  out.matrix = matrix;
  const auto flags = first_field(*m, "1427");
  // Bit 1 has the value 2, so flag words 2 and 3 mean projected, while 1 and 4 do not.
  out.projected = flags && flags->size() >= 4 && (le::u32(*flags, 0) & 2) != 0;
  const auto along = first_field(*m, "1627");
  if (out.projected && along && along->size() >= 24) {
    const decoded::Vector d = point3(*along);
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A direction that is almost zero or not finite is dropped, but `projected` stays true, so a
    // reader of the result must allow for a projected side without a direction.
    if (std::isfinite(length) && length >= 1e-9) out.projection = d;
  }
  return out;
}

// The texture mapping chain of a face's 1500 record: front and back placements.
std::pair<SideMapping, SideMapping> uv(Bytes payload) {
  // Follows the nested fields DD05, B136, B236 and 1027 down to the chain that holds both sides.
  // If one of them is absent, both placements come back empty.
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

struct GuideVisibility {
  std::string layer;
  bool hidden = false;
};

// Guides keep their layer as the decimal text of its id, so layer 12 becomes "12", and the text
// stays empty when there is no layer record. Only the lowest bit of the first flag byte decides
// `hidden`.
Result<GuideVisibility> guide_visibility(flat::Forest forest) {
  GuideVisibility out;
  if (auto flags = first_nonempty(forest, tag("D307"))) out.hidden = ((*flags)[0] & 1) != 0;
  auto layer = first_nonempty(forest, tag("D207"));
  if (layer) {
    auto v = integer(*layer);
    if (!v) return std::unexpected(v.error());
    out.layer = std::to_string(*v);
  }
  return out;
}

Result<void> read_face(const Node& node, decoded::GeometryBuilder& builder, EntryBudget* budget) {
  auto id = entity_id(node);
  if (!id) return std::unexpected(id.error());
  // Faces are keyed by id, so one without an id is skipped without an error and costs no budget.
  if (!*id) return {};
  decoded::RawFace face;
  if (const Node* normal = find(children(node), tag("AD0D")); normal && normal->size >= 24) {
    face.normal = point3(normal->payload());
  }
  if (const Node* loops = find(children(node), tag("AE0D"))) {
    // Each loop (4500 [9411]) below the list, in order, with the coedges
    // (4000 [A00F]) anywhere below it.
    // Each list is reserved at its count first: a model has a loop for
    // every face and a coedge for every side.
    auto count = [](const Node* from, const Node* to, std::uint16_t t) {
      std::size_t n = 0;
      for (const Node* at = from; at != to; ++at) n += at->is(t) ? 1 : 0;
      return n;
    };
    face.loops.reserve(count(loops + 1, loops->end(), tag("9411")));
    // Steps node by node, not sibling by sibling, so loops are found at any depth below the list.
    // `loops->end()` is one past the last descendant.
    for (const Node* loop = loops + 1; loop != loops->end(); ++loop) {
      if (!loop->is(tag("9411"))) continue;
      std::vector<decoded::records::CoEdge> ring;
      ring.reserve(count(loop + 1, loop->end(), tag("A00F")));
      for (const Node* c = loop + 1; c != loop->end(); ++c) {
        if (!c->is(tag("A00F"))) continue;
        auto read = coedge(c->payload());
        if (!read) return std::unexpected(read.error());
        // A coedge lacking its edge or its direction is left out of the ring, and a ring left with
        // no coedges is not stored. The face can therefore hold fewer loops than there are loop
        // records.
        if (read->complete) ring.push_back(read->coedge);
      }
      if (!ring.empty()) face.loops.push_back(std::move(ring));
    }
  }
  // Fields are applied in record order, so a later one of the same tag overrides an earlier one. A
  // DC05 sets all six mapping fields together, which means one without a mapping clears what an
  // earlier DC05 had set.
  TRY(each_element_field(node, [&face](const Node& c) -> Result<void> {
    if (c.is(tag("D107")) && c.size != 0) {
      TRY_ASSIGN(v, integer(c.payload()));
      face.front_material = records::as_id(v);
    } else if (c.is(tag("DC05"))) {
      auto [front, back] = uv(c.payload());
      face.front_mapping = front.matrix;
      face.back_mapping = back.matrix;
      face.front_projected = front.projected;
      face.back_projected = back.projected;
      face.front_projection = front.projection;
      face.back_projection = back.projection;
    } else if (c.is(tag("D307")) && c.size != 0) {
      face.hidden = (c.data[0] & 1) != 0;
    } else if (c.is(tag("D207")) && c.size != 0) {
      TRY_ASSIGN(v, integer(c.payload()));
      face.layer = v;
      face.layer_text = std::to_string(v);
    }
    return {};
  }));
  // The back material is taken from direct children only, unlike the normal and the loops, which
  // `find` picks up at any depth. The last non-empty record wins.
  for (const Node& c : children(node)) {
    if (c.is(tag("AF0D")) && c.size != 0) {
      auto v = integer(c.payload());
      if (!v) return std::unexpected(v.error());
      face.back_material = records::as_id(*v);
    }
  }
  // Charged per record read, not per entry kept: two faces with the same id cost 2 although the
  // second replaces the first.
  TRY(spend(budget));
  place(builder.faces, **id, std::move(face));
  return {};
}

// Adds one placed instance to the builder. Instances go into a list and not a map, so one without
// an id is kept with an empty `id`, whereas faces, edges and vertices without an id are dropped.
Result<void> read_instance(const Node& node, decoded::GeometryBuilder& builder, EntryBudget* budget) {
  decoded::RawInstance instance;
  auto id = entity_id(node);
  if (!id) return std::unexpected(id.error());
  instance.id = *id;
  const flat::Forest below = children(node);
  if (const Node* guid = find(below, tag("6819")); guid && guid->size == 16) instance.guid = hex_upper(guid->payload());
  auto definition = optional_integer(below, tag("6719"));
  if (!definition) return std::unexpected(definition.error());
  instance.definition = *definition;
  if (auto name = first_nonempty(below, tag("6519"))) instance.name = decoded::text(*name);
  if (auto transform = first_nonempty(below, tag("6619"))) {
    // Thirteen doubles take 104 bytes. A transform that is present but shorter fails the read,
    // while an absent or empty one leaves the vector as it was constructed.
    if (transform->size() < 104) return decoded::fail(decoded::ErrorKind::OutOfRange, "binary read exceeds buffer");
    instance.transform.resize(13);
    for (std::size_t i = 0; i < 13; ++i) instance.transform[i] = le::f64(*transform, 8 * i);
  }
  TRY(each_element_field(node, [&instance](const Node& c) -> Result<void> {
    if (c.is(tag("D107")) && c.size != 0) {
      TRY_ASSIGN(v, integer(c.payload()));
      instance.material = records::as_id(v);
    } else if (c.is(tag("D207")) && c.size != 0) {
      TRY_ASSIGN(v, integer(c.payload()));
      instance.layer = std::to_string(v);
    } else if (c.is(tag("DC05"))) {
      // Read into a separate map so that `properties` is derived from this record alone. It has to
      // be derived before the loop below moves the entries out. In that merge, a dictionary
      // replaces one of the same name from an earlier record.
      decoded::records::AttributeDictionaries fresh;
      attributes::read_dictionaries(c.payload(), fresh, 0);
      if (auto dynamic = fresh.find("dynamic_attributes"); dynamic != fresh.end()) {
        instance.properties = decoded::records::stringify_attr_dict(&dynamic->second);
      }
      for (auto& [name, entries] : fresh) instance.attribute_dictionaries[name] = std::move(entries);
    } else if (c.is(tag("D307")) && c.size != 0) {
      instance.hidden = (c.data[0] & 1) != 0;
    }
    return {};
  }));
  instance.record_offset = node.offset;
  TRY(spend(budget));
  builder.instances.push_back(std::move(instance));
  return {};
}

// Stores an edge's end vertices, then its flags, layer and curve in separate maps under the same
// id. The edge is placed even when an end is missing, with an empty optional in that position.
Result<void> read_edge(const Node& node, decoded::GeometryBuilder& builder, EntryBudget* budget) {
  auto id = entity_id(node);
  if (!id) return std::unexpected(id.error());
  if (!*id) return {};
  // The first start, end and curve records below the edge, found in one scan.
  const Node* ends[3] = {nullptr, nullptr, nullptr};
  for (const Node* n = &node + 1; n != node.end(); ++n) {
    const std::uint16_t t = static_cast<std::uint16_t>(n->tag);
    // Slots 0, 1 and 2 stand for start, end and curve, and -1 for a tag of no interest. A filled
    // slot is not overwritten, so the first record of each tag in pre-order wins.
    const int slot = t == tag("B90B") ? 0 : t == tag("BA0B") ? 1 : t == tag("BB0B") ? 2 : -1;
    if (slot >= 0 && ends[slot] == nullptr) ends[slot] = n;
  }
  auto start = integer_at(ends[0]);
  if (!start) return std::unexpected(start.error());
  auto end = integer_at(ends[1]);
  if (!end) return std::unexpected(end.error());
  TRY(spend(budget));
  place(builder.edges, **id, std::pair{*start, *end});
  const Id edge = **id;
  TRY(each_element_field(node, [&builder, edge](const Node& c) -> Result<void> {
    if (c.is(tag("D307")) && c.size != 0) {
      // The whole first byte is stored here, where the other readers keep only its lowest bit.
      place(builder.edge_flags, edge, std::uint32_t{c.data[0]});
    } else if (c.is(tag("D207")) && c.size != 0) {
      TRY_ASSIGN(v, integer(c.payload()));
      place(builder.edge_layers, edge, static_cast<std::uint64_t>(v));
    }
    return {};
  }));
  auto curve = integer_at(ends[2]);
  if (!curve) return std::unexpected(curve.error());
  // A curve id of 0 is treated like a missing one, so it gets no entry in the map.
  if (*curve && **curve != 0) place(builder.edge_curves, **id, static_cast<std::uint64_t>(**curve));
  return {};
}

Result<void> read_guide_line(const Node& node, decoded::GeometryBuilder& builder, EntryBudget* budget) {
  const Node* line = find(children(node), tag("6A42"));
  // The 64 bytes are eight doubles: the point at 0, the direction at 24 and the two end parameters
  // at 48 and 56.
  if (line == nullptr || line->size < 64) return {};
  const Bytes p = line->payload();
  decoded::records::ConstructionLine out;
  out.point = point3(p);
  out.direction = point3(p.subspan(24));
  const double a = le::f64(p, 48);
  const double b = le::f64(p, 56);
  auto along = [&out](double t) {
    return decoded::Point{out.point[0] + t * out.direction[0], out.point[1] + t * out.direction[1],
                          out.point[2] + t * out.direction[2]};
  };
  // The ends are given as parameters along the direction: with point (1, 0, 0), direction (0, 0,
  // 2) and a = 3, the start is (1, 0, 6). A parameter of magnitude 1e20 or more leaves that end
  // unset, and so does NaN, because the comparison is then false.
  if (std::fabs(a) < 1e20) out.start_point = along(a);
  if (std::fabs(b) < 1e20) out.end_point = along(b);
  auto visibility = guide_visibility(children(node));
  if (!visibility) return std::unexpected(visibility.error());
  out.layer = visibility->layer;
  out.hidden = visibility->hidden;
  TRY(spend(budget));
  builder.construction_lines.push_back(std::move(out));
  return {};
}

}  // namespace

// Reads the edge id and the direction of one coedge. Both must be present, else the result is
// marked incomplete, which read_face takes as a reason to skip it and not as an error. A repeated
// field overrides the earlier one.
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
        // Stored 0 becomes 1 and every other value becomes -1.
        direction = *v == 0 ? 1 : -1;
      }
    }
    // Widened before use as an offset; the check above ensures that header and payload lie within
    // `rest`.
    rest = rest.subspan(6 + static_cast<std::size_t>(length));
  }
  if (!edge || !direction) return CoEdgeRead{};
  return CoEdgeRead{true, {*edge, *direction}};
}

// Visits the siblings of the forest and reads each by its tag. Vertices, edges, arcs, faces,
// instances and guides are not descended into for further entities; 8813 and unlisted tags are, by
// recursion with the same builder and budget.
Result<void> collect_geometry(flat::Forest forest, decoded::GeometryBuilder& builder, EntryBudget* budget) {
  for (const Node& node : forest) {
    switch (node.tag) {
      case tag("C409"): {
        auto id = entity_id(node);
        if (!id) return std::unexpected(id.error());
        const Node* position = find(children(node), tag("C509"));
        // A vertex needs both an id and a full 24-byte position; otherwise it is passed over
        // without an error or a charge.
        if (*id && position != nullptr && position->size >= 24) {
          TRY(spend(budget));
          place(builder.vertices, **id, point3(position->payload()));
        }
        break;
      }
      case tag("B80B"):
        TRY(read_edge(node, builder, budget));
        break;
      case tag("2C4C"): {
        const Node* curve = find(children(node), tag("384A"));
        const Node* frame = find(children(node), tag("2D4C"));
        if (curve == nullptr || frame == nullptr || frame->size != 128) break;
        // The arc is filed under the id found below its curve record, not under one found
        // elsewhere in the 2C4C node.
        auto id = entity_id(*curve);
        if (!id) return std::unexpected(id.error());
        if (!*id) break;
        decoded::RawArcFrame out{};
        // The frame holds 16 doubles, of which numbers 6 and 13 are left out. Thus out[6] comes
        // from double 7, at byte 56, and out[13] from double 15, at byte 120.
        static constexpr std::size_t kKept[14] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14, 15};
        for (std::size_t i = 0; i < 14; ++i) out[i] = le::f64(frame->payload(), 8 * kKept[i]);
        TRY(spend(budget));
        place(builder.arcs, **id, out);
        break;
      }
      case tag("AC0D"):
        TRY(read_face(node, builder, budget));
        break;
      case tag("6419"):
        TRY(read_instance(node, builder, budget));
        break;
      case tag("8813"): {
        const std::size_t planes_before = builder.section_planes.size();
        sections::collect(node, builder.section_planes);
        // The planes are charged by how far the list grew, after they have been added, so on a
        // budget error they are already in the builder.
        TRY(spend(budget, builder.section_planes.size() - planes_before));
        TRY(collect_geometry(children(node), builder, budget));
        break;
      }
      case tag("6942"):
        TRY(read_guide_line(node, builder, budget));
        break;
      case tag("6C42"): {
        const Node* position = find(children(node), tag("6D42"));
        if (position == nullptr || position->size < 24) break;
        auto visibility = guide_visibility(children(node));
        if (!visibility) return std::unexpected(visibility.error());
        TRY(spend(budget));
        builder.construction_points.push_back({visibility->layer, point3(position->payload()), visibility->hidden});
        break;
      }
      default:
        if (node.has_children()) TRY(collect_geometry(children(node), builder, budget));
    }
  }
  return {};
}

Result<void> collect_geometry(Forest forest, decoded::GeometryBuilder& builder, EntryBudget* budget) {
  // The tree is only needed during this call. Its nodes refer to the payloads held by `forest`.
  flat::Tree tree;
  tree.assign(forest);
  return collect_geometry(tree.all(), builder, budget);
}

// Reads the layers of one 993A node into two maps; other nodes are ignored, so callers may pass
// every node they have. A layer without a name record is skipped. The maps are filled
// independently: a layer without an identity record still gets its hidden state, stored by name,
// so layers of equal name share one entry.
Result<void> layers_at(const Node& node, std::map<Id, std::string>& layer_ids,
                       std::map<std::string, bool>& layer_hidden) {
  if (!node.is(tag("993A"))) return {};
  for (const Node& layer : children(node)) {
    if (!layer.is(tag("8C3C"))) continue;
    const Node* name_node = find(children(layer), tag("8D3C"));
    if (name_node == nullptr) continue;
    std::string name = decoded::text(name_node->payload());
    if (auto identity = first_nonempty(children(layer), tag("DC05"))) {
      auto id = layer_or_material_id(*identity);
      if (!id) return std::unexpected(id.error());
      layer_ids[*id] = name;
    }
    // Hidden means that the first byte is exactly 1, not just that its lowest bit is set: 3 counts
    // as visible here.
    if (auto flag = first_nonempty(children(layer), tag("8E3C"))) layer_hidden[name] = (*flag)[0] == 1;
  }
  return {};
}

// Records the name of one C832 material under its id. Both the identity and the name record must
// be found, and a later material with the same id replaces the name.
Result<void> material_id_at(const Node& node, std::map<Id, std::string>& material_ids) {
  if (!node.is(tag("C832"))) return {};
  auto identity = first_nonempty(children(node), tag("DC05"));
  const Node* name = find(children(node), tag("CC32"));
  if (identity && name != nullptr) {
    auto id = layer_or_material_id(*identity);
    if (!id) return std::unexpected(id.error());
    material_ids[*id] = decoded::text(name->payload());
  }
  return {};
}

Result<void> collect_layers(Forest forest, std::map<Id, std::string>& layer_ids,
                            std::map<std::string, bool>& layer_hidden) {
  flat::Tree tree;
  tree.assign(forest);
  // `++n` visits every node of the tree, so a layer list is found at whatever depth it sits.
  for (const Node* n = tree.all().first; n != tree.all().last; ++n) TRY(layers_at(*n, layer_ids, layer_hidden));
  return {};
}

Result<void> collect_material_ids(Forest forest, std::map<Id, std::string>& material_ids) {
  flat::Tree tree;
  tree.assign(forest);
  for (const Node* n = tree.all().first; n != tree.all().last; ++n) TRY(material_id_at(*n, material_ids));
  return {};
}

namespace {

// Reads one definition: first its own fields from the direct children, then the geometry below it,
// and last its id.
Result<void> read_definition(const Node& node, std::map<Id, decoded::RawDefinition>& definitions,
                             EntryBudget* budget) {
  decoded::RawDefinition definition;
  for (const Node& c : children(node)) {
    if (c.is(tag("8315")) && c.size != 0) {
      auto v = integer(c.payload());
      if (!v) return std::unexpected(v.error());
      // The value 2 sets `is_image` and 1 sets the marker, so at most one of them is true; another
      // value clears both.
      definition.is_image = *v == 2;
      definition.definition_marker = *v == 1;
    } else if (c.is(tag("7D15")) && c.size == 16) {
      definition.guid = hex_upper(c.payload());
    } else if (c.is(tag("7E15"))) {
      definition.name = decoded::text(c.payload());
    } else if (c.is(tag("581B"))) {
      records::Records it(c.payload(), 0);
      for (;;) {
        auto r = it.next();
        // A framing error just ends this list, whereas an unreadable integer inside it fails the
        // whole definition.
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
  // The geometry is read before the id is known, so a definition that turns out to have no id has
  // still drawn on the budget, and an error inside it still stops the read.
  TRY(collect_geometry(children(node), definition.geometry, budget));
  auto id = entity_id(node);
  if (!id) return std::unexpected(id.error());
  if (*id) {
    TRY(spend(budget));
    // A later definition with the same id replaces the earlier one, geometry included.
    definitions[**id] = std::move(definition);
  }
  return {};
}

}  // namespace

Result<void> collect_definitions(flat::Forest forest, std::map<Id, decoded::RawDefinition>& definitions,
                                 EntryBudget* budget) {
  // Scans every node and does not jump by span, so a 7C15 nested inside another one is read as a
  // definition of its own.
  for (const Node* n = forest.first; n != forest.last; ++n) {
    if (n->is(tag("7C15"))) TRY(read_definition(*n, definitions, budget));
  }
  return {};
}

Result<void> collect_definitions(Forest forest, std::map<Id, decoded::RawDefinition>& definitions,
                                 EntryBudget* budget) {
  flat::Tree tree;
  tree.assign(forest);
  return collect_definitions(tree.all(), definitions, budget);
}

// Uses the first 8813 found anywhere below the model, and of that node only the direct D007
// children. Dictionaries from several DC05 records gather in `out`, where a later one replaces an
// earlier one of the same name.
void collect_model_attribute_dictionaries(const Node& model, decoded::records::AttributeDictionaries& out) {
  const Node* holder = find(children(model), tag("8813"));
  if (holder == nullptr) return;
  for (const Node& element : children(*holder)) {
    if (!element.is(tag("D007"))) continue;
    for (const Node& c : children(element)) {
      if (c.is(tag("DC05"))) attributes::read_dictionaries(c.payload(), out, 0);
    }
  }
}

}  // namespace vornet_skp::decode::vff::geometry
