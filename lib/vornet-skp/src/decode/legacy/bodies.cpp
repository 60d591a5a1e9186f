// Class bodies read by the object decoder itself: bitmaps, curves, attribute
// containers and dictionaries, relationships, texture coordinates, thumbnails,
// component instances and groups, and the leading part of component definitions.
#include "decode/legacy/archive.hpp"

#include <algorithm>

namespace vornet_skp::decode::legacy::archive {

using reader::peek16;
namespace k = types::kind;

namespace {
constexpr std::uint32_t kMaxDefinitionLayers = 10'000;
constexpr std::uint32_t kMaxDefinitionEntities = 5'000'000;
constexpr std::uint32_t kMaxRelationships = 100'000;
}  // namespace

Result<void> Archive::read_dib(LegacyValue& value) {
  value.entity_kind = k::Dib;
  LEGACY_LET(pixels, cursor.dib_payload());
  LEGACY_TRY(charge(pixels.size()));
  value.more().texture_bytes.assign(pixels.begin(), pixels.end());
  return {};
}

Result<void> Archive::read_curve(LegacyValue& value) {
  value.entity_kind = k::Curve;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(cursor.skip(1));
  LEGACY_TRY(cursor.u32());
  return {};
}

Result<void> Archive::read_arc_curve(LegacyValue& value) {
  value.entity_kind = k::ArcCurve;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(cursor.skip(5));
  LEGACY_LET(a, cursor.vec3());
  LEGACY_LET(b, cursor.vec3());
  LEGACY_LET(c, cursor.vec3());
  LEGACY_LET(r1, cursor.f64());
  LEGACY_LET(r2, cursor.f64());
  LEGACY_LET(d, cursor.vec3());
  std::size_t i = 0;
  for (const auto& v : {a, b, c, d}) {
    for (double x : v) value.more().arc_frame[i++] = x;
  }
  value.more().arc_frame[12] = r1;
  value.more().arc_frame[13] = r2;
  return {};
}

Result<void> Archive::read_attribute_container(LegacyValue& value) {
  value.entity_kind = k::AttributeContainer;
  LEGACY_TRY(read_entity_preamble());
  while (cursor.remaining() >= 2 && peek16(bytes(), cursor.position()) != 0) {
    LEGACY_LET(child, object("CAttributeNamed"));
    value.more().children.push_back(std::move(child));
  }
  LEGACY_TRY(cursor.u16());
  return {};
}

Result<void> Archive::read_attribute_named(LegacyValue& value) {
  value.entity_kind = k::AttributeNamed;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(cursor.skip(4));
  LEGACY_LET(name, cursor.utf16());
  value.more().name = std::move(name);
  for (;;) {
    LEGACY_LET(key, cursor.utf16());
    if (key.empty()) break;
    LEGACY_LET(type, cursor.byte());
    LEGACY_LET(v, cursor.attr_value_depth(type, 0));
    value.more().attributes.insert_or_assign(std::move(key), std::move(v));
  }
  if (version > 6) LEGACY_TRY(cursor.u32());
  return {};
}

Result<void> Archive::read_relationship(LegacyValue& value) {
  value.entity_kind = k::Relationship;
  LEGACY_TRY(read_entity_preamble());
  using Kind = reader::ObjectTag::Kind;
  for (int i = 0; i < 2; ++i) {
    LEGACY_LET(tag, cursor.object_tag());
    if (tag.kind == Kind::NewClass || tag.kind == Kind::ClassRef) return runtime("entity ref is a new object");
  }
  return {};
}

Result<void> Archive::read_face_texture_coords(LegacyValue& value) {
  value.entity_kind = k::FaceTextureCoords;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(cursor.u32());
  LEGACY_LET(front, cursor.f64s(9));
  value.more().front_texture_coords = std::move(front);
  // Each side's nine reals are followed by the direction its texture is
  // projected along, read when the side's selector says it is projected.
  LEGACY_LET(front_direction, cursor.f64s(3));
  LEGACY_LET(back, cursor.f64s(9));
  value.more().back_texture_coords = std::move(back);
  LEGACY_LET(back_direction, cursor.f64s(3));
  std::copy_n(front_direction.begin(), 3, value.more().front_projection.begin());
  std::copy_n(back_direction.begin(), 3, value.more().back_projection.begin());
  for (int i = 0; i < 2; ++i) {
    LEGACY_LET(n, cursor.u32());
    LEGACY_TRY(cursor.skip(std::uint64_t{32} * n));
  }
  LEGACY_LET(a, cursor.u32());
  LEGACY_LET(b, cursor.u32());
  value.more().front_coords_flag = (a & 2) != 0;
  value.more().back_coords_flag = (b & 2) != 0;
  return {};
}

Result<void> Archive::read_thumbnail(LegacyValue& value) {
  value.entity_kind = 0;
  if (version < 4) return cursor.skip(129);
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(object("CCamera"));
  if (version >= 6) LEGACY_TRY(object("CDib"));
  return {};
}

Result<void> Archive::read_instance(LegacyValue& value) {
  value.entity_kind = k::ComponentInstance;
  LEGACY_LET(container, read_attribute_reference());
  value.attribute_container = container;
  LEGACY_TRY(read_drawing_attributes(value));
  LEGACY_LET(definition, object("CComponentDefinition"));
  value.more().definition_slot = definition.slot;
  LEGACY_LET(transform, cursor.f64s(13));
  value.more().transform = std::move(transform);
  if (version > 4 || cursor.marker()) {
    LEGACY_LET(name, cursor.utf16());
    value.more().name = std::move(name);
  }
  if (version > 13) LEGACY_TRY(cursor.skip(16));
  return {};
}

Result<void> Archive::read_definition(LegacyValue& value) {
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(cursor.skip(version > 16 ? 22 : version >= 5 ? 20 : version == 4 ? 19 : 13));
  LEGACY_LET(layers, cursor.u32());
  if (layers > kMaxDefinitionLayers) return runtime("implausible def layers");
  for (std::uint32_t i = 0; i < layers; ++i) {
    while (cursor.remaining() >= 2 && peek16(bytes(), cursor.position()) == 0) cursor.set_position(cursor.position() + 2);
    LEGACY_TRY(object("CLayer"));
  }
  if (version == 19 && cursor.remaining() >= 2 && peek16(bytes(), cursor.position()) == 0) {
    cursor.set_position(cursor.position() + 2);
  }
  LEGACY_LET(marker, cursor.u16());
  if (marker == 0x7FFF) LEGACY_TRY(cursor.u32());
  std::optional<std::uint32_t> count;
  auto plausible = [this](std::uint64_t p) { return plausible_list_tag(p); };
  const std::uint64_t lead = layer_folder_lead();
  if (version >= 20) {
    if (auto found = filler::find_count(bytes(), cursor.position(), kMaxDefinitionEntities, plausible, lead)) {
      cursor.set_position(found->second);
      count = found->first;
    }
  }
  if (!count) {
    LEGACY_TRY(cursor.u32());
    const std::uint64_t at = cursor.position();
    LEGACY_LET(c, cursor.u32());
    if (c >= 1 && c <= kMaxDefinitionEntities) {
      count = c;
    } else if (auto found = filler::find_count(bytes(), at, kMaxDefinitionEntities, plausible, lead)) {
      cursor.set_position(found->second);
      count = found->first;
    } else if (c > kMaxDefinitionEntities) {
      return runtime("implausible def entities");
    } else {
      count = 0;
    }
  }
  LEGACY_LET(children, entity_list(*count, false));
  value.more().children = std::move(children);
  const std::uint64_t at = cursor.position();
  LEGACY_LET(m, cursor.u32());
  std::uint32_t relationships = m;
  if (m > kMaxRelationships) {
    auto retry = retry_count_after_v20_filler(at, kMaxRelationships);
    if (!retry) return runtime("definition list misaligned");
    relationships = *retry;
  }
  for (std::uint32_t i = 0; i < relationships; ++i) LEGACY_TRY(object("CRelationship"));
  return {};
}

}  // namespace vornet_skp::decode::legacy::archive
