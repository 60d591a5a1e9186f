/*
 * Reads the saved pages that follow the walked objects. read_page_list finds the CViewPage
 * declaration in the raw bytes, takes the page count from the four bytes before it, and reads the
 * pages in sequence with one cursor, so a wrong size in one skipped block misplaces everything
 * after it. The pages share one PageClasses registry, because later objects refer back to a class
 * declared earlier. A failed read discards the whole list and gives nullopt, distinct from the
 * empty list of a file without pages. Ids are matched to archive slots last.
 */
#include "decode/legacy/pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace vornet_skp::decode::legacy::pages {

using reader::ArchiveCursor;
using reader::ObjectTag;
using Kind = reader::ObjectTag::Kind;

namespace {

constexpr std::uint32_t kMaxPages = 10'000;

Result<void> read_page_camera(ArchiveCursor& c, decoded::RawPage& page) {
  LEGACY_LET(eye, c.vec3());
  LEGACY_LET(target, c.vec3());
  LEGACY_LET(up, c.vec3());
  LEGACY_TRY(c.skip(16));
  LEGACY_LET(perspective, c.byte());
  LEGACY_LET(fov, c.f64());
  LEGACY_LET(second, c.f64());
  LEGACY_TRY(c.skip(32));
  LEGACY_TRY(c.u16());
  LEGACY_TRY(c.utf16());
  LEGACY_TRY(c.skip(33));
  // The page is filled only after the last read, so a camera cut short leaves it unchanged.
  page.camera.eye = eye;
  page.camera.target = target;
  page.camera.up = up;
  page.camera.field_of_view = fov;
  page.camera.second_real = second;
  page.camera.orthographic = perspective == 0;
  return {};
}

Result<void> read_view_payload(ArchiveCursor& c, PageClasses& registry, std::int32_t s, std::uint32_t f,
                               decoded::RawPage& page) {
  // From schema 15 on, the camera is present only when bit 0x1 is set. Older schemas hold a camera
  // tag and a bitmap tag whatever the flags say, and a null or back-reference in either place has
  // no payload to read.
  if (s >= 15) {
    if (!(f & 0x1)) return {};
    LEGACY_LET(tag, c.object_tag());
    if (tag.kind == Kind::Null || tag.kind == Kind::ObjectRef) return runtime("expected a camera");
    LEGACY_TRY(registry.object(c, tag, "CCamera"));
    return read_page_camera(c, page);
  }
  LEGACY_LET(camera, c.object_tag());
  if (camera.kind == Kind::NewClass || camera.kind == Kind::ClassRef) {
    LEGACY_TRY(registry.object(c, camera, "CCamera"));
    LEGACY_TRY(read_page_camera(c, page));
  }
  LEGACY_LET(bitmap, c.object_tag());
  if (bitmap.kind == Kind::NewClass || bitmap.kind == Kind::ClassRef) {
    // The bitmap is read only to move the cursor past it.
    LEGACY_TRY(registry.object(c, bitmap, "CDib"));
    LEGACY_TRY(c.dib_payload());
  }
  if (s == 13 || s == 14) LEGACY_TRY(c.skip(1));
  return {};
}

// Reads a mask byte and skips one byte for each set bit: 0x0B has three, so the cursor moves four
// bytes in all.
Result<void> skip_bits(ArchiveCursor& c) {
  LEGACY_LET(b, c.byte());
  return c.skip(static_cast<std::uint64_t>(__builtin_popcount(b)));
}

// Nothing is kept from this block; its length must be exact so that the next part of the page is
// found. Here v is the archive version and s the page's schema.
Result<void> skip_rendering_options(ArchiveCursor& c, PageClasses& registry, std::int32_t v, std::int32_t s) {
  std::uint64_t block = 0;
  if (v >= 14 && v <= 17) {
    block = 206;
  } else if (v >= 18 && v <= 20) {
    // Version 18 gives 211 bytes and version 20 gives 213; a page schema of 15 or more adds 3,
    // making 214 for version 18.
    block = static_cast<std::uint64_t>(v) + 193;
  } else {
    return runtime("rendering options of an unknown version");
  }
  if (s >= 15) block += 3;
  LEGACY_TRY(c.skip(block));
  LEGACY_LET(tag, c.object_tag());
  if (tag.kind == Kind::Null || tag.kind == Kind::ObjectRef) return {};
  LEGACY_LET(t, registry.object(c, tag, "CSkpStyle"));
  LEGACY_LET(attributes, c.u16());
  if (attributes != 0) return runtime("style with attributes");
  if (t > 1) LEGACY_TRY(skip_bits(c));
  LEGACY_TRY(c.skip(16));
  LEGACY_TRY(c.utf16());
  LEGACY_TRY(c.u32());
  LEGACY_TRY(c.utf16());
  LEGACY_TRY(c.utf16());
  LEGACY_LET(groups, c.u32());
  for (std::uint32_t g = 0; g < groups; ++g) {
    LEGACY_TRY(c.u32());
    LEGACY_LET(values, c.u32());
    for (std::uint32_t i = 0; i < values; ++i) {
      LEGACY_LET(code, c.u32());
      std::uint64_t size = 0;
      switch (code) {
        case 1: size = 1; break;
        case 3: size = 2; break;
        case 4: case 5: case 6: size = 4; break;
        case 7: size = 8; break;
        // Values carry no length of their own, so after an unknown code the start of the next
        // value can't be found.
        default: return runtime("unknown style value type");
      }
      LEGACY_TRY(c.skip(size));
    }
  }
  return {};
}

Result<std::vector<decoded::Id>> read_page_refs(ArchiveCursor& c) {
  LEGACY_LET(count, c.u32());
  // Checked before the reserve, so a damaged count can't ask for huge memory: with 100 bytes left,
  // more than 50 references are refused.
  if (count > c.remaining() / 2) return runtime("implausible ref count");
  std::vector<decoded::Id> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    LEGACY_LET(tag, c.object_tag());
    if (tag.kind != Kind::ObjectRef) return runtime("expected a back-ref");
    if (static_cast<std::int32_t>(tag.index) < 0) return runtime("invalid scene reference");
    out.push_back(tag.index);
  }
  return out;
}

