#pragma once
// One publication record of a BXCN archive read into catalog members and an
// entry: its directory of tagged streams, its metadata and its kind.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vornet-bimx/bxcn/metadata.hpp"
#include "vornet-bimx/catalog/records.hpp"
#include "vornet-bimx/member.hpp"
#include "vornet-document/sheet.hpp"

namespace vornet::bimx::bxcn {

inline constexpr std::size_t kPublicationRecordSize = 68;
inline constexpr std::size_t kDirectoryRecordSize = 36;
inline constexpr std::uint64_t kMaxDirectoryBytes = 9'251;

// Appends the item's members and returns its entry, or the issue that makes
// the whole item unavailable.
[[nodiscard]] Result<catalog::Entry> entry(Archive& archive, std::span<const std::uint8_t> publication_record,
                                           std::vector<Member>& members);

// The entry that stands for an item whose reading failed.
[[nodiscard]] Result<catalog::Entry> unavailable(std::span<const std::uint8_t> publication_record, Issue issue);

// Records an issue about one stream of an item.
void stream_issue(std::vector<Issue>& issues, const std::string& identity, const std::string& tag, Issue issue);

struct SheetProfile {
  double width = 0;   // canvas width in inches
  double height = 0;
  std::vector<vornet::document::Level> levels;  // stored order; scale in dots per inch
};

[[nodiscard]] Result<SheetProfile> sheet_profile(source::ReadAt& source, const Member& metadata_member);

}  // namespace vornet::bimx::bxcn
