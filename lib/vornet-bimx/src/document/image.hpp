#pragma once
// Image decoder errors as package issues: same kind, same message.
#include "vornet-bimx/issue.hpp"
#include "vornet-image/error.hpp"

namespace vornet::bimx::document {

inline Issue issue_of(const vornet::image::Error& e) {
  IssueKind kind = IssueKind::Malformed;
  switch (e.kind) {
    case vornet::image::ErrorKind::Malformed: kind = IssueKind::Malformed; break;
    case vornet::image::ErrorKind::Unsupported: kind = IssueKind::Unsupported; break;
    case vornet::image::ErrorKind::ResourceLimit: kind = IssueKind::ResourceLimit; break;
  }
  return error::make(kind, e.message);
}

}  // namespace vornet::bimx::document
