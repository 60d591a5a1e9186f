// Drawing attributes and the annotation classes: guides, section planes,
// linear dimensions and texts.
#include <cmath>
#include <cstring>

#include "decode/legacy/archive.hpp"

namespace vornet_skp::decode::legacy::archive {

using reader::peek16;
using reader::peek32;
namespace k = types::kind;

Result<void> Archive::read_drawing_attributes(LegacyValue& value) {
  if (version >= 4) {
    LEGACY_LET(material, cursor.u16());
    value.material_ref = material;
    LEGACY_LET(hidden, cursor.byte());
    value.hidden = hidden;
    LEGACY_TRY(cursor.skip(2));
    LEGACY_LET(second, cursor.byte());
    LEGACY_LET(third, cursor.byte());
    value.second_flag = second;
    value.third_flag = third;
    if (version >= 5) LEGACY_TRY(cursor.skip(1));
  } else {
    LEGACY_TRY(cursor.skip(5));
  }
  if (cursor.remaining() < 2) return out_of_range(kTruncated);
  const std::uint16_t tag = peek16(bytes(), cursor.position());
  if (const auto layer = class_slot("CLayer"); layer && tag == ((*layer | 0x8000) & 0xFFFF) && *layer < 0x8000) {
    LEGACY_TRY(object("CLayer"));
    value.layer_ref = 0;
    return {};
  }
  cursor.set_position(cursor.position() + 2);
  if (tag == 0x7FFF) {
    if (cursor.remaining() < 4) return out_of_range(kTruncated);
    const auto index = static_cast<std::int32_t>(peek32(bytes(), cursor.position()));
    cursor.set_position(cursor.position() + 4);
    if (index < 0) return runtime("drawbase layer: unexpected class");
    value.layer_ref = 0;
    return {};
  }
  value.layer_ref = tag;
  return {};
}

std::uint64_t Archive::construction_gap_choice() const {
  const std::uint64_t p = cursor.position();
  const std::uint64_t first = version == 17 ? 7 : 4;
  const std::uint64_t second = version == 17 ? 4 : 7;
  if (strict_next_tag(p + first, false)) return first;
  if (strict_next_tag(p, false)) return 0;
  if (strict_next_tag(p + second, false)) return second;
  if (strict_next_tag(p + 4, true)) return 4;
  if (strict_next_tag(p, true)) return 0;
  return strict_next_tag(p + 7, true) ? 7 : 4;
}

Result<void> Archive::read_construction_line(LegacyValue& value) {
  value.entity_kind = k::ConstructionLine;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(read_drawing_attributes(value));
  LEGACY_LET(point, cursor.vec3());
  LEGACY_LET(direction, cursor.vec3());
  LEGACY_LET(start, cursor.f64());
  LEGACY_LET(end, cursor.f64());
  value.more().point = point;
  value.more().direction = direction;
  auto along = [&](double t) -> std::optional<types::Point> {
    if (!(std::fabs(t) < 1e20)) return std::nullopt;
    return types::Point{point[0] + t * direction[0], point[1] + t * direction[1], point[2] + t * direction[2]};
  };
  value.more().start_point = along(start);
  value.more().end_point = along(end);
  const std::uint64_t gap = construction_gap ? *construction_gap : construction_gap_choice();
  LEGACY_TRY(cursor.skip(gap));
  if (!construction_gap) construction_gap = gap;
  return {};
}

Result<void> Archive::read_construction_point(LegacyValue& value) {
  value.entity_kind = k::ConstructionPoint;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(read_drawing_attributes(value));
  LEGACY_LET(point, cursor.vec3());
  value.more().point = point;
  return cursor.skip(25);
}

Result<void> Archive::read_section_plane(LegacyValue& value) {
  value.entity_kind = k::SectionPlane;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(read_drawing_attributes(value));
  if (cursor.remaining() < 8) return out_of_range(kReadExceeds);
  double first;
  std::memcpy(&first, bytes().data() + cursor.position(), 8);
  if (std::fabs(first) > 1.0001) LEGACY_TRY(object(nullptr));
  LEGACY_LET(plane, cursor.f64s(4));
  value.plane = std::move(plane);
  if (cursor.marker()) {
    LEGACY_LET(name, cursor.utf16());
    LEGACY_LET(label, cursor.utf16());
    value.more().name = std::move(name);
    value.more().second_name = std::move(label);
  }
  return {};
}

Result<types::DimensionEndpoint> Archive::read_dimension_endpoint() {
  LEGACY_LET(flag, cursor.u32());
  LEGACY_TRY(cursor.u32());
  LEGACY_LET(point, cursor.vec3());
  types::DimensionEndpoint out;
  const std::uint64_t at = cursor.position();
  LEGACY_LET(tag, cursor.u16());
  bool inline_object = tag == 0xFFFF || (tag != 0x7FFF && (tag & 0x8000));
  if (tag == 0x7FFF) {
    LEGACY_LET(index, cursor.u32());
    if (static_cast<std::int32_t>(index) < 0) {
      inline_object = true;
    } else {
      out.ref_kind = 1;
      out.ref_value = index;
    }
  } else if (!inline_object && tag != 0) {
    out.ref_kind = 1;
    out.ref_value = tag;
  }
  if (inline_object) {
    cursor.set_position(at);
    LEGACY_LET(obj, object(nullptr));
    out.ref_kind = 1;
    out.ref_value = obj.slot;
  }
  LEGACY_LET(empty, read_connection_paths());
  if (!empty) return types::DimensionEndpoint{};
  if (static_cast<std::int32_t>(flag) == 1) out.point = point;
  return out;
}

Result<void> Archive::read_dimension(LegacyValue& value) {
  value.entity_kind = k::DimensionLinear;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(read_drawing_attributes(value));
  LEGACY_LET(text, cursor.utf16());
  value.more().text = std::move(text);
  if (version >= 6) {
    LEGACY_TRY(object("CSkFont"));
    LEGACY_TRY(cursor.skip(5));
  }
  types::LegacyDimension d;
  LEGACY_LET(start, read_dimension_endpoint());
  LEGACY_LET(end, read_dimension_endpoint());
  LEGACY_LET(first, cursor.vec3());
  LEGACY_LET(second, cursor.vec3());
  LEGACY_LET(mode, cursor.u32());
  LEGACY_LET(distance, cursor.f64());
  LEGACY_TRY(cursor.skip(version < 6 ? 8 : 12));
  d.start = start;
  d.end = end;
  d.first = first;
  d.second = second;
  d.distance = distance;
  d.offset = decoded::records::constrained_offset_vector(static_cast<std::int32_t>(mode), first, second, distance);
  value.more().dimension = std::move(d);
  return {};
}

Result<void> Archive::read_text(LegacyValue& value) {
  value.entity_kind = k::Text;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(read_drawing_attributes(value));
  LEGACY_TRY(object("CSkFont"));
  const Bytes data = bytes();
  std::uint64_t p = cursor.position();
  if (cursor.remaining() >= 24 && peek32(data, p + 20) == 4) {
    const std::uint32_t v = peek32(data, p + 16);
    if (v >= 2 && v <= 15) {
      LEGACY_TRY(cursor.skip(48));
      LEGACY_LET(tag, cursor.object_tag());
      using Kind = reader::ObjectTag::Kind;
      if (tag.kind == Kind::NewClass || tag.kind == Kind::ClassRef) return runtime("entity ref is a new object");
      LEGACY_TRY(read_connection_paths());
    }
  }
  p = cursor.position();
  if (cursor.remaining() < 14) return runtime("text delimiter not found");
  const std::uint64_t window = std::min<std::uint64_t>(cursor.remaining(), 512);
  std::optional<std::uint64_t> found;
  for (std::uint64_t kk = 11; kk + 3 <= window && window - (kk - 11) >= 14; ++kk) {
    const std::uint64_t a = p + kk;
    if (data[a - 11] == 1 && data[a - 10] == 0 && data[a - 9] == 0 && data[a - 8] == 0 && data[a - 5] <= 8 &&
        data[a - 4] == 0 && data[a - 3] == 0 && data[a - 2] == 0 && data[a - 1] == 1 &&
        reader::string_marker_at(data, a)) {
      found = kk;
      break;
    }
  }
  if (!found) return runtime("text delimiter not found");
  LEGACY_TRY(cursor.skip(*found));
  LEGACY_LET(text, cursor.utf16());
  value.more().text = std::move(text);
  LEGACY_TRY(cursor.skip(5));
  skip_text_leader_refs();
  return {};
}

void Archive::skip_text_leader_refs() {
  const Bytes data = bytes();
  while (cursor.remaining() >= 6 && peek16(data, cursor.position()) == 0x7FFF &&
         static_cast<std::int32_t>(peek32(data, cursor.position() + 2)) >= 0) {
    cursor.set_position(cursor.position() + 6);
  }
}

}  // namespace vornet_skp::decode::legacy::archive
