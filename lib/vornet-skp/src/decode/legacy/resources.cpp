// Layers, materials with their textures, images, fonts, the identity and
// thumbnail of component definitions, and the layer list after the entities.
#include <cstring>

#include "decode/legacy/archive.hpp"
#include "decode/legacy/walk.hpp"

namespace vornet_skp::decode::legacy::archive {

using reader::peek16;
using reader::peek32;
using reader::string_marker_at;
namespace k = types::kind;

Result<void> Archive::read_layer(LegacyValue& value, std::uint64_t own_slot) {
  value.entity_kind = k::Layer;
  if (version >= 4) {
    LEGACY_LET(container, read_attribute_reference());
    value.attribute_container = container;
  }
  LEGACY_LET(name, cursor.utf16());
  value.more().name = std::move(name);
  const Bytes data = bytes();
  if (!cursor.marker()) {
    LEGACY_LET(flag, cursor.byte());
    value.hidden = flag;
    for (int i = 0; i < 7 && !cursor.marker(); ++i) LEGACY_TRY(cursor.skip(1));
  }
  LEGACY_TRY(cursor.utf16());
  if (cursor.remaining() < 2) return out_of_range(kReadExceeds);
  const std::uint64_t at = cursor.position();
  const bool textured = data[at] != 0;
  if (textured) {
    cursor.set_position(at + 2);
    LEGACY_TRY(read_material_texture(value));
    return cursor.skip(4);
  }
  cursor.set_position(at + 2);
  LEGACY_LET(rgba, cursor.raw(4));
  value.more().color[0] = rgba[0];
  value.more().color[1] = rgba[1];
  value.more().color[2] = rgba[2];
  LEGACY_TRY(cursor.utf16());
  LEGACY_TRY(cursor.skip(version < 4 ? 17 : 21));
  skip_extended_layer_color();
  skip_layer_parent_reference(own_slot);
  return {};
}

Result<void> Archive::read_material(LegacyValue& value) {
  value.entity_kind = k::Material;
  if (version >= 4) LEGACY_TRY(read_entity_preamble());
  LEGACY_LET(name, cursor.utf16());
  value.more().name = std::move(name);
  LEGACY_LET(switch_value, cursor.u16());
  if (switch_value == 0) {
    LEGACY_LET(rgba, read_rgba());
    value.more().color = rgba;
    LEGACY_TRY(cursor.utf16());
    LEGACY_TRY(cursor.skip(8));
    LEGACY_LET(transparency, read_opacity());
    value.more().transparency = transparency;
    return {};
  }
  return read_material_texture(value);
}

Result<void> Archive::read_material_texture(LegacyValue& value) {
  if (version < 6) {
    LEGACY_TRY(cursor.u32());
    LEGACY_LET(n, cursor.u32());
    if (n > cursor.length()) return runtime("implausible dib length");
    LEGACY_LET(pixels, cursor.raw(n));
    LEGACY_TRY(charge(pixels.size()));
    value.more().texture_bytes.assign(pixels.begin(), pixels.end());
    value.more().texture_embedded = true;
  } else {
    cursor.set_position(cursor.position() - 1);
    LEGACY_TRY(read_entity_preamble());
    LEGACY_LET(dib, object("CDib"));
    value.more().dib_slot = dib.slot;
  }
  const Bytes data = bytes();
  std::optional<std::uint64_t> found;
  for (std::uint64_t off = 0; off <= 25; ++off) {
    const std::uint64_t at = cursor.position() + off;
    if (at > data.size() || data.size() - at < 3) break;
    if (string_marker_at(data, at)) {
      found = off;
      break;
    }
  }
  if (!found || (*found != 16 && *found != 20)) return runtime("texture size block misaligned");
  if (*found == 20) LEGACY_TRY(cursor.skip(4));
  LEGACY_LET(width, cursor.f64());
  LEGACY_LET(height, cursor.f64());
  value.more().texture_width = width;
  value.more().texture_height = height;
  LEGACY_LET(file, cursor.utf16());
  value.more().texture_name = std::move(file);
  LEGACY_TRY(cursor.skip(5));
  LEGACY_LET(rgba, read_rgba());
  value.more().color[0] = rgba[0];
  value.more().color[1] = rgba[1];
  value.more().color[2] = rgba[2];
  LEGACY_TRY(cursor.utf16());
  LEGACY_LET(first, cursor.u32());
  LEGACY_LET(second, cursor.u32());
  value.more().type_two = (first & 0xFF) == 2;
  value.more().colorize_type = (second & 0xFF) == 1 ? 1 : 0;
  LEGACY_LET(transparency, read_opacity());
  value.more().transparency = transparency;
  return {};
}

Result<double> Archive::read_opacity() {
  LEGACY_LET(real, cursor.f64());
  LEGACY_LET(flag, cursor.byte());
  return flag != 0 ? real : 0.0;
}

Result<std::array<std::uint32_t, 4>> Archive::read_rgba() {
  LEGACY_LET(b, cursor.raw(4));
  return std::array<std::uint32_t, 4>{b[0], b[1], b[2], b[3]};
}

Result<void> Archive::read_image(LegacyValue& value) {
  value.entity_kind = k::Image;
  LEGACY_TRY(read_entity_preamble());
  LEGACY_TRY(read_drawing_attributes(value));
  LEGACY_LET(definition, object(nullptr));
  value.more().definition_slot = definition.slot;
  LEGACY_LET(transform, cursor.f64s(12));
  value.more().transform = std::move(transform);
  LEGACY_TRY(cursor.skip(8));
  LEGACY_TRY(cursor.utf16());
  LEGACY_LET(id, cursor.raw(16));
  value.more().guid = hex_guid(id);
  return {};
}

Result<void> Archive::read_definition_identity(LegacyValue& value) {
  LEGACY_TRY(cursor.u16());
  if (cursor.remaining() < 16) return out_of_range(kTruncated);
  const Bytes data = bytes();
  std::uint64_t gap = 0;
  for (std::uint64_t g = 0; g <= 4; ++g) {
    if (string_marker_at(data, cursor.position() + g + 16)) {
      gap = g;
      break;
    }
  }
  LEGACY_TRY(cursor.skip(gap));
  LEGACY_LET(id, cursor.raw(16));
  value.more().guid = hex_guid(id);
  LEGACY_LET(name, cursor.utf16());
  value.more().name = std::move(name);
  LEGACY_TRY(cursor.utf16());
  LEGACY_TRY(cursor.utf16());
  LEGACY_TRY(cursor.u32());
  return {};
}

Result<void> Archive::read_definition_thumbnail(LegacyValue& value) {
  const auto c = class_slot("CThumbnail");
  const Bytes data = bytes();
  const std::uint64_t base = cursor.position();
  std::optional<std::uint64_t> match;
  for (std::uint64_t i = 0; i < 96; ++i) {
    const std::uint64_t at = base + i;
    if (at > data.size() || data.size() - at < 26) break;
    if (reader::class_declaration_at(data, at, "CThumbnail")) {
      match = i;
      break;
    }
    if (c && *c < 0x8000 && peek16(data, at) == (*c | 0x8000)) {
      match = i;
      break;
    }
    if (c && *c >= 0x8000 && peek16(data, at) == 0x7FFF && peek32(data, at + 2) == (*c | 0x80000000u)) {
      match = i;
      break;
    }
  }
  if (!match) return runtime("definition thumbnail not found");
  const std::uint64_t i = *match;
  if (i > 8) {
    const std::uint8_t flags = data[base + i - 9];
    value.more().definition_bit_a = (flags & 1) != 0;
    value.more().definition_bit_b = (flags & 2) != 0;
  }
  value.more().definition_marker = i > 3 && peek32(data, base + i - 4) == 1;
  cursor.set_position(base + i);
  LEGACY_TRY(object("CThumbnail"));
  return {};
}

Result<void> Archive::read_font() {
  LEGACY_TRY(object("CAttributeContainer"));
  if (v17) {
    LEGACY_LET(flags, cursor.byte());
    LEGACY_TRY(cursor.skip(static_cast<std::uint64_t>(__builtin_popcount(flags))));
  }
  LEGACY_TRY(cursor.utf16());
  return cursor.skip(15);
}

bool Archive::is_layer_record_at(std::uint64_t position, bool any_class_ref) const {
  const Bytes data = bytes();
  if (position > data.size() || data.size() - position < 2) return false;
  if (data.size() - position >= 12 && reader::class_declaration_at(data, position, "CLayer")) return true;
  const std::uint16_t tag = peek16(data, position);
  if (const auto m = class_slot("CLayer")) {
    if (*m < 0x8000) {
      if (tag == (*m | 0x8000)) return true;
    } else if (tag == 0x7FFF && data.size() - position >= 6 && peek32(data, position + 2) == (*m | 0x80000000u)) {
      return true;
    }
  }
  return any_class_ref && tag >= 0x8000 && tag <= 0xFFFE;
}

void Archive::skip_extended_layer_color() {
  const Bytes data = bytes();
  const std::uint64_t p = cursor.position();
  if (cursor.remaining() < 12) return;
  for (int i = 0; i < 12; ++i) {
    if (data[p + i] != 0) return;
  }
  if (is_layer_record_at(p + 16, true)) cursor.set_position(p + 16);
}

bool Archive::definition_at(std::uint64_t position) const {
  const Bytes data = bytes();
  if (position > data.size()) return false;
  if (data.size() - position >= 26 && reader::class_declaration_at(data, position, "CComponentDefinition")) return true;
  const auto slot = class_slot("CComponentDefinition");
  return slot && is_class_ref(data, position, *slot);
}

void Archive::skip_layer_parent_reference(std::uint64_t own_slot) {
  if (cursor.remaining() < 4) return;
  const Bytes data = bytes();
  const std::uint16_t first = peek16(data, cursor.position());
  const std::uint16_t second = peek16(data, cursor.position() + 2);
  auto is_layer = [this](std::uint16_t v) {
    if (v < 1 || v > 32'766) return false;
    auto it = slots.find(v);
    return it != slots.end() && !it->second.is_class && *it->second.class_name == "CLayer";
  };
  if (first == own_slot || !is_layer(first) || !is_layer(second)) return;
  // After the last layer of the model's table come the current layer and the
  // 32-bit definition count: a count below 65,536 that equals a layer's slot
  // reads as a second reference, so the pair is the table's end when the
  // count's high half is zero and the first definition follows it.
  const std::uint64_t after = cursor.position() + 6;
  if (cursor.remaining() >= 6 && peek16(data, cursor.position() + 4) == 0 && definition_at(after)) return;
  cursor.set_position(cursor.position() + 2);
}

Result<void> Archive::collect_trailing_layers(std::vector<std::uint64_t>* slots_out,
                                              std::vector<std::pair<std::uint64_t, types::SharedValue>>* values_out,
                                              bool any_class_ref) {
  while (cursor.remaining() >= 2) {
    if (peek16(bytes(), cursor.position()) == 0) {
      cursor.set_position(cursor.position() + 2);
      continue;
    }
    if (!is_layer_record_at(cursor.position(), any_class_ref)) break;
    LEGACY_LET(layer, object("CLayer"));
    if (auto r = layer.into_record()) {
      if (slots_out != nullptr) slots_out->push_back(layer.slot);
      if (values_out != nullptr) values_out->emplace_back(layer.slot, std::move(r));
    }
  }
  return {};
}

}  // namespace vornet_skp::decode::legacy::archive
