/*
 * Translates errors between the BIMx reader and this library in both directions. from_issue folds
 * the issue's path into the text, as Error is built here from a kind and one string, while
 * to_issue passes that text on as the message.
 */
#include "vornet-content/issue.hpp"

namespace vornet::content {

namespace {

// Each BIMx kind has a counterpart of the same name, so no detail is lost this way. A value
// outside the enum becomes Internal.
ErrorKind kind_of(bimx::IssueKind kind) {
  switch (kind) {
    case bimx::IssueKind::Cancelled: return ErrorKind::Cancelled;
    case bimx::IssueKind::Io: return ErrorKind::Io;
    case bimx::IssueKind::SourceChanged: return ErrorKind::SourceChanged;
    case bimx::IssueKind::Missing: return ErrorKind::Missing;
    case bimx::IssueKind::Ambiguous: return ErrorKind::Ambiguous;
    case bimx::IssueKind::Malformed: return ErrorKind::Malformed;
    case bimx::IssueKind::Unsupported: return ErrorKind::Unsupported;
    case bimx::IssueKind::WorkLimit: return ErrorKind::WorkLimit;
    case bimx::IssueKind::ResourceLimit: return ErrorKind::ResourceLimit;
    case bimx::IssueKind::Internal: return ErrorKind::Internal;
  }
  return ErrorKind::Internal;
}

// Not a full inverse of kind_of: three kinds share Unsupported, so PasswordRequired sent through
// an issue and back returns as Unsupported.
bimx::IssueKind issue_kind_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Cancelled: return bimx::IssueKind::Cancelled;
    case ErrorKind::Io: return bimx::IssueKind::Io;
    case ErrorKind::SourceChanged: return bimx::IssueKind::SourceChanged;
    case ErrorKind::Missing: return bimx::IssueKind::Missing;
    case ErrorKind::Ambiguous: return bimx::IssueKind::Ambiguous;
    case ErrorKind::Malformed: return bimx::IssueKind::Malformed;
    case ErrorKind::Unsupported:
    case ErrorKind::PasswordRequired:
    case ErrorKind::EngineUnavailable: return bimx::IssueKind::Unsupported;
    case ErrorKind::WorkLimit: return bimx::IssueKind::WorkLimit;
    case ErrorKind::ResourceLimit: return bimx::IssueKind::ResourceLimit;
    case ErrorKind::Internal: return bimx::IssueKind::Internal;
  }
  return bimx::IssueKind::Internal;
}

}  // namespace

Error from_issue(const bimx::Issue& issue) {
  // Without a path the message stands alone, which avoids a leading colon.
  if (issue.path.empty()) return Error(kind_of(issue.kind), issue.message);
  std::string detail;
  // Path parts "a" and "b" with the message "bad" give "a/b: bad".
  for (std::size_t i = 0; i < issue.path.size(); ++i) {
    if (i > 0) detail += '/';
    detail += issue.path[i];
  }
  detail += ": ";
  detail += issue.message;
  return Error(kind_of(issue.kind), std::move(detail));
}

bimx::Issue to_issue(const Error& error) { return bimx::error::make(issue_kind_of(error.kind), error.detail); }

}  // namespace vornet::content
