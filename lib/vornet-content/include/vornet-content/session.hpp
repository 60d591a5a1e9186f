#pragma once
// ContentSession: the one gateway through which the viewer reads an opened
// source, whatever its format. It recognises the content (SketchUp, then PDF,
// then BIMx), keeps the document and its catalog, the preparation budget its
// work draws on, and a bounded cache of source rasters.
//
// Not safe for concurrent use: the application serialises every call with one
// mutex around the session.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "vornet-content/bimx_records.hpp"
#include "vornet-content/display_store.hpp"
#include "vornet-content/resident/legacy_backing.hpp"
#include "vornet-content/resident/prepared.hpp"
#include "vornet-content/error.hpp"
#include "vornet-content/pdf.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/raster_cache.hpp"
#include "vornet-content/sketchup.hpp"
#include "vornet-content/source.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/model/resident.hpp"
#include "vornet-bimx/raster/descriptor.hpp"
#include "vornet-document/catalog.hpp"
#include "vornet-document/links.hpp"
#include "vornet-document/project.hpp"
#include "vornet-document/sheet.hpp"
#include "vornet-model/location.hpp"
#include "vornet-model/model_id.hpp"

namespace vornet::content {

namespace bimx_doc {
class Document;
}

inline constexpr std::string_view kSketchUpRefusal = "SketchUp models have no BIMx publishing content";
inline constexpr std::string_view kPdfRefusal = "PDF files have no BIMx publishing content";

using Digest = std::array<std::uint8_t, 32>;

// The element identities of a model, and whether the list is complete.
struct ElementIds {
  std::set<model::ModelId> ids;
  bool complete = true;
};

class ContentSession {
 public:
  using Document = std::variant<std::unique_ptr<bimx_doc::Document>, std::unique_ptr<sketchup::Document>,
                                std::unique_ptr<pdf::Document>>;

  // Opens `source`, trying SketchUp, then PDF (only with a launch description),
  // then BIMx, which cannot decline: a source of no known format fails there.
  static Result<ContentSession> open_with(std::unique_ptr<source::ReadAt> source, std::uint64_t raster_cache_bytes,
                                          const pdf::Launch* pdf);

  ContentSession(ContentSession&&) noexcept;
  ContentSession& operator=(ContentSession&&) noexcept;
  ~ContentSession();

  // Builder calls.
  ContentSession with_cache_budget(std::shared_ptr<CacheBudget> budget) &&;
  ContentSession with_preparation_budget(std::shared_ptr<PreparationBudget> budget) &&;
  // Installs the disk store of display images and thumbnails, replacing any earlier one.
  ContentSession with_display_store(std::unique_ptr<store::DisplayStore> store) &&;
  [[nodiscard]] store::DisplayStore* display_store() const { return store_.get(); }
  // Whether the display cache keeps tiles as plain pixels (the device that
  // shows them decodes block compression in software) rather than as
  // compressed images. Compressed images already cached are still read.
  void keep_plain_tiles(bool plain) { plain_tiles_ = plain; }
  [[nodiscard]] bool plain_tiles() const { return plain_tiles_; }
  // Installs the disk backing of legacy model geometry, replacing any earlier one.
  ContentSession with_legacy_backing(std::unique_ptr<LegacyBacking> legacy) &&;
  [[nodiscard]] LegacyBacking* legacy() const { return legacy_.get(); }

  // Success while the source is still what was opened; a failure empties the
  // raster cache first.
  Status validate();
  Status validate_source() { return validate(); }
  // BLAKE3 of the whole source.
  Result<Digest> source_revision(const CancelCheck& cancel);
  // "pdf1-pdfium<build>" for PDF documents; none otherwise.
  [[nodiscard]] std::optional<std::string> tile_revision() const;
  // The display title of a SketchUp file (the name without ".skp"); none otherwise.
  [[nodiscard]] std::optional<std::string> file_title(const std::string& file_name) const;

  [[nodiscard]] const document::Catalog& catalog() const { return catalog_; }
  [[nodiscard]] std::optional<std::uint64_t> default_entry() const;
  [[nodiscard]] std::optional<Error> entry_problem(std::uint64_t entry) const;
  [[nodiscard]] const Document& document() const { return document_; }

  Result<pdf::SharedPlan> plan(std::uint64_t entry);
  // `cancel` reaches a PDF page's drawing between its requests.
  Result<SharedRaster> tile(std::uint64_t entry, std::uint64_t level, std::uint32_t column, std::uint32_t row,
                            const CancelCheck& cancel = {});
  Result<SharedRaster> thumbnail(std::uint64_t entry);
  // A rectangle of a source level drawn in one piece, never cached; none when
  // the source only gives whole tiles (BIMx sheets).
  Result<std::optional<document::Raster>> source_area(std::uint64_t entry, std::uint64_t level, std::uint32_t x,
                                                      std::uint32_t y, std::uint32_t width, std::uint32_t height);
  // The whole page of a BIMx sheet for export, and its tiles (never cached).
  Result<bimx::raster::Descriptor> export_page(std::uint64_t entry);
  Result<document::Raster> export_tile(const bimx::raster::Descriptor& page, std::uint64_t level,
                                       std::uint32_t column, std::uint32_t row);
  // The links drawn on a sheet.
  Result<document::links::SheetLinks> book_sheet_links(std::uint64_t entry, const CancelCheck& cancel);
  void clear_sheet_cache();
  void set_cache_limit(std::uint64_t total);
  // PDF pages: the blocks of source tiles, one per level, the next tile
  // requests fall in (see pdf::Document::expect); other documents ignore them.
  void expect_source(std::vector<pdf::Region> regions);
  // PDF pages: starts drawing the expected blocks before any tile of them is
  // asked for (see pdf::Document::draw_expected); others ignore it.
  void draw_expected_source();
  // PDF pages: draws the default entry's coarsest source tile, the one its
  // first picture is made from, and keeps it for the session, so that the
  // picture can be drawn while the window still comes up. Other documents, or
  // a page that cannot be drawn, are left as they are.
  void draw_first_picture();
  // Display tiles reduced before the view that shows them asks (the first
  // view of a file read while the window comes up), each with the budget
  // share that keeps its pixels; the tile's request takes it instead of
  // reducing it again. They go with the sheet's cache.
  struct MadeAhead {
    std::uint64_t entry = 0;
    DisplayTile tile;
    document::Raster reduced;
    std::optional<Reservation> held;
  };
  void keep_made_ahead(MadeAhead made);
  std::optional<MadeAhead> take_made_ahead(std::uint64_t entry, const DisplayTile& tile);
  // How many times the expected source regions have been set: work done
  // ahead of the view stops once a later count says someone asked for tiles.
  [[nodiscard]] std::uint64_t expectations() const { return expectations_; }
  [[nodiscard]] const RasterCache& raster_cache() const { return rasters_; }

