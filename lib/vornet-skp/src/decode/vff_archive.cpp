/*
 * Opens the ZIP container found through a header and answers lookups by entry name. Opening lists
 * the file names in archive order, sorts their positions by name and builds a minimum tree over
 * that order; the name queries then use these three together, so the names must not change
 * afterwards. Extraction does not use them but asks the ZIP archive to locate the entry.
 */
#include "decode/vff_archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "vornet-skp/decoded/strconv.hpp"

namespace vornet_skp::vff_archive {

namespace {
// The largest value, so it loses every minimum against a real position.
constexpr std::uint32_t kNone = UINT32_MAX;

// Judged by name alone: longer than four characters and not ending in lower-case ".xml".
bool image_name(std::string_view name) { return name.size() > 4 && !name.ends_with(".xml"); }

std::string lossy(std::string_view name) {
  return decoded::text(Bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}
}  // namespace

SkpParseError entry_error(std::string_view name, zip::ZipError error) {
  return SkpParseError(fmt::format("ZIP entry '{}': {}", lossy(name), zip::display(error)))
      .with_stage(parse_error::Stage::ZipExtract)
      .with_cause(error);
}

ParseResult<VffArchive> VffArchive::open(const header::Header& header) {
  auto zip = zip::ZipArchive::from_vff(header);
  if (!zip) {
    const char* message = zip.error() == zip::ZipError::MissingContainer ? "No ZIP container found"
                                                                          : "Invalid ZIP container";
    return std::unexpected(
        SkpParseError(message).with_stage(parse_error::Stage::ZipExtract).with_cause(zip.error()));
  }
  VffArchive archive;
  archive.zip = std::move(*zip);
  for (std::uint32_t i = 0; i < archive.zip.entry_count(); ++i) {
    auto st = archive.zip.stat(i);
    // Skipped entries make a position in names differ from the ZIP entry index, so one must not be
    // used as the other.
    if (!st || st->is_directory) continue;
    archive.names.emplace_back(st->name.begin(), st->name.end());
  }
  archive.sorted_.resize(archive.names.size());
  for (std::uint32_t i = 0; i < archive.sorted_.size(); ++i) archive.sorted_[i] = i;
  // Stable, so equal names stay in archive order.
  std::stable_sort(archive.sorted_.begin(), archive.sorted_.end(),
                   [&names = archive.names](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
  const std::size_t n = archive.sorted_.size();
  // Leaves sit at n to 2n - 1 in sorted order, and each inner node i holds the minimum of 2i and
  // 2i + 1.
  archive.first_image_tree_.assign(2 * n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t position = archive.sorted_[i];
    if (image_name(archive.names[position])) archive.first_image_tree_[n + i] = position;
  }
  // Runs from n - 1 down to 1, so children are ready before their parent; with no names it does
  // not run.
  for (std::size_t i = n; i-- > 1;) {
    archive.first_image_tree_[i] = std::min(archive.first_image_tree_[2 * i], archive.first_image_tree_[2 * i + 1]);
  }
  return archive;
}

std::vector<std::uint32_t>::const_iterator VffArchive::lower_bound(std::string_view key) const {
  return std::lower_bound(sorted_.begin(), sorted_.end(), key,
                          [this](std::uint32_t a, std::string_view k) { return std::string_view(names[a]) < k; });
}

// Returns the match that comes first in the archive, not in the alphabet, or null. The pointer
// refers into names.
const std::string* VffArchive::first_image_with_prefix(std::string_view prefix) const {
  const auto from = lower_bound(prefix);
  // Names sharing a prefix are adjacent when sorted, so they form one range from the lower bound
  // on.
  const auto to = std::partition_point(from, sorted_.cend(),
                                       [&](std::uint32_t a) { return std::string_view(names[a]).starts_with(prefix); });
  const std::size_t n = sorted_.size();
  std::uint32_t best = kNone;
  for (std::size_t l = n + static_cast<std::size_t>(from - sorted_.cbegin()),
                   r = n + static_cast<std::size_t>(to - sorted_.cbegin());
       l < r; l /= 2, r /= 2) {
    // With n = 4 and sorted range 1 to 3, l = 5 and r = 7: leaf 5 is taken, then leaf 6, and both
    // bounds meet at 3.
    if (l & 1) best = std::min(best, first_image_tree_[l++]);
    if (r & 1) best = std::min(best, first_image_tree_[--r]);
  }
  return best == kNone ? nullptr : &names[best];
}

bool VffArchive::has(std::string_view name) const {
  auto it = lower_bound(name);
  return it != sorted_.end() && names[*it] == name;
}

ParseResult<ByteBuf> VffArchive::required(std::string_view name, zip::ExtractContext& context) const {
  auto index = zip.locate(name);
  if (!index) {
    return std::unexpected(SkpParseError(fmt::format("{} not found in ZIP container", lossy(name)))
                               .with_stage(parse_error::Stage::ZipExtract));
  }
  auto bytes = zip.extract(*index, context);
  if (!bytes) return std::unexpected(entry_error(name, bytes.error()));
  return std::move(*bytes);
}

ParseResult<std::optional<ByteBuf>> VffArchive::optional(std::string_view name, zip::ExtractContext& context) const {
  auto index = zip.locate(name);
  if (!index) return std::optional<ByteBuf>{};
  auto bytes = zip.extract(*index, context);
  if (!bytes) {
    // A reached limit or a cancellation must get to the caller; other failures are treated like an
    // absent entry.
    if (bytes.error() == zip::ZipError::OutputLimit || bytes.error() == zip::ZipError::Cancelled) {
      return std::unexpected(entry_error(name, bytes.error()));
    }
    return std::optional<ByteBuf>{};
  }
  return std::optional<ByteBuf>{std::move(*bytes)};
}

}  // namespace vornet_skp::vff_archive
