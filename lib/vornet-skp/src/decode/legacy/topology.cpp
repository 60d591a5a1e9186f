// Entity lists with their recovery rules, the tag tests, connection records,
// the entity preamble and the topology classes (vertex, edge, edge use, loop, face).
#include <fmt/format.h>

#include <algorithm>

#include "decode/legacy/archive.hpp"

namespace vornet_skp::decode::legacy::archive {

using reader::peek16;
using reader::peek32;
namespace k = types::kind;

namespace {

constexpr std::uint32_t kMaxLoops = 10'000;
constexpr std::uint32_t kMaxPath = 1'000;

struct Snapshot {
  std::uint64_t next_slot, burn_count, loop_slot, burned_total;
  std::optional<std::uint64_t> pending_text, construction_gap;
  std::size_t pending_members;
};

struct PathEntry {
  std::uint64_t kind = 0;  // 0 null, 1 back-reference, 2 inline object
  std::uint64_t value = 0;
};

}  // namespace

Result<std::vector<LegacyObject>> Archive::entity_list(std::uint32_t count, bool speculative) {
  levels.push_back({});
  const std::size_t level = levels.size() - 1;
  struct Pop {
    std::vector<EntityListLevel>& levels;
    std::size_t level;
    ~Pop() { levels.resize(level); }
  } pop{levels, level};
  std::vector<LegacyObject> result;
  const Bytes data = bytes();
  while (result.size() < count) {
    const std::size_t remain = count - result.size();
    auto& pending = levels[level].pending_members;
    if (pending.size() >= remain && remain > 0) {
      const std::uint64_t p = cursor.position();
      if (cursor.remaining() < 2) break;
      const std::uint16_t tag = peek16(data, p);
      if (tag == 0 || tag == 0xFFFF || (tag & 0x8000)) break;
      std::uint64_t index = tag;
      if (tag == 0x7FFF) {
        if (cursor.remaining() < 6) break;
        const auto big = static_cast<std::int32_t>(peek32(data, p + 2));
        if (big < 0) break;
        index = static_cast<std::uint64_t>(big);
      }
      bool inside = false;
      std::uint64_t shift = 0;
      for (const auto& burn : burns) {
        if (burn.start > index) break;
        if (index < burn.start + burn.count) inside = true;
        shift += burn.count;
      }
      if (inside) break;
      if (std::find(pending.begin(), pending.end(), index - shift) == pending.end()) break;
    }
    const std::uint64_t member_start = cursor.position();
    Result<LegacyObject> member = LegacyObject{};
    if (speculative) {
      const Snapshot snap{next_slot,    burns.size(), loop_slot,       burned_total,
                          pending_text, construction_gap, levels[level].pending_members.size()};
      journal.emplace(std::move(spare_journal));
      journal->slots.clear();
      journal->classes.clear();
      member = object(nullptr);
      ArchiveEdits edits = std::move(*journal);
      journal.reset();
      struct Keep {
        ArchiveEdits& edits;
        ArchiveEdits& spare;
        ~Keep() { spare = std::move(edits); }
      } keep{edits, spare_journal};
      if (!member) {
        for (auto it = edits.slots.rbegin(); it != edits.slots.rend(); ++it) {
          if (it->second) {
            slots[it->first] = std::move(*it->second);
          } else {
            slots.erase(it->first);
          }
        }
        for (auto it = edits.classes.rbegin(); it != edits.classes.rend(); ++it) {
          if (it->second) {
            classes[it->first] = *it->second;
          } else {
            classes.erase(it->first);
          }
        }
        next_slot = snap.next_slot;
        burns.resize(snap.burn_count);
        pending_text = snap.pending_text;
        construction_gap = snap.construction_gap;
        loop_slot = snap.loop_slot;
        burned_total = snap.burned_total;
        if (levels[level].pending_members.size() > snap.pending_members) {
          levels[level].pending_members.resize(snap.pending_members);
        }
        // A cancellation or an exhausted budget is no damaged member: it ends the list.
        if (member.error().kind == decoded::ErrorKind::Cancelled ||
            member.error().kind == decoded::ErrorKind::ResourceLimit) {
          return std::unexpected(std::move(member).error());
        }
        cursor.set_position(member_start);
        warnings.push_back(
            fmt::format("SketchUp legacy entity list ended early at byte {}: {}", member_start, member.error().message));
        break;
      }
    } else {
      if (levels[level].burns > 0 && cursor.remaining() >= 25 && peek32(data, member_start) == 0 &&
          reader::string_marker_at(data, member_start + 22)) {
        break;
      }
      member = object(nullptr);
      if (!member) return std::unexpected(std::move(member).error());
    }
    auto& members = levels[level].pending_members;
    std::erase(members, member->slot);
    result.push_back(std::move(*member));
  }
  auto& pending = levels[level].pending_members;
  for (std::size_t i = 0; result.size() < count && i < pending.size(); ++i) {
    auto it = slots.find(pending[i]);
    if (it == slots.end()) return runtime("legacy backref to unknown slot");
    result.push_back(LegacyObject{it->second.value, it->second.class_name, pending[i]});
  }
  return result;
}

bool Archive::strict_next_tag(std::uint64_t position, bool fallback) const {
  const Bytes data = bytes();
  if (position > data.size() || data.size() - position < 2) return false;
  const std::uint16_t tag = peek16(data, position);
  if (tag == 0) return fallback;
  if (tag == 0x7FFF || tag == 0xFFFF) return true;
  if (tag & 0x8000) {
    auto it = slots.find(tag & 0x7FFF);
    return it != slots.end() && it->second.is_class;
  }
  return false;
}

bool Archive::plausible_list_tag(std::uint64_t position) const {
  const Bytes data = bytes();
  if (position > data.size() || data.size() - position < 2) return false;
  const std::uint16_t tag = peek16(data, position);
  if (tag == 0 || tag == 0x7FFF || tag == 0xFFFF) return true;
  if (tag & 0x8000) {
    auto it = slots.find(tag & 0x7FFF);
    return it != slots.end() && it->second.is_class;
  }
  return tag < next_slot;
}

Result<bool> Archive::read_connection_paths() {
  const Bytes data = bytes();
  auto need = [&](std::uint64_t n) -> Result<void> {
    if (cursor.remaining() < n) return runtime(kTruncated);
    return {};
  };
  LEGACY_TRY(need(2));
  const std::uint16_t head = peek16(data, cursor.position());
  cursor.set_position(cursor.position() + 2);
  bool null_head = head == 0;
  if (head == 0x7FFF) {
    LEGACY_TRY(need(4));
    const auto index = static_cast<std::int32_t>(peek32(data, cursor.position()));
    cursor.set_position(cursor.position() + 4);
    if (index < 0) return runtime("entity ref is a new object");
  } else if (head & 0x8000) {
    return runtime("entity ref is a new object");
  }
  std::array<std::vector<PathEntry>, 2> paths;
  for (auto& path : paths) {
    LEGACY_TRY(need(4));
    const std::uint32_t n = peek32(data, cursor.position());
    cursor.set_position(cursor.position() + 4);
    if (n > kMaxPath) return runtime("implausible dimension path length");
    for (std::uint32_t i = 0; i < n; ++i) {
      LEGACY_TRY(need(2));
      const std::uint64_t at = cursor.position();
      const std::uint16_t tag = peek16(data, at);
      bool inline_object = tag == 0xFFFF || (tag != 0x7FFF && (tag & 0x8000));
      std::uint64_t index = tag;
      std::uint64_t tag_end = at + 2;
      if (tag == 0x7FFF) {
        LEGACY_TRY(need(6));
        const auto big = static_cast<std::int32_t>(peek32(data, at + 2));
        tag_end = at + 6;
        if (big < 0) {
          inline_object = true;
        } else {
          index = static_cast<std::uint64_t>(big);
        }
      }
      if (!inline_object) {
        path.push_back(tag == 0 ? PathEntry{} : PathEntry{1, index});
        cursor.set_position(tag_end);
        continue;
      }
      LEGACY_LET(obj, object(nullptr));
      if (cursor.position() > data.size() || cursor.position() < tag_end) {
        return runtime("invalid inline connection object extent");
      }
      path.push_back(PathEntry{2, obj.slot});
    }
  }
  if (!levels.empty()) {
    for (const auto& path : paths) {
      if (!path.empty() && path.front().kind == 2) levels.back().pending_members.push_back(path.front().value);
    }
  }
  return null_head && paths[0].empty() && paths[1].empty();
}

Result<EntityPreamble> Archive::read_entity_preamble() {
  LEGACY_LET(container, object("CAttributeContainer"));
  if (v17) {
    LEGACY_LET(flags, cursor.byte());
    LEGACY_TRY(cursor.skip(static_cast<std::uint64_t>(__builtin_popcount(flags))));
  }
  EntityPreamble out;
  if (!container.name().empty()) out.attribute_container = container.slot;
  out.class_name = container.class_name;
  return out;
}

Result<std::optional<std::uint64_t>> Archive::read_attribute_reference() {
  LEGACY_LET(preamble, read_entity_preamble());
  return preamble.attribute_container;
}

Result<LegacyObject> Archive::topology_reference(const char* expected) {
  LEGACY_LET(obj, object(expected));
  if (std::holds_alternative<types::Unresolved>(obj.value)) return obj;
  if (obj.name() != expected) return runtime(fmt::format("expected legacy {}, found {}", expected, obj.name()));
  return obj;
}

Result<void> Archive::read_face(LegacyValue& value) {
  LEGACY_LET(preamble, read_entity_preamble());
  value.attribute_container = preamble.attribute_container;
  value.entity_kind = k::Face;
  LEGACY_TRY(read_drawing_attributes(value));
  if (version < 4 && *preamble.class_name == "CMaterial" && preamble.attribute_container) {
    if (*preamble.attribute_container > 0x7FFFFFFFu) return runtime("legacy material slot overflow");
    value.material_ref = static_cast<std::uint32_t>(*preamble.attribute_container);
    value.attribute_container.reset();
  }
  LEGACY_LET(plane, cursor.f64s(4));
  value.plane = std::move(plane);
  LEGACY_LET(loops, cursor.u32());
  if (loops > kMaxLoops) return runtime("implausible loop count");
  value.loops.reserve(std::min<std::uint32_t>(loops, 16));
  for (std::uint32_t i = 0; i < loops; ++i) {
    LEGACY_LET(loop, topology_reference("CLoop"));
    if (auto r = loop.into_record()) value.loops.push_back(std::move(r));
  }
  LEGACY_LET(back, cursor.u16());
  value.back_material_ref = back;
  return {};
}

Result<void> Archive::read_loop(LegacyValue& value, std::uint64_t own_slot) {
  const std::uint64_t saved = loop_slot;
  loop_slot = own_slot;
  auto body = [&]() -> Result<void> {
    if (version >= 4) LEGACY_TRY(read_entity_preamble());
    LEGACY_TRY(cursor.skip(2));
    value.entity_kind = k::Loop;
    for (;;) {
      if (cursor.remaining() < 2) return out_of_range(kTruncated);
      if (peek16(bytes(), cursor.position()) == 0) {
        cursor.set_position(cursor.position() + 2);
        return {};
      }
      LEGACY_LET(use, topology_reference("CEdgeUse"));
      if (auto r = use.into_record()) {
        if (value.edge_uses.empty()) value.edge_uses.reserve(8);
        value.edge_uses.push_back(std::move(r));
      }
    }
  };
  auto ok = body();
  loop_slot = saved;
  return ok;
}

Result<void> Archive::read_edge(LegacyValue& value) {
  LEGACY_TRY(read_entity_preamble());
  value.entity_kind = k::Edge;
  LEGACY_TRY(read_drawing_attributes(value));
  LEGACY_LET(start, topology_reference("CVertex"));
  LEGACY_LET(end, topology_reference("CVertex"));
  value.vertex_slots = {start.slot, end.slot};
  LEGACY_LET(curve, object(nullptr));
  if (!curve.name().empty()) {
    value.has_curve = true;
    value.curve_slot = curve.slot;
    value.curve = curve.into_record();
  }
  return {};
}

Result<void> Archive::read_edge_use(LegacyValue& value) {
  value.entity_kind = k::EdgeUse;
  if (version >= 4) LEGACY_TRY(read_entity_preamble());
  LEGACY_LET(edge, topology_reference("CEdge"));
  value.edge_slot = edge.slot;
  LEGACY_LET(reversed, cursor.byte());
  value.reversed = reversed != 0;
  return read_edge_use_parent();
}

Result<void> Archive::read_edge_use_parent() {
  const std::uint64_t at = cursor.position();
  LEGACY_LET(tag, cursor.object_tag());
  using Kind = reader::ObjectTag::Kind;
  if (tag.kind == Kind::NewClass || tag.kind == Kind::ClassRef) return runtime("edge-use parent is a new object");
  const std::uint64_t expected = loop_slot + burned_total;
  if (tag.kind == Kind::ObjectRef) {
    if (tag.index == expected) return {};
    if (tag.index > expected && tag.index - expected <= 4096 && pending_text) {
      register_burn(tag.index - expected);
      return {};
    }
  }
  cursor.set_position(at);
  return runtime("edge-use parent mismatch");
}

std::optional<std::uint32_t> Archive::retry_count_after_v20_filler(std::uint64_t from, std::uint32_t maximum,
                                                                  std::uint64_t lead) {
  auto found =
      filler::find_count(bytes(), from, maximum, [this](std::uint64_t p) { return plausible_list_tag(p); }, lead);
  if (!found) return std::nullopt;
  cursor.set_position(found->second);
  return found->first;
}

}  // namespace vornet_skp::decode::legacy::archive
