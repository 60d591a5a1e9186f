#pragma once
// Named entries of a VFF container: required ones fail the parse when missing,
// optional ones count as absent when damaged (only the budget and cancellation stop).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-skp/header.hpp"
#include "vornet-skp/parse_error.hpp"
#include "vornet-skp/zip.hpp"

namespace vornet_skp::vff_archive {

using parse_error::ParseResult;

SkpParseError entry_error(std::string_view name, zip::ZipError error);

class VffArchive {
 public:
  static ParseResult<VffArchive> open(const header::Header& header);

  ParseResult<ByteBuf> required(std::string_view name, zip::ExtractContext& context) const;
  ParseResult<std::optional<ByteBuf>> optional(std::string_view name, zip::ExtractContext& context) const;
  // Exact (not case-folded) test against the entry names.
  [[nodiscard]] bool has(std::string_view name) const;
  // The first name in directory order that begins with `prefix` and passes `accept`.
  template <typename Accept>
  [[nodiscard]] const std::string* first_with_prefix(std::string_view prefix, Accept accept) const;

  zip::ZipArchive zip;
  std::vector<std::string> names;  // non-directory entries in directory order (raw bytes)

 private:
  // Positions into `names`, sorted by name, so prefix and exact lookups stay
  // logarithmic however many entries a container holds.
  std::vector<std::uint32_t> sorted_;
  [[nodiscard]] std::vector<std::uint32_t>::const_iterator lower_bound(std::string_view key) const;
};

template <typename Accept>
const std::string* VffArchive::first_with_prefix(std::string_view prefix, Accept accept) const {
  const std::string* best = nullptr;
  std::uint32_t best_position = 0;
  for (auto it = lower_bound(prefix); it != sorted_.end() && names[*it].starts_with(prefix); ++it) {
    if ((best == nullptr || *it < best_position) && accept(names[*it])) {
      best = &names[*it];
      best_position = *it;
    }
  }
  return best;
}

}  // namespace vornet_skp::vff_archive
