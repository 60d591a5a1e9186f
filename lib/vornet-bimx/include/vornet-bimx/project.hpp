#pragma once
// Whether a byte source is a BIMx package, for export destinations that must
// never replace a project with an export.
#include <expected>

#include "vornet-bimx/issue.hpp"
#include "vornet-bimx/source.hpp"

namespace vornet::bimx::exports {

// True for a recognised container; read and changed-source failures are
// returned, any other detection failure means "not a project".
[[nodiscard]] Result<bool> is_project(source::ReadAt& source);

}  // namespace vornet::bimx::exports
