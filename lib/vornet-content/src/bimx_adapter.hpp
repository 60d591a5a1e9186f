#pragma once
// The session's view of a BIMx package.
#include <memory>
#include <optional>

#include "vornet-content/error.hpp"
#include "vornet-content/pdf.hpp"
#include "vornet-content/session.hpp"
#include "vornet-content/source_reader.hpp"
#include "vornet-document/catalog.hpp"
#include "vornet-document/raster.hpp"

namespace vornet::content::bimx_doc {

class Document {
 public:
  // Opens the package; a source of no known container fails here.
  static Result<std::unique_ptr<Document>> open(std::unique_ptr<source::Reader> source);

  [[nodiscard]] document::Catalog catalog() const;
  [[nodiscard]] std::optional<std::uint64_t> default_entry() const;
  [[nodiscard]] std::optional<Error> entry_problem(std::uint64_t entry) const;
  Status validate_source();
  bimx::source::ReadAt& source() { return *source_; }
  Result<pdf::SharedPlan> plan(std::uint64_t entry);
  Result<document::Raster> tile(std::uint64_t entry, std::uint64_t level, std::uint32_t column, std::uint32_t row);
  Result<std::optional<document::Raster>> thumbnail(std::uint64_t entry);
  Result<std::vector<std::uint8_t>> preview_bytes(std::uint64_t entry);
  Result<document::ProjectPreview> project_preview(const CancelCheck& cancel);

  explicit Document(std::unique_ptr<source::Reader> source) : source_(std::move(source)) {}

 private:
  std::unique_ptr<source::Reader> source_;
};

}  // namespace vornet::content::bimx_doc
