#pragma once
// Scenes of legacy files: the counted page list, and the recovery scan used
// when that list cannot be read.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "decode/legacy/archive.hpp"
#include "vornet-skp/decoded/model.hpp"

namespace vornet_skp::decode::legacy::pages {

using decoded::Result;

struct PageClasses {
  std::map<std::string, std::int32_t> schemas{{"CCamera", 5}, {"CDib", 3}};
  std::map<std::string, std::uint64_t> class_slots;

  Result<std::int32_t> object(reader::ArchiveCursor& cursor, reader::ObjectTag tag, const std::string& expected);
};

// The pages, or none when the list is unreadable.
std::optional<std::vector<decoded::RawPage>> read_page_list(Bytes bytes, const archive::Archive& archive);

void resolve_slots(const archive::Archive& archive, std::vector<decoded::Id>& list);

}  // namespace vornet_skp::decode::legacy::pages

namespace vornet_skp::decode::legacy::pages::recovery {

using decoded::Result;

// A borrowed view of the decoder's tables that the scan may extend with classes.
struct LegacySlotTable {
  archive::SlotTable& slots;
  archive::ClassTable& classes;
  std::uint64_t& next_slot;
};

Result<std::vector<decoded::RawPage>> scan_pages_for_layers(Bytes bytes, std::uint64_t start, std::int32_t version,
                                                            LegacySlotTable table);

}  // namespace vornet_skp::decode::legacy::pages::recovery
