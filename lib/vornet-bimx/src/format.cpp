#include "vornet-bimx/format.hpp"

#include <cstring>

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

Result<ItemXml> parse_item_xml(std::optional<std::string_view> version) {
  if (!version) return ItemXml::Unversioned;
  if (*version == "1.0") return ItemXml::V1_0;
  if (*version == "1.1") return ItemXml::V1_1;
  if (*version == "2.0") return ItemXml::V2_0;
  return error::fail(IssueKind::Unsupported, "unsupported PublisherItem XML version");
}

}  // namespace vornet::bimx::format
