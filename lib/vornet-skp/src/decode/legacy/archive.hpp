#pragma once
// The legacy object decoder: resolves object references against the slot table,
// numbers new classes and objects, and reads each class body.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decode/legacy/reader.hpp"
#include "decode/legacy/types.hpp"

namespace vornet_skp::decode::legacy::archive {

using decoded::Result;
using reader::ArchiveCursor;
using types::ClassName;
using types::LegacyObject;
using types::LegacySlotEntry;
using types::LegacyValue;

using SlotTable = std::unordered_map<std::uint64_t, LegacySlotEntry>;
using ClassTable = std::unordered_map<std::string, std::uint64_t>;
using CancelCheck = std::function<bool()>;

struct ArchiveEdits {
  std::vector<std::pair<std::uint64_t, std::optional<LegacySlotEntry>>> slots;
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> classes;
};

struct Burn {
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

struct EntityListLevel {
  std::int32_t burns = 0;
  std::vector<std::uint64_t> pending_members;
};

struct EntityPreamble {
  std::optional<std::uint64_t> attribute_container;
  ClassName class_name = types::empty_name();
};

std::string hex_guid(Bytes bytes);

// Whether `name` is a class whose body this reader reads.
bool known_class(std::string_view name);

class Archive {
 public:
  Archive(Bytes bytes, std::int32_t version, CancelCheck cancel);

  ArchiveCursor cursor;
  std::int32_t version = 0;
  bool v17 = false;
  CancelCheck cancel;
  SlotTable slots;
  ClassTable classes;
  std::uint64_t next_slot = 0;
  std::uint64_t premodel_limit = 0;
  std::uint64_t loop_slot = 0;
  std::vector<Burn> burns;
  std::uint64_t burned_total = 0;
  std::optional<std::uint64_t> pending_text;
  std::uint64_t depth = 0;
  std::optional<ArchiveEdits> journal;
  ArchiveEdits spare_journal;  // the buffers of the last closed journal, reused
  // Bytes the decoded objects may still take (records and copied pixels): a
  // stream of tiny objects cannot grow the heap past the decode budget.
  std::uint64_t memory_budget = UINT64_MAX;

  Result<void> charge(std::uint64_t bytes);
  std::vector<EntityListLevel> levels;
  std::vector<std::string> warnings;
  std::optional<std::uint64_t> construction_gap;

  [[nodiscard]] Bytes bytes() const { return cursor.bytes(); }

  // Object stream.
  Result<LegacyObject> object(const char* hint);
  Result<LegacyObject> decode_new_object(const ClassName& name);
  std::uint64_t alloc(LegacySlotEntry entry);
  void store_slot(std::uint64_t slot, LegacySlotEntry entry);
  void remember_class(const std::string& name, std::uint64_t slot);
  void register_burn(std::uint64_t count);
  [[nodiscard]] std::optional<std::uint64_t> class_slot(const std::string& name) const;
  [[nodiscard]] std::set<std::uint64_t> image_definition_slots() const;

  // Entity lists and topology.
  Result<std::vector<LegacyObject>> entity_list(std::uint32_t count, bool speculative);
  [[nodiscard]] bool strict_next_tag(std::uint64_t position, bool fallback) const;
  [[nodiscard]] bool plausible_list_tag(std::uint64_t position) const;
  Result<bool> read_connection_paths();
  Result<EntityPreamble> read_entity_preamble();
  Result<std::optional<std::uint64_t>> read_attribute_reference();
  Result<LegacyObject> topology_reference(const char* expected);
  Result<void> read_face(LegacyValue& value);
  Result<void> read_loop(LegacyValue& value, std::uint64_t loop_slot);
  Result<void> read_edge(LegacyValue& value);
  Result<void> read_edge_use(LegacyValue& value);
  Result<void> read_edge_use_parent();
  // Bytes between the empty string of the layer-folder record (which closes the
  // layer list of the model and of every definition) and its first 32-bit field:
  // SketchUp 2021 added one.
  [[nodiscard]] std::uint64_t layer_folder_lead() const { return version >= 21 ? 2 : 1; }
  std::optional<std::uint32_t> retry_count_after_v20_filler(std::uint64_t from, std::uint32_t maximum,
                                                            std::uint64_t lead = 1);

  // Resources.
  Result<void> read_layer(LegacyValue& value, std::uint64_t own_slot);
  Result<void> read_material(LegacyValue& value);
  Result<void> read_material_texture(LegacyValue& value);
  Result<double> read_opacity();
  Result<std::array<std::uint32_t, 4>> read_rgba();
  Result<void> read_image(LegacyValue& value);
  Result<void> read_definition_identity(LegacyValue& value);
  Result<void> read_definition_thumbnail(LegacyValue& value);
  Result<void> read_font();
  [[nodiscard]] bool is_layer_record_at(std::uint64_t position, bool any_class_ref) const;
  void skip_extended_layer_color();
  void skip_layer_parent_reference(std::uint64_t own_slot);
  // Whether a component definition (its class declared or referenced) starts at `position`.
  [[nodiscard]] bool definition_at(std::uint64_t position) const;
  Result<void> collect_trailing_layers(std::vector<std::uint64_t>* slots_out,
                                       std::vector<std::pair<std::uint64_t, types::SharedValue>>* values_out,
                                       bool any_class_ref);

  // Annotations.
  Result<void> read_drawing_attributes(LegacyValue& value);
  Result<void> read_construction_line(LegacyValue& value);
  Result<void> read_construction_point(LegacyValue& value);
  Result<void> read_section_plane(LegacyValue& value);
  Result<void> read_dimension(LegacyValue& value);
  Result<types::DimensionEndpoint> read_dimension_endpoint();
  Result<void> read_text(LegacyValue& value);
  void skip_text_leader_refs();
  [[nodiscard]] std::uint64_t construction_gap_choice() const;

  // Inline class bodies.
  Result<void> read_dib(LegacyValue& value);
  Result<void> read_curve(LegacyValue& value);
  Result<void> read_arc_curve(LegacyValue& value);
  Result<void> read_attribute_container(LegacyValue& value);
  Result<void> read_attribute_named(LegacyValue& value);
  Result<void> read_relationship(LegacyValue& value);
  Result<void> read_face_texture_coords(LegacyValue& value);
  Result<void> read_thumbnail(LegacyValue& value);
  Result<void> read_instance(LegacyValue& value);
  Result<void> read_definition(LegacyValue& value);

 private:
  Result<void> dispatch(const std::string& name, std::uint64_t slot, LegacyValue& value, types::StoredValue& out);
};

}  // namespace vornet_skp::decode::legacy::archive
