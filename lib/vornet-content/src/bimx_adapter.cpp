#include "bimx_adapter.hpp"

#include "vornet-bimx/format.hpp"
#include "vornet-content/issue.hpp"

namespace vornet::content::bimx_doc {

namespace {
Error not_yet() { return Error(ErrorKind::Unsupported, "BIMx packages cannot be read by this build yet"); }
}  // namespace

Result<std::unique_ptr<Document>> Document::open(std::unique_ptr<source::Reader> source) {
  auto format = bimx::format::detect(*source);
  if (!format) return std::unexpected(from_issue(format.error()));
  return std::unexpected(not_yet());
}

document::Catalog Document::catalog() const { return {}; }
std::optional<std::uint64_t> Document::default_entry() const { return std::nullopt; }
std::optional<Error> Document::entry_problem(std::uint64_t) const { return std::nullopt; }
Status Document::validate_source() {
  if (auto r = source_->validate(); !r) return std::unexpected(from_issue(r.error()));
  return {};
}
Result<pdf::SharedPlan> Document::plan(std::uint64_t) { return std::unexpected(not_yet()); }
Result<document::Raster> Document::tile(std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) {
  return std::unexpected(not_yet());
}
Result<std::optional<document::Raster>> Document::thumbnail(std::uint64_t) { return std::unexpected(not_yet()); }
Result<std::vector<std::uint8_t>> Document::preview_bytes(std::uint64_t) { return std::unexpected(not_yet()); }
Result<document::ProjectPreview> Document::project_preview(const CancelCheck&) { return std::unexpected(not_yet()); }

}  // namespace vornet::content::bimx_doc
