#pragma once
// The session's view of a BIMx package: the reader's catalog turned into neutral
// entries, and its sheets, previews and thumbnails as shared rasters.
#include <memory>
#include <optional>

#include "vornet-bimx/document.hpp"
#include "vornet-bimx/metadata/model.hpp"
#include "vornet-bimx/metadata/sheet_links.hpp"
#include "vornet-content/bimx_records.hpp"
#include "vornet-content/error.hpp"
#include "vornet-content/pdf.hpp"
#include "vornet-content/source_reader.hpp"
#include "vornet-document/catalog.hpp"
#include "vornet-document/links.hpp"
#include "vornet-model/environment.hpp"
#include "vornet-model/location.hpp"
#include "vornet-document/project.hpp"
#include "vornet-document/raster.hpp"
#include "vornet-content/issue.hpp"

namespace vornet::content::bimx_doc {

// A reader issue as this layer's error, for any result type.
template <class T>
std::unexpected<Error> fail(const bimx::Issue& issue) {
  return std::unexpected(from_issue(issue));
}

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

  // --- metadata (bimx_metadata.cpp) ---
  Result<SheetDrawings> drawings(std::uint64_t entry, const CancelCheck& cancel) const;
  Result<SheetElements> sheet_elements(std::uint64_t entry, const CancelCheck& cancel) const;
  Result<document::links::SheetLinks> sheet_links(std::uint64_t entry, const CancelCheck& cancel) const;
  Result<bimx::metadata::ElementIdList> element_ids(std::uint64_t entry, const CancelCheck& cancel) const;
  Result<ElementModels> element_models(const std::vector<model::ModelId>& ids, const CancelCheck& cancel) const;
  Result<ElementInformation> element_properties(std::uint64_t entry, const model::ModelId& id,
                                                const CancelCheck& cancel) const;
  Result<model::SourceElementKinds> model_element_kinds(std::uint64_t entry, const CancelCheck& cancel) const;
  Result<ModelBounds> model_bounds(std::uint64_t entry) const;
  Result<model::HomeCamera> home_camera(std::uint64_t entry) const;
  Result<model::Environment> environment(std::uint64_t entry) const;
  Result<double> story_level(std::uint64_t entry, std::int64_t story) const;
  std::vector<Story> stories(std::uint64_t entry) const;
  Result<BrowserMetadata> browser_metadata(std::uint64_t entry) const;
  Result<document::ProjectMetadata> project_metadata() const;
  Result<model::ProjectLocation> project_location() const;
  // How many times the link target index was read (once per document unless cancelled).
  [[nodiscard]] std::uint64_t target_index_scans() const { return links_.scans; }

 private:
  bimx::BimxDocument document_;
  // Caches the metadata readers keep for the life of the document.
  mutable bimx::metadata::IdentityIndex identities_;
  mutable bimx::metadata::LinkState links_;
};

}  // namespace vornet::content::bimx_doc
