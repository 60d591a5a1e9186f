#include "vornet-bimx/issue.hpp"

#include <fmt/core.h>

#include "vornet-base/text.hpp"

namespace vornet::bimx {

const char* kind_name(IssueKind kind) {
  switch (kind) {
    case IssueKind::Cancelled: return "Cancelled";
    case IssueKind::Io: return "Io";
    case IssueKind::SourceChanged: return "SourceChanged";
    case IssueKind::Missing: return "Missing";
    case IssueKind::Ambiguous: return "Ambiguous";
    case IssueKind::Malformed: return "Malformed";
    case IssueKind::Unsupported: return "Unsupported";
    case IssueKind::WorkLimit: return "WorkLimit";
    case IssueKind::ResourceLimit: return "ResourceLimit";
    case IssueKind::Internal: return "Internal";
  }
  return "Internal";
}

std::string to_string(const Issue& issue) {
  std::string out = kind_name(issue.kind);
  out += " at [";
  for (std::size_t i = 0; i < issue.path.size(); ++i) {
    if (i) out += ", ";
    out += debug_quote(issue.path[i]);
  }
  out += "] ";
  out += issue.range ? fmt::format("Some({}..{})", issue.range->start, issue.range->end) : "None";
  out += ": ";
  out += issue.message;
  return out;
}

namespace error {

Issue make(IssueKind kind, std::string message) {
  Issue issue;
  issue.kind = kind;
  issue.message = std::move(message);
  return issue;
}

Issue at(Issue issue, const Path& path) {
  if (issue.path.empty()) issue.path = path;
  return issue;
}

}  // namespace error

namespace operation {

Status check_cancelled(const CancelCheck& cancelled, const char* message) {
  if (cancelled && cancelled()) return error::fail(IssueKind::Cancelled, message);
  return {};
}

}  // namespace operation

}  // namespace vornet::bimx
