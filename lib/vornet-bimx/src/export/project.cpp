#include "vornet-bimx/project.hpp"

#include "vornet-bimx/format.hpp"

namespace vornet::bimx::exports {

Result<bool> is_project(source::ReadAt& source) {
  auto detected = format::detect(source);
  if (detected) return true;
  const auto kind = detected.error().kind;
  if (kind == IssueKind::Io || kind == IssueKind::SourceChanged) return std::unexpected(detected.error());
  return false;
}

}  // namespace vornet::bimx::exports
