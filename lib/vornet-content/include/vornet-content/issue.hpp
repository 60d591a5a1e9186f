#pragma once
// The two conversions between the BIMx reader's problem value and the content
// error, used wherever the content library and the BIMx reader meet.
#include "vornet-bimx/issue.hpp"
#include "vornet-content/error.hpp"

namespace vornet::content {

// Same-named kind; the member path, when there is one, leads the detail as
// "a/b: detail". The byte range is not carried over.
Error from_issue(const bimx::Issue& issue);

// Same-named kind (the PDF-only kinds become Unsupported) and the same detail,
// with no path and no byte range.
bimx::Issue to_issue(const Error& error);

}  // namespace vornet::content
