#include "decode/legacy/archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::decode::legacy::types {

ClassName intern(std::string name) { return std::make_shared<const std::string>(std::move(name)); }

// The shared names below are never destroyed: models are decoded on workers,
// and one may still be decoding while the program's exit destroys statics.
const ClassName& empty_name() {
  static const ClassName* const name = new ClassName(intern({}));
  return *name;
}

}  // namespace vornet_skp::decode::legacy::types

namespace vornet_skp::decode::legacy::archive {

namespace {

const ClassName& reserved_name() {
  static const ClassName* const name = new ClassName(types::intern("reserved"));
  return *name;
}
const ClassName& premodel_name() {
  static const ClassName* const name = new ClassName(types::intern("premodel"));
  return *name;
}

constexpr std::uint64_t kMaxDepth = 255;
constexpr std::uint16_t kMaxClassName = 40;

}  // namespace

std::string hex_guid(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

Archive::Archive(Bytes bytes, std::int32_t v, CancelCheck c)
    : cursor(bytes), version(v), v17(v >= 17), cancel(std::move(c)) {}

std::uint64_t Archive::alloc(LegacySlotEntry entry) {
  const std::uint64_t slot = next_slot++;
  store_slot(slot, std::move(entry));
  return slot;
}

void Archive::store_slot(std::uint64_t slot, LegacySlotEntry entry) {
  auto it = slots.find(slot);
  if (journal) {
    journal->slots.emplace_back(slot, it == slots.end() ? std::nullopt : std::optional(it->second));
  }
  if (it == slots.end()) {
    slots.emplace(slot, std::move(entry));
  } else {
    it->second = std::move(entry);
  }
}

void Archive::remember_class(const std::string& name, std::uint64_t slot) {
  auto it = classes.find(name);
  if (journal) {
    journal->classes.emplace_back(name, it == classes.end() ? std::nullopt : std::optional(it->second));
  }
  if (it == classes.end()) {
    classes.emplace(name, slot);
  } else {
    it->second = slot;
  }
}

void Archive::register_burn(std::uint64_t count) {
  const std::uint64_t start = pending_text.value_or(0) + burned_total;
  burns.push_back({start, count});
  burned_total += count;
  pending_text.reset();
  if (!levels.empty()) ++levels.back().burns;
}

std::optional<std::uint64_t> Archive::class_slot(const std::string& name) const {
  auto it = classes.find(name);
  if (it == classes.end()) return std::nullopt;
  return it->second;
}

std::set<std::uint64_t> Archive::image_definition_slots() const {
  std::set<std::uint64_t> out;
  for (const auto& [slot, entry] : slots) {
    const auto* r = std::get_if<types::SharedValue>(&entry.value);
    if (r != nullptr && *r && (*r)->entity_kind == types::kind::Image) out.insert((*r)->more().definition_slot);
  }
  return out;
}

namespace {

// The classes whose bodies the reader can read (see `dispatch`).
constexpr std::string_view kKnownClasses[] = {
    "CVertex", "CEdge", "CEdgeUse", "CLoop", "CFace", "CCurve", "CArcCurve", "CAttributeContainer",
    "CAttributeNamed", "CLayer", "CMaterial", "CDib", "CFaceTextureCoords", "CImage", "CRelationship",
    "CConstructionLine", "CConstructionPoint", "CSectionPlane", "CDimensionLinear", "CText",
    "CComponentDefinition", "CComponentInstance", "CGroup", "CThumbnail", "CSkFont", "CCamera",
};

}  // namespace

bool known_class(std::string_view name) {
  return std::find(std::begin(kKnownClasses), std::end(kKnownClasses), name) != std::end(kKnownClasses);
}

Result<LegacyObject> Archive::object(const char* hint) {
  if (cancel && cancel()) return decoded::fail(decoded::ErrorKind::Cancelled, std::string(kReadingCancelled));
  if (depth > kMaxDepth) return runtime("legacy archive object nesting exceeds maximum depth");
  LEGACY_LET(tag, cursor.object_tag());
  using Kind = reader::ObjectTag::Kind;
  switch (tag.kind) {
    case Kind::Null:
      return LegacyObject{};
    case Kind::NewClass: {
      LEGACY_LET(schema, cursor.u16());
      LEGACY_LET(length, cursor.u16());
      if (length > kMaxClassName) return runtime("implausible legacy class name");
      LEGACY_LET(raw, cursor.raw(length));
      ClassName name = types::intern(decoded::text(raw));
      const std::uint64_t slot = alloc(LegacySlotEntry{types::Unresolved{}, name, schema, true});
      remember_class(*name, slot);
      return decode_new_object(name);
    }
    case Kind::ClassRef: {
      auto it = slots.find(tag.index);
      if (it != slots.end()) {
        if (!it->second.is_class) return runtime("class ref points to object");
        const ClassName name = it->second.class_name;
        return decode_new_object(name);
      }
      if (hint == nullptr) return runtime("unknown legacy class slot");
      ClassName name = types::intern(hint);
      remember_class(*name, tag.index);
      store_slot(tag.index, LegacySlotEntry{types::Unresolved{}, name, 0, true});
      return decode_new_object(name);
    }
    case Kind::ObjectRef: {
      std::uint64_t i = tag.index;
      std::uint64_t shift = 0;
      for (const auto& burn : burns) {
        if (i < burn.start) break;
        if (i < burn.start + burn.count) return LegacyObject{types::Unresolved{}, reserved_name(), i};
        shift += burn.count;
      }
      i -= shift;
      auto it = slots.find(i);
      if (it != slots.end()) {
        if (it->second.is_class) return runtime("legacy backref to class");
        return LegacyObject{it->second.value, it->second.class_name, i};
      }
      if (i < premodel_limit) return LegacyObject{types::Unresolved{}, premodel_name(), i};
      return runtime("legacy backref to unknown slot");
    }
  }
  return runtime("legacy backref to unknown slot");
}

Result<void> Archive::charge(std::uint64_t bytes) {
  if (bytes > memory_budget) {
    return decoded::fail(decoded::ErrorKind::ResourceLimit, "SketchUp legacy objects exceed the decode budget");
  }
  memory_budget -= bytes;
  return {};
}

Result<LegacyObject> Archive::decode_new_object(const ClassName& name) {
  // A record, its slot-table entry and their bookkeeping.
  LEGACY_TRY(charge(sizeof(LegacyValue) + sizeof(LegacySlotEntry) + 64));
  const std::uint64_t slot = next_slot++;
  store_slot(slot, LegacySlotEntry{types::Unresolved{}, name, 0, false});
  ++depth;
  LegacyValue value;
  types::StoredValue stored;
  auto ok = dispatch(*name, slot, value, stored);
  --depth;
  if (!ok) {
    // The innermost failing body names the byte it reached and, when its class
    // is one this reader knows, the record; a class name read from damaged
    // bytes is left to the record around it (or the list being read).
    auto error = std::move(ok).error();
    if (!error.offset) error.offset = cursor.position();
    if (!error.record && known_class(*name)) error.record = *name;
    return std::unexpected(std::move(error));
  }
  if (!std::holds_alternative<types::Point>(stored)) {
    stored = std::make_shared<const LegacyValue>(std::move(value));
  }
  auto it = slots.find(slot);
  if (it != slots.end()) {
    if (journal) journal->slots.emplace_back(slot, it->second);
    it->second.value = stored;
  } else {
    store_slot(slot, LegacySlotEntry{stored, types::empty_name(), 0, false});
  }
  if (*name == "CText" || *name == "CDimensionLinear") pending_text = next_slot;
  return LegacyObject{std::move(stored), name, slot};
}

Result<void> Archive::dispatch(const std::string& name, std::uint64_t slot, LegacyValue& value,
                               types::StoredValue& out) {
  namespace k = types::kind;
  if (name == "CVertex") {
    if (version >= 4) LEGACY_TRY(read_entity_preamble());
    LEGACY_LET(p, cursor.vec3());
    out = p;
    return {};
  }
  if (name == "CEdge") return read_edge(value);
  if (name == "CEdgeUse") return read_edge_use(value);
  if (name == "CLoop") return read_loop(value, slot);
  if (name == "CFace") return read_face(value);
  if (name == "CCurve") return read_curve(value);
  if (name == "CArcCurve") return read_arc_curve(value);
  if (name == "CAttributeContainer") return read_attribute_container(value);
  if (name == "CAttributeNamed") return read_attribute_named(value);
  if (name == "CLayer") return read_layer(value, slot);
  if (name == "CMaterial") return read_material(value);
  if (name == "CDib") return read_dib(value);
  if (name == "CFaceTextureCoords") return read_face_texture_coords(value);
  if (name == "CImage") return read_image(value);
  if (name == "CRelationship") return read_relationship(value);
  if (name == "CConstructionLine") return read_construction_line(value);
  if (name == "CConstructionPoint") return read_construction_point(value);
  if (name == "CSectionPlane") return read_section_plane(value);
  if (name == "CDimensionLinear") return read_dimension(value);
  if (name == "CText") return read_text(value);
  if (name == "CComponentDefinition") {
    value.entity_kind = k::ComponentDefinition;
    LEGACY_TRY(read_definition(value));
    LEGACY_TRY(read_definition_identity(value));
    return read_definition_thumbnail(value);
  }
  if (name == "CComponentInstance" || name == "CGroup") return read_instance(value);
  if (name == "CThumbnail") return read_thumbnail(value);
  if (name == "CSkFont") return read_font();
  if (name == "CCamera") return cursor.skip_camera_payload(version);
  return runtime(fmt::format("no legacy reader for {}", name));
}

}  // namespace vornet_skp::decode::legacy::archive
