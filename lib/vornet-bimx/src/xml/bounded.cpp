/*
 * Runs the shared XML parser under the caller's budget and translates its errors into this
 * library's issues, so callers handle one error type. The message is kept as it is, while the kind
 * is mapped case by case.
 */
#include "vornet-bimx/xml.hpp"

namespace vornet::bimx::xml {

Issue issue_of(const vornet::xml::Error& e) {
  using K = vornet::xml::ErrorKind;
  // Stays in force for a kind that has no case below.
  IssueKind kind = IssueKind::Malformed;
  switch (e.kind) {
    case K::Malformed: kind = IssueKind::Malformed; break;
    case K::Unsupported: kind = IssueKind::Unsupported; break;
    case K::ResourceLimit: kind = IssueKind::ResourceLimit; break;
    case K::WorkLimit: kind = IssueKind::WorkLimit; break;
    case K::Input: kind = IssueKind::Io; break;
  }
  return error::make(kind, e.message);
}

Result<Document> bounded(std::string_view bytes, const Budget& budget) {
  auto doc = vornet::xml::parse_bounded(bytes, budget);
  if (!doc) return std::unexpected(issue_of(doc.error()));
  return std::move(*doc);
}

std::optional<std::string_view> attribute(const Node& node, std::string_view name) {
  return vornet::xml::attribute(node, name);
}

}  // namespace vornet::bimx::xml