  // Entry and model queries (session_metadata.cpp). BIMx documents answer
  // from their metadata readers; the other formats answer empty values or a
  // fixed refusal where they have nothing to offer.
  // The BIMx document (named apart from the bimx namespace it comes from).
  Result<const ::vornet::bimx::BimxDocument*> bimx_document() const;
  // The model's stories in published order; empty when they cannot be read.
  std::vector<Story> stories(std::uint64_t entry) const;
  Result<double> story_level(std::uint64_t entry, std::int64_t story) const;
  Result<ElementModels> element_models(const std::vector<model::ModelId>& ids, const CancelCheck& cancel = {}) const;
  Result<ElementIds> element_ids(std::uint64_t entry, const CancelCheck& cancel = {}) const;
  Result<ElementInformation> element_properties(std::uint64_t entry, const model::ModelId& id,
                                                const CancelCheck& cancel = {}) const;
  Result<ModelBounds> model_bounds(std::uint64_t entry) const;
  Result<model::SourceElementKinds> model_element_kinds(std::uint64_t entry, const CancelCheck& cancel = {}) const;
  Result<model::HomeCamera> home_camera(std::uint64_t entry) const;
  Result<model::Environment> environment(std::uint64_t entry) const;
  Result<document::ProjectMetadata> project_metadata() const;
  Result<model::ProjectLocation> project_location() const;
  // The saved views (one per SketchUp scene) and the tags of the model read
  // last; empty for BIMx and PDF content and before a SketchUp model is read.
  [[nodiscard]] const std::vector<saved_views::SavedView>& saved_views() const;
  [[nodiscard]] const saved_views::ModelTags& model_tags() const;
  // The section cut active when the SketchUp model read last was saved; none
  // for BIMx and PDF content.
  [[nodiscard]] const std::optional<saved_views::Plane>& active_cut() const;
  Result<BrowserMetadata> browser_metadata(std::uint64_t entry) const;
  Result<SheetElements> sheet_elements(std::uint64_t entry, const CancelCheck& cancel = {}) const;
  Result<SheetDrawings> drawings(std::uint64_t entry, const CancelCheck& cancel = {}) const;

  Result<std::vector<std::uint8_t>> preview_bytes(std::uint64_t entry);
  Result<document::Raster> browser_preview(std::uint64_t entry, const CancelCheck& cancel);
  // The browser preview in its compact form: a document's stored picture as
  // stored, a PDF page's smallest level drawn once and kept in the display
  // store (a page's drawing does not pass through the raster cache, whose
  // room belongs to the pages being looked at).
  Result<thumbnails::Packed> packed_preview(std::uint64_t entry, const CancelCheck& cancel);
  Result<document::ProjectPreview> project_preview(const CancelCheck& cancel);

  // The 3D model of `entry` made resident with its prepared textures
  // (resident/bimx_resident.cpp). SketchUp models report no progress; a PDF
  // has no model. A SketchUp model asks for the texture formats once its
  // geometry is read; a BIMx model before it reads.
  Result<ResidentModel> resident_model_with_progress(std::uint64_t entry, const textures::TextureFormats& formats,
                                                     const CancelCheck& cancel, const ResidentProgress& progress);
  // A disk spool of `bytes` from the attached legacy backing; none without one.
  Result<std::unique_ptr<bimx::model::GeometrySpool>> disk_export(std::uint64_t bytes);

  // The memory for the first image of a newly opened sheet: 32 MiB handed out,
  // and on the first call 8 MiB more kept for the life of the session.
  Result<Reservation> admit_initial();

  [[nodiscard]] const std::shared_ptr<PreparationBudget>& budget() const { return budget_; }

 private:
  ContentSession(Document document, document::Catalog catalog, std::uint64_t raster_cache_bytes);
  bimx::source::ReadAt& reader();

  Document document_;
  document::Catalog catalog_;
  std::shared_ptr<PreparationBudget> budget_;
  std::optional<Reservation> standing_;
  std::unique_ptr<store::DisplayStore> store_;
  RasterCache rasters_;
  std::vector<MadeAhead> made_ahead_;
  std::uint64_t expectations_ = 0;
  std::unique_ptr<LegacyBacking> legacy_;
  bool plain_tiles_ = false;
};

}  // namespace vornet::content
