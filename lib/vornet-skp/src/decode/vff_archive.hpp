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
  [[nodiscard]] bool has(std::string_view name) const;

  zip::ZipArchive zip;
  std::vector<std::string> names;  // non-directory entries in directory order (raw bytes)
};

}  // namespace vornet_skp::vff_archive
