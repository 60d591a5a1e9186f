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
  // The first name in directory order that begins with `prefix`, is longer than
  // four bytes and is not an XML file: the image a material folder falls back on.
  [[nodiscard]] const std::string* first_image_with_prefix(std::string_view prefix) const;

  zip::ZipArchive zip;
  std::vector<std::string> names;  // non-directory entries in directory order (raw bytes)

 private:
  // Positions into `names`, sorted by name, so prefix and exact lookups stay
  // logarithmic however many entries a container holds.
  std::vector<std::uint32_t> sorted_;
  // A minimum tree over `sorted_`: the directory position of each image name
  // (or none), so a folder's first image is one range query, however many
  // materials share the folder.
  std::vector<std::uint32_t> first_image_tree_;
  [[nodiscard]] std::vector<std::uint32_t>::const_iterator lower_bound(std::string_view key) const;
};

}  // namespace vornet_skp::vff_archive