Result<decoded::RawPage> read_page(ArchiveCursor& c, PageClasses& registry, std::int32_t version) {
  decoded::RawPage page;
  LEGACY_LET(tag, c.object_tag());
  LEGACY_LET(s, registry.object(c, tag, "CViewPage"));
  LEGACY_LET(attributes, c.u16());
  if (attributes != 0) return runtime("page with attributes");
  if (s > 12) LEGACY_TRY(skip_bits(c));
  LEGACY_LET(name, c.utf16());
  page.name = std::move(name);
  LEGACY_TRY(c.utf16());
  LEGACY_LET(f, c.u32());
  // 511 is 0x1FF, the nine bits tested in this function and its helpers. A higher bit is refused.
  if (f > 511) return runtime("scene capture flags");
  LEGACY_TRY(read_view_payload(c, registry, s, f, page));
  if (f & 0x2) LEGACY_TRY(skip_rendering_options(c, registry, version, s));
  if (f & 0x4) {
    LEGACY_TRY(c.skip(s >= 13 ? 3 : 2));
    LEGACY_TRY(c.u32());
    LEGACY_TRY(c.skip(1));
    LEGACY_TRY(c.utf16());
    LEGACY_TRY(c.utf16());
    LEGACY_TRY(c.skip(60));
  }
  if (f & 0x8) LEGACY_TRY(c.skip(s >= 13 ? 112 : 111));
  if (f & 0x10) {
    // Below 128 neither of the two upper bits is set and both fields become true. Otherwise each
    // follows its own bit: 0x90 gives true and false, 0x110 gives false and true.
    page.hide_entities_first = f < 128 || (f & 0x80) != 0;
    page.hide_entities_second = f < 128 || (f & 0x100) != 0;
    LEGACY_LET(refs, read_page_refs(c));
    page.hidden_entity_ids = std::move(refs);
  }
  if (f & 0x20) {
    LEGACY_LET(refs, read_page_refs(c));
    page.hidden_layer_ids = std::move(refs);
  }
  if (f & 0x40) {
    LEGACY_LET(refs, read_page_refs(c));
    page.section_plane_ids = std::move(refs);
  }
  if (s >= 15) {
    LEGACY_TRY(c.skip(21));
  } else {
    LEGACY_TRY(c.skip(22));
    LEGACY_LET(n, c.u32());
    if (n > c.remaining()) return runtime("implausible thumbnail length");
    LEGACY_TRY(c.skip(n));
  }
  return page;
}

// The offset of the page class declaration, none when absent, or an error when unreadable.
std::optional<std::optional<std::uint64_t>> find_declaration(Bytes bytes, std::uint64_t from) {
  static constexpr char kName[] = "CViewPage";
  // The caller must keep from within bytes.size(), or this unsigned subtraction would wrap;
  // read_page_list clamps it.
  if (bytes.size() - from < 9) return std::optional<std::uint64_t>{};
  // 15 bytes are the marker, schema and name length at two bytes each, plus the nine letters of
  // the name.
  for (std::uint64_t p = from; bytes.size() - p >= 15; ++p) {
    if (bytes[p] != 0xFF || bytes[p + 1] != 0xFF) continue;
    const std::uint16_t schema = reader::peek16(bytes, p + 2);
    if ((schema == 12 || schema == 13 || schema == 15) && reader::peek16(bytes, p + 4) == 9 &&
        std::memcmp(bytes.data() + p + 6, kName, 9) == 0) {
      return std::optional<std::uint64_t>{p};
    }
  }
  // The name occurring without a well-formed declaration counts as unreadable; only its complete
  // absence means there are no pages.
  const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), kName, kName + 9);
  if (found != bytes.end()) return std::nullopt;
  return std::optional<std::uint64_t>{};
}

}  // namespace

