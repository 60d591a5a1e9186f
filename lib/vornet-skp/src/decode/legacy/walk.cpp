#include "decode/legacy/walk.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vornet_skp::decode::legacy::archive {

using reader::peek16;
using reader::peek32;

bool is_class_ref(Bytes bytes, std::uint64_t position, std::uint64_t slot) {
  if (position > bytes.size()) return false;
  const std::uint64_t left = bytes.size() - position;
  if (slot < 0x8000) return left >= 2 && peek16(bytes, position) == (slot | 0x8000);
  return left >= 6 && peek16(bytes, position) == 0x7FFF && peek32(bytes, position + 2) == (slot | 0x80000000u);
}

}  // namespace vornet_skp::decode::legacy::archive

namespace vornet_skp::decode::legacy::archive::walk {

namespace {

constexpr std::uint32_t kMaxMaterials = 100'000;
constexpr std::uint32_t kMaxLayers = 100'000;
constexpr std::uint32_t kMaxDefinitions = 1'000'000;
constexpr std::uint32_t kMaxRootEntities = 5'000'000;
constexpr std::size_t kMaxAttempts = 1'024;
constexpr std::string_view kRootEntities = "root entity list";

// A failure that no record body claimed is placed at the list being read and at
// the byte the archive reached.
decoded::Error located(decoded::Error error, const Archive& a, std::string_view reading) {
  if (!error.record && !reading.empty()) error.record = std::string(reading);
  if (!error.offset) error.offset = a.cursor.position();
  return error;
}

std::unexpected<decoded::Error> cancelled_error() {
  return decoded::fail(decoded::ErrorKind::Cancelled, std::string(kReadingCancelled));
}

// The first class declaration of `name` from `from` while `tail` bytes fit before `end`.
Result<std::optional<std::uint64_t>> find_declaration(Bytes bytes, std::uint64_t from, std::uint64_t end,
                                                      std::string_view name, const CancelCheck& cancel) {
  const std::uint64_t need = 7 + name.size();
  if (from > end || end - from < need) return std::nullopt;
  for (std::uint64_t p = from; end - p >= need; ++p) {
    if ((p - from) % 4096 == 0 && cancel && cancel()) return cancelled_error();
    if (bytes[p] == 0xFF && bytes[p + 1] == 0xFF && reader::class_declaration_at(bytes, p, name)) return p;
  }
  return std::nullopt;
}

Archive fresh(Bytes bytes, std::int32_t version, const CancelCheck& cancel, std::uint64_t base, std::uint64_t at,
             std::uint64_t memory_budget = UINT64_MAX) {
  Archive a(bytes, version, cancel);
  a.memory_budget = memory_budget;
  // Objects take a dozen bytes or more: size the slot table once for the file.
  a.slots.reserve(std::min<std::size_t>(bytes.size() / 24, std::size_t{1} << 22));
  a.next_slot = base;
  a.premodel_limit = base;
  a.cursor.set_position(at);
  return a;
}

Result<void> skip_between_tables(Archive& a) {
  LEGACY_TRY(a.cursor.u32());
  if (a.version > 16) LEGACY_TRY(a.cursor.skip(1));
  return {};
}

Result<std::vector<std::uint64_t>> probe_layers(Archive& a, std::uint32_t materials, std::string_view& reading) {
  const std::int32_t version = a.version;
  reading = "CMaterial";
  for (std::uint32_t i = 0; i < materials; ++i) LEGACY_TRY(a.object("CMaterial"));
  reading = "CLayer";
  LEGACY_TRY(skip_between_tables(a));
  std::vector<std::uint64_t> layer_slots;
  if (version >= 4) {
    LEGACY_LET(n, a.cursor.u32());
    if (n < 1 || n > kMaxLayers) return runtime("implausible layer count in base probe");
    for (std::uint32_t i = 0; i < n; ++i) {
      LEGACY_LET(layer, a.object("CLayer"));
      layer_slots.push_back(layer.slot);
    }
  }
  LEGACY_TRY(a.collect_trailing_layers(&layer_slots, nullptr, true));
  LEGACY_LET(anchor_ref, a.object(nullptr));
  if (anchor_ref.name() != "premodel") return runtime(fmt::format("base probe: anchor resolved to {}", anchor_ref.name()));
  return probe_layer_anchor_bases(layer_slots, anchor_ref.slot);
}

Result<std::vector<std::uint64_t>> layer_probe(Bytes bytes, std::int32_t version, const CancelCheck& cancel,
                                               std::uint64_t anchor, std::uint32_t materials,
                                               std::uint64_t memory_budget) {
  Archive a = fresh(bytes, version, cancel, kProbeBase, anchor, memory_budget);
  std::string_view reading;
  auto bases = probe_layers(a, materials, reading);
  if (!bases) return std::unexpected(located(std::move(bases).error(), a, reading));
  return bases;
}

// The first material read at the probe base; the class reference after it
// carries the stream's number of the material class.
Result<std::uint64_t> bootstrap_base(Archive& probe) {
  LEGACY_TRY(probe.object("CMaterial"));
  if (probe.cursor.remaining() < 2) return out_of_range(kReadExceeds);
  const std::uint16_t tag = peek16(probe.bytes(), probe.cursor.position());
  if (tag < 0x8000 || tag > 0xFFFE) return runtime("cannot bootstrap the slot base");
  return tag & 0x7FFF;
}

bool definition_follows(const Archive& a) { return a.definition_at(a.cursor.position()); }

// `reading` follows the top-level list being read, so that a failure outside
// every record body still names what the walk was reading.
Result<void> attempt(Archive& a, std::uint32_t material_count, WalkResult& out, std::string_view& reading) {
  reading = "CMaterial";
  for (std::uint32_t i = 0; i < material_count; ++i) {
    LEGACY_LET(material, a.object("CMaterial"));
    out.materials.emplace_back(material.slot, material.into_record());
  }
  reading = "CLayer";
  LEGACY_TRY(skip_between_tables(a));
  std::uint64_t n = 1u << 30;
  if (a.version >= 4) {
    LEGACY_LET(count, a.cursor.u32());
    if (count > kMaxLayers) return runtime("invalid layer count");
    n = count;
  }
  for (std::uint64_t collected = 0; collected < n;) {
    if (a.cursor.remaining() < 2) break;
    const std::uint16_t tag = peek16(a.bytes(), a.cursor.position());
    if (tag == 0) {
      a.cursor.set_position(a.cursor.position() + 2);
      continue;
    }
    if (!(tag & 0x8000)) break;
    LEGACY_LET(layer, a.object("CLayer"));
    if (auto r = layer.into_record()) {
      out.layers.emplace_back(layer.slot, std::move(r));
      ++collected;
    }
  }
  LEGACY_TRY(a.collect_trailing_layers(nullptr, &out.layers, false));
  LEGACY_LET(anchor, a.object(nullptr));
  if (anchor.name() != "CLayer") return runtime("definition anchor is not a layer");
  reading = "CComponentDefinition";
  const std::uint64_t d_at = a.cursor.position();
  LEGACY_LET(d, a.cursor.u32());
  std::uint32_t definitions = 0;
  const std::uint64_t lead = a.layer_folder_lead();
  if (d <= kMaxDefinitions) {
    definitions = d;
  } else if (auto retry = a.retry_count_after_v20_filler(d_at, kMaxDefinitions, lead)) {
    if (definition_follows(a)) {
      definitions = *retry;
    } else {
      a.cursor.set_position(a.cursor.position() - 4);
    }
  } else if (auto root = filler::find_empty_root(a.bytes(), d_at, lead)) {
    a.cursor.set_position(*root);
  } else {
    return runtime("invalid definition count");
  }
  for (std::uint32_t i = 0; i < definitions; ++i) LEGACY_TRY(a.object("CComponentDefinition"));
  while (a.cursor.remaining() >= 2) {
    const auto slot = a.class_slot("CComponentDefinition");
    const bool short_ref = slot && *slot < 0x8000 && peek16(a.bytes(), a.cursor.position()) == (*slot | 0x8000);
    const Bytes b = a.bytes();
    const std::uint64_t p = a.cursor.position();
    const bool declared = b.size() - p >= 26 && reader::class_declaration_at(b, p, "CComponentDefinition");
    if (!short_ref && !declared) break;
    LEGACY_TRY(a.object(nullptr));
  }
  reading = kRootEntities;
  const std::uint64_t r_at = a.cursor.position();
  LEGACY_LET(r, a.cursor.u32());
  std::uint32_t roots = r;
  if (r > kMaxRootEntities) {
    auto retry = a.retry_count_after_v20_filler(r_at, kMaxRootEntities);
    if (!retry) return runtime("implausible root entity count");
    roots = *retry;
  }
  LEGACY_LET(entities, a.entity_list(roots, true));
  out.root_entities = std::move(entities);
  return {};
}

}  // namespace

std::vector<std::uint64_t> probe_layer_anchor_bases(const std::vector<std::uint64_t>& layer_slots,
                                                    std::uint64_t anchor_slot) {
  std::vector<std::uint64_t> out;
  for (const std::uint64_t a : layer_slots) {
    const std::uint64_t sum = anchor_slot + kProbeBase;
    if (sum < a) continue;
    const std::uint64_t b = sum - a;
    if (b >= 1 && b <= 0xFFFFF) out.push_back(b);
  }
  return out;
}

Result<std::optional<std::uint64_t>> class_start(Bytes bytes, std::uint64_t end, std::uint64_t from,
                                                 const CancelCheck& cancel) {
  return find_declaration(bytes, from, std::min<std::uint64_t>(end, bytes.size()), "CCamera", cancel);
}

namespace {

// A failure before any table was read names the table the walk looked for and
// the byte where it looked.
std::unexpected<decoded::Error> at(std::unexpected<decoded::Error> failure, std::string_view record,
                                   std::uint64_t offset) {
  decoded::Error& error = failure.error();
  if (!error.record) error.record = std::string(record);
  if (!error.offset) error.offset = offset;
  return failure;
}

}  // namespace

Result<WalkResult> walk(Bytes bytes, std::int32_t version, std::uint64_t start, const CancelCheck& cancel,
                        std::uint64_t memory_budget) {
  auto material_at_result_ = find_declaration(bytes, start, bytes.size(), "CMaterial", cancel);
  if (!material_at_result_) return at(std::unexpected(std::move(material_at_result_).error()), "CMaterial", start);
  const auto material_at = *material_at_result_;
  std::uint64_t anchor = 0;
  std::uint32_t material_count = 0;
  std::vector<std::uint64_t> candidates;
  if (material_at && *material_at >= 4) {
    const std::uint64_t p = *material_at;
    material_count = peek32(bytes, p - 4);
    if (material_count > kMaxMaterials) return at(runtime("implausible material count"), "CMaterial", p - 4);
    anchor = p;
    if (material_count >= 2) {
      Archive probe = fresh(bytes, version, cancel, kProbeBase, p, memory_budget);
      auto base = bootstrap_base(probe);
      if (!base) return std::unexpected(located(std::move(base).error(), probe, "CMaterial"));
      candidates.push_back(*base);
    } else {
      LEGACY_LET(bases, layer_probe(bytes, version, cancel, anchor, material_count, memory_budget));
      candidates = std::move(bases);
    }
  } else {
    auto layer_at = find_declaration(bytes, start, bytes.size(), "CLayer", cancel);
    if (!layer_at) return at(std::unexpected(std::move(layer_at).error()), "CLayer", start);
    // Neither table's class is declared anywhere behind the header.
    if (!*layer_at) return at(runtime("no CMaterial or CLayer class record found"), "CLayer", bytes.size());
    const std::uint64_t back = version >= 17 ? 9 : 8;
    if (**layer_at < back) return at(out_of_range(kTruncated), "CLayer", **layer_at);
    anchor = **layer_at - back;
    LEGACY_LET(bases, layer_probe(bytes, version, cancel, anchor, 0, memory_budget));
    candidates = std::move(bases);
  }
  if (candidates.empty()) return at(runtime("no viable slot base candidate"), "CLayer", anchor);
  std::optional<std::pair<decoded::Error, std::uint64_t>> remembered;
  for (std::size_t i = 0; i < candidates.size() && i < kMaxAttempts; ++i) {
    WalkResult out{fresh(bytes, version, cancel, candidates[i], anchor, memory_budget), {}, {}, {}, std::nullopt};
    std::string_view reading;
    auto ok = attempt(out.archive, material_count, out, reading);
    if (ok) {
      auto camera = class_start(bytes, anchor, start, cancel);
      if (!camera) return at(std::unexpected(std::move(camera).error()), "CCamera", start);
      if (*camera) out.face_colors = rendering::face_colors(bytes, **camera, version);
      return out;
    }
    // Another candidate would meet the same cancellation or exhaust the same budget.
    if (ok.error().kind == decoded::ErrorKind::Cancelled || ok.error().kind == decoded::ErrorKind::ResourceLimit) {
      return std::unexpected(std::move(ok).error());
    }
    const std::uint64_t reached = out.archive.cursor.position();
    if (!remembered || reached > remembered->second) {
      remembered.emplace(located(std::move(ok).error(), out.archive, reading), reached);
    }
  }
  return std::unexpected(std::move(remembered->first));
}

}  // namespace vornet_skp::decode::legacy::archive::walk

