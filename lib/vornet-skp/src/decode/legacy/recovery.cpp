// Page recovery: finds page bodies by their shape when the page list cannot be
// read, keeping each page's name and hidden layers.
#include <fmt/format.h>

#include "decode/legacy/pages.hpp"
#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::decode::legacy::pages::recovery {

using reader::ArchiveCursor;
using reader::peek16;

namespace {

using Payload = Result<void> (*)(ArchiveCursor&, std::int32_t);

Result<void> camera_payload(ArchiveCursor& c, std::int32_t version) { return c.skip_camera_payload(version); }

Result<void> bitmap_payload(ArchiveCursor& c, std::int32_t) {
  LEGACY_TRY(c.dib_payload());
  return {};
}

Result<void> skip_typed_ref(LegacySlotTable& table, ArchiveCursor& c, const std::string& expected, Payload payload,
                            std::int32_t version) {
  if (c.remaining() < 2) return out_of_range(kTruncated);
  const std::uint16_t tag = peek16(c.bytes(), c.position());
  if (tag == 0xFFFF) {
    c.set_position(c.position() + 2);
    LEGACY_LET(schema, c.u16());
    LEGACY_LET(length, c.u16());
    if (length >= 41) return runtime("implausible class name length");
    LEGACY_LET(raw, c.raw(length));
    const std::string name = decoded::text(raw);
    if (name != expected) return runtime(fmt::format("expected {} decl, got {}", expected, name));
    if (!table.classes.contains(name)) {
      const std::uint64_t slot = table.next_slot++;
      table.slots.insert_or_assign(slot, types::LegacySlotEntry{types::Unresolved{}, types::intern(name), schema, true});
      table.classes[name] = slot;
    }
    return payload(c, version);
  }
  if (tag & 0x8000) {
    auto it = table.slots.find(tag & 0x7FFF);
    if (it == table.slots.end() || !it->second.is_class || *it->second.class_name != expected) {
      return runtime(fmt::format("unexpected {} class-ref", expected));
    }
    c.set_position(c.position() + 2);
    return payload(c, version);
  }
  c.set_position(c.position() + 2);
  return {};
}

bool is_layer_object(const LegacySlotTable& table, std::uint16_t v) {
  auto it = table.slots.find(v);
  return it != table.slots.end() && !it->second.is_class && *it->second.class_name == "CLayer";
}

// One candidate page at a name whose text ends at `after`; none drops it.
Result<std::optional<decoded::RawPage>> candidate(Bytes bytes, std::uint64_t at, std::int32_t version,
                                                  LegacySlotTable& table) {
  const std::uint64_t n = bytes[at + 3];
  const std::uint64_t text_end = at + 4 + 2 * n;
  if (n < 1 || n > 40 || text_end > bytes.size()) return std::nullopt;
  if (bytes.size() - text_end < 7 || !reader::string_marker_at(bytes, text_end) || bytes[text_end + 3] != 0) {
    return std::nullopt;
  }
  ArchiveCursor c(bytes, text_end + 4);
  LEGACY_LET(flags, c.u32());
  if ((flags & ~0x20u) != 0x0C00) return std::nullopt;
  decoded::RawPage page;
  page.name = reader::decode_utf16le(bytes.subspan(at + 4, 2 * n));
  if (!skip_typed_ref(table, c, "CCamera", camera_payload, version)) return std::nullopt;
  if (!skip_typed_ref(table, c, "CDib", bitmap_payload, version)) return std::nullopt;
  if (flags & 0x20) {
    for (;;) {
      if (c.remaining() < 2) return std::nullopt;
      const std::uint16_t v = peek16(bytes, c.position());
      if (table.slots.empty() || !is_layer_object(table, v)) break;
      c.set_position(c.position() + 2);
      page.hidden_layer_ids.push_back(v);
    }
    auto marker = c.u32();
    if (!marker || *marker != 1) return std::nullopt;
  }
  return page;
}

}  // namespace

Result<std::vector<decoded::RawPage>> scan_pages_for_layers(Bytes bytes, std::uint64_t start, std::int32_t version,
                                                            LegacySlotTable table) {
  std::vector<decoded::RawPage> pages;
  for (std::uint64_t i = start; i < bytes.size() && bytes.size() - i >= 4; ++i) {
    if (!reader::string_marker_at(bytes, i)) continue;
    LEGACY_LET(page, candidate(bytes, i, version, table));
    if (page) pages.push_back(std::move(*page));
  }
  return pages;
}

}  // namespace vornet_skp::decode::legacy::pages::recovery