// Checks that a tag opens an object of the expected class and returns that class's schema. A
// declaration stores the schema, and a class reference relies on one stored earlier, failing if
// there is none.
Result<std::int32_t> PageClasses::object(ArchiveCursor& cursor, ObjectTag tag, const std::string& expected) {
  switch (tag.kind) {
    case Kind::NewClass: {
      LEGACY_LET(schema, cursor.u16());
      LEGACY_LET(length, cursor.u16());
      LEGACY_LET(name, cursor.raw(length));
      if (name.size() != expected.size() || std::memcmp(name.data(), expected.data(), name.size()) != 0) {
        return runtime(fmt::format("expected a {} declaration", expected));
      }
      schemas[expected] = schema;
      break;
    }
    case Kind::ClassRef: {
      auto it = class_slots.find(expected);
      if (it != class_slots.end()) {
        if (it->second != tag.index) return runtime(fmt::format("{} class-ref to another slot", expected));
      } else {
        // The first reference fixes the slot for this class. If it was 40, a later reference to 41
        // is an error.
        class_slots[expected] = tag.index;
      }
      break;
    }
    default:
      return runtime(fmt::format("expected a {} record", expected));
  }
  auto it = schemas.find(expected);
  if (it == schemas.end()) return runtime(fmt::format("{} object of an unknown schema", expected));
  return it->second;
}

// Maps page ids to archive slots by subtracting the burned ranges below them, and drops ids inside
// such a range. With burns of 3 at 10 and 2 at 20, id 15 becomes 12, 25 becomes 20, and 11 is
// dropped. The early break needs the burns in ascending order of start.
void resolve_slots(const archive::Archive& archive, std::vector<decoded::Id>& list) {
  std::vector<decoded::Id> out;
  for (const decoded::Id i : list) {
    if (i < 0) continue;
    const auto u = static_cast<std::uint64_t>(i);
    bool inside = false;
    std::uint64_t shift = 0;
    for (const auto& burn : archive.burns) {
      if (burn.start > u) break;
      if (u < burn.start + burn.count) {
        inside = true;
        break;
      }
      shift += burn.count;
    }
    if (inside) continue;
    auto it = archive.slots.find(u - shift);
    if (it != archive.slots.end() && !it->second.is_class) out.push_back(static_cast<decoded::Id>(u - shift));
  }
  list = std::move(out);
}

std::optional<std::vector<decoded::RawPage>> read_page_list(Bytes bytes, const archive::Archive& archive) {
  const std::uint64_t start = std::min<std::uint64_t>(archive.cursor.position(), bytes.size());
  const auto found = find_declaration(bytes, start);
  if (!found) return std::nullopt;
  if (!*found) return std::vector<decoded::RawPage>{};
  const std::uint64_t at = **found;
  if (at < 4) return std::nullopt;
  const std::uint32_t count = reader::peek32(bytes, at - 4);
  // A declaration was found, so a count of 0 contradicts it and is refused like one above the
  // limit.
  if (count < 1 || count > kMaxPages) return std::nullopt;
  ArchiveCursor c(bytes, at);
  PageClasses registry;
  std::vector<decoded::RawPage> pages;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto page = read_page(c, registry, archive.version);
    if (!page) return std::nullopt;
    pages.push_back(std::move(*page));
  }
  auto last = c.object_tag();
  // Another object starting right after the last page is taken as a sign that the count or the
  // layout did not fit, and the list is given up.
  if (!last || last->kind == Kind::NewClass || last->kind == Kind::ClassRef) return std::nullopt;
  for (auto& page : pages) {
    resolve_slots(archive, page.hidden_entity_ids);
    if (page.section_plane_ids) resolve_slots(archive, *page.section_plane_ids);
    // Layer ids are looked up as they stand, without the shift of resolve_slots, and stay only if
    // the slot holds a CLayer object.
    std::erase_if(page.hidden_layer_ids, [&archive](decoded::Id i) {
      if (i < 0) return true;
      auto it = archive.slots.find(static_cast<std::uint64_t>(i));
      return it == archive.slots.end() || it->second.is_class || *it->second.class_name != "CLayer";
    });
  }
  return pages;
}

}  // namespace vornet_skp::decode::legacy::pages
