#include "vornet-bimx/format.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "bytes.hpp"

namespace vornet::bimx::format {

Result<ContainerFormat> detect(source::ReadAt& src) {
  if (auto ok = src.validate(); !ok) return std::unexpected(std::move(ok.error()));
  const std::uint64_t length = src.length();
  if (length < 4) return error::fail(IssueKind::Malformed, "truncated BIMx container marker");
  auto last = source::read(src, length - 4, length, 4);
  if (!last) return std::unexpected(std::move(last.error()));
  if (equals(*last, "ZRES")) return ContainerFormat::Zres;
  auto first = source::read(src, 0, 4, 4);
  if (!first) return std::unexpected(std::move(first.error()));
  if (equals(*first, "BXCN")) {
    auto version = source::read(src, 4, 5, 1);
    if (!version) return std::unexpected(std::move(version.error()));
    if ((*version)[0] == 1) return ContainerFormat::Bxcn;
    return error::fail(IssueKind::Unsupported, "unsupported BXCN version");
  }
  if (length < 16) return error::fail(IssueKind::Malformed, "truncated BIMx container header/trailer");
  if (equals(*last, "KPXB")) {
    auto version = source::read(src, length - 8, length - 4, 4);
    if (!version) return std::unexpected(std::move(version.error()));
    if (le32(*version, 0) == 1) return ContainerFormat::Bxpk;
    return error::fail(IssueKind::Unsupported, "unsupported BXPK trailer version");
  }
  return error::fail(IssueKind::Unsupported, "unsupported BIMx container signature");
}

Result<bool> bears_marker(source::ReadAt& src) {
  if (auto ok = src.validate(); !ok) return std::unexpected(std::move(ok.error()));
  const std::uint64_t length = src.length();
  if (length < 4) return false;
  auto last = source::read(src, length - 4, length, 4);
  if (!last) return std::unexpected(std::move(last.error()));
  if (equals(*last, "ZRES") || equals(*last, "KPXB")) return true;
  auto first = source::read(src, 0, 4, 4);
  if (!first) return std::unexpected(std::move(first.error()));
  return equals(*first, "BXCN");
}

namespace {

constexpr std::uint64_t kLookBytes = 1 << 20;  // how far from either end the trailer search looks
constexpr std::uint64_t kHeadXml = 4096;        // where a publisher document names its format version
constexpr std::uint64_t kRecordBytes = 69;      // the smallest index record

bool contains(std::span<const std::uint8_t> bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// A nested container's trailer: version 1 and the tag, behind an index that
// fits before it and holds its members.
bool holds_trailer(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kTrailer{"\x01\x00\x00\x00KPXB", 8};
  for (auto at = std::search(bytes.begin(), bytes.end(), kTrailer.begin(), kTrailer.end()); at != bytes.end();
       at = std::search(at + 1, bytes.end(), kTrailer.begin(), kTrailer.end())) {
    const auto version_at = static_cast<std::uint64_t>(at - bytes.begin());
    if (version_at < 8) continue;
    const std::uint32_t count = le32(bytes, version_at - 8);
    const std::uint32_t index = le32(bytes, version_at - 4);
    if (index <= version_at - 8 && count * kRecordBytes <= index && count > 0) return true;
  }
  return false;
}

}  // namespace

Result<bool> looks_cut_short(source::ReadAt& src) {
  if (auto ok = src.validate(); !ok) return std::unexpected(std::move(ok.error()));
  const std::uint64_t length = src.length();
  const std::uint64_t head_end = std::min(length, kLookBytes);
  auto head = source::read(src, 0, head_end, kLookBytes);
  if (!head) return std::unexpected(std::move(head.error()));
  const auto start = std::span<const std::uint8_t>(*head).first(std::min(head_end, kHeadXml));
  if (starts_with(start, "<?xml") && contains(start, "bimxFile_FormatVersion")) {
    return true;
  }
  if (holds_trailer(*head)) return true;
  if (length <= kLookBytes) return false;
  auto tail = source::read(src, std::max(head_end, length - kLookBytes), length, kLookBytes);
  if (!tail) return std::unexpected(std::move(tail.error()));
  return holds_trailer(*tail);
}

Result<ItemXml> parse_item_xml(std::optional<std::string_view> version) {
  if (!version) return ItemXml::Unversioned;
  if (*version == "1.0") return ItemXml::V1_0;
  if (*version == "1.1") return ItemXml::V1_1;
  if (*version == "2.0") return ItemXml::V2_0;
  return error::fail(IssueKind::Unsupported, "unsupported PublisherItem XML version");
}

}  // namespace vornet::bimx::format