namespace vornet_skp::decode::legacy::archive::rendering {

std::optional<walk::FaceColors> face_colors(Bytes bytes, std::uint64_t position, std::int32_t version) {
  static constexpr std::uint8_t kDecl[] = {0xFF, 0xFF, 0x05, 0x00, 0x07, 0x00, 'C', 'C', 'a', 'm', 'e', 'r', 'a'};
  if (position > bytes.size() || bytes.size() - position < sizeof kDecl) return std::nullopt;
  if (std::memcmp(bytes.data() + position, kDecl, sizeof kDecl) != 0) return std::nullopt;
  std::uint64_t c = 0;
  switch (version) {
    case 6: case 7: case 8: case 13: case 14: case 15: case 16: c = 63; break;
    case 17: case 18: c = 64; break;
    case 19: c = 65; break;
    case 20: c = 66; break;
    default: return std::nullopt;
  }
  reader::ArchiveCursor cursor(bytes, position + sizeof kDecl);
  if (!cursor.skip_camera_payload(version)) return std::nullopt;
  const std::uint64_t m = cursor.position();
  static constexpr std::uint8_t kOld[] = {0, 0, 2, 0, 0, 0};
  static constexpr std::uint8_t kNew[] = {0, 0, 0, 2, 0, 0, 0};
  const std::uint8_t* marker = version >= 17 ? kNew : kOld;
  const std::size_t len = version >= 17 ? sizeof kNew : sizeof kOld;
  if (bytes.size() - m < len || std::memcmp(bytes.data() + m, marker, len) != 0) return std::nullopt;
  if (bytes.size() - m < c + 8) return std::nullopt;
  const std::uint8_t* at = bytes.data() + m + c;
  return walk::FaceColors{{at[0], at[1], at[2]}, {at[4], at[5], at[6]}};
}

}  // namespace vornet_skp::decode::legacy::archive::rendering
