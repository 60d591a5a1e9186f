#pragma once
// The session's view of a BIMx package: the reader's catalog turned into neutral
// entries, and its sheets, previews and thumbnails as shared rasters.
#include <memory>
#include <optional>

#include "vornet-bimx/document.hpp"
#include "vornet-content/error.hpp"
#include "vornet-content/pdf.hpp"
#include "vornet-content/source_reader.hpp"
#include "vornet-document/catalog.hpp"
#include "vornet-document/project.hpp"
#include "vornet-document/raster.hpp"

namespace vornet::content::bimx_doc {

// The reader's catalog as neutral entries, one per reader entry, in order.
document::Catalog neutral(const bimx::catalog::Catalog& catalog);

class Document {
 public:
  explicit Document(bimx::BimxDocument document) : document_(std::move(document)) {}

  // Opens the package; a source of no known container fails here.
  static Result<std::unique_ptr<Document>> open(std::unique_ptr<source::Reader> source);

  [[nodiscard]] document::Catalog catalog() const { return neutral(document_.catalog()); }
  [[nodiscard]] std::optional<std::uint64_t> default_entry() const;
  [[nodiscard]] std::optional<Error> entry_problem(std::uint64_t entry) const;
  bimx::source::ReadAt& source() { return document_.source(); }
  [[nodiscard]] const bimx::BimxDocument& reader() const { return document_; }
  Result<pdf::SharedPlan> plan(std::uint64_t entry);
  Result<document::Raster> tile(std::uint64_t entry, std::uint64_t level, std::uint32_t column, std::uint32_t row);
  Result<std::optional<document::Raster>> thumbnail(std::uint64_t entry);
  Result<std::vector<std::uint8_t>> preview_bytes(std::uint64_t entry);
  Result<document::ProjectPreview> project_preview(const CancelCheck& cancel);
  Result<bimx::raster::Descriptor> export_page(std::uint64_t entry);
  Result<document::Raster> export_tile(const bimx::raster::Descriptor& page, std::uint64_t level,
                                       std::uint32_t column, std::uint32_t row);

 private:
  bimx::BimxDocument document_;
};

}  // namespace vornet::content::bimx_doc
