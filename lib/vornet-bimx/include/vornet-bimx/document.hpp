#pragma once
// An opened BIMx package: the one object through which the viewer reads it.
// It owns the source and the catalog, checks sheets and models before they are
// read, serves members, previews and thumbnails, and describes sheet pages as
// plans with tile maps that it keeps in a cache. One thread at a time: the
// content session holds it behind its lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vornet-bimx/bxcn/storage.hpp"
#include "vornet-bimx/catalog/catalog.hpp"
#include "vornet-bimx/raster/descriptor.hpp"
#include "vornet-bimx/source.hpp"
#include "vornet-bimx/xml.hpp"
#include "vornet-image/bounded.hpp"

namespace vornet::bimx::document {

using Raster = vornet::image::Raster;
using catalog::Catalog;

inline constexpr std::uint64_t kPreviewLimit = 4'194'304;
inline constexpr vornet::image::Limits kTileLimits{2'097'152, 1'048'576, 2'097'152, 512, 262'144};
inline constexpr std::size_t kMaxPreviewCandidates = 9;

struct PreviewCandidate {
  std::size_t member = 0;
  std::string label;  // "Project preview", "3D content preview" or "Drawing preview"
  friend bool operator==(const PreviewCandidate&, const PreviewCandidate&) = default;
};

struct PageIdentity {
  std::size_t package = 0;  // member index of the sheet package (BXCN: the item)
  std::uint64_t page = 1;
  std::uint64_t identity = 0;  // package x 256 + page - 1
};

// A sheet's layout XML as the metadata readers get it: the whole text kept by
// the catalog, or a projection streamed from a member too large to keep.
struct LayoutXml {
  std::variant<std::string_view, std::string> xml;
  std::size_t member = 0;
  std::uint64_t length = 0;
  // When the text was extracted from a larger member: each Drawing record's
  // byte range in the member, in record order. Empty when `xml` is the whole
  // member, whose own offsets then serve.
  std::vector<ByteRange> drawing_ranges;
  [[nodiscard]] std::string_view text() const {
    if (const auto* view = std::get_if<std::string_view>(&xml)) return *view;
    return std::get<std::string>(xml);
  }
};

class BimxDocument {
 public:
  // Builds the catalog and validates the source once more.
  [[nodiscard]] static Result<BimxDocument> open(std::unique_ptr<source::ReadAt> source);

  [[nodiscard]] const Catalog& catalog() const { return catalog_; }
  [[nodiscard]] source::ReadAt& source() const { return *source_; }

  [[nodiscard]] Status validate_source() const;
  [[nodiscard]] Status visit_source_bytes(const source::Visit& visit, const CancelCheck& cancelled) const;

  // --- members, previews and thumbnails ---
  [[nodiscard]] Result<const Member*> member(std::size_t index) const;
  [[nodiscard]] Result<Raster> decode(std::size_t member, const vornet::image::Limits& limits) const;
  // The occurrence's sheet record when the sheet may be shown.
  [[nodiscard]] Result<const catalog::Sheet*> sheet(std::size_t occurrence) const;
  [[nodiscard]] Result<catalog::Payload> selected_payload(std::size_t occurrence, const CancelCheck& cancelled) const;
  [[nodiscard]] Result<std::size_t> preview_member(std::size_t occurrence) const;
  [[nodiscard]] Result<source::Bytes> preview_bytes(std::size_t occurrence) const;
  [[nodiscard]] std::vector<PreviewCandidate> project_preview_candidates() const;
  // The page's stored thumbnail; nothing when the sheet package has none.
  [[nodiscard]] Result<std::optional<Raster>> thumbnail(std::size_t occurrence) const;

  // --- plans, descriptors and tiles ---
  [[nodiscard]] Result<PageIdentity> page_identity(std::size_t occurrence) const;
  [[nodiscard]] Result<raster::SharedPlan> plan(std::size_t occurrence) const;
  // A freshly read descriptor outside the cache, for whole-page exports.
  [[nodiscard]] Result<raster::Descriptor> export_page(std::size_t occurrence) const;
  [[nodiscard]] Result<raster::Descriptor> read_descriptor(std::size_t occurrence, std::size_t package,
                                                           std::uint64_t page, std::uint64_t identity) const;
  [[nodiscard]] Result<Raster> tile(std::size_t occurrence, std::uint64_t level, std::uint32_t column,
                                    std::uint32_t row) const;
  [[nodiscard]] Result<Raster> export_tile(const raster::Descriptor& descriptor, std::uint64_t level,
                                           std::uint32_t column, std::uint32_t row) const;
  [[nodiscard]] Status validate_grid(std::size_t occurrence) const;

  // --- layout access ---
  [[nodiscard]] Result<LayoutXml> layout_xml(std::size_t occurrence, xml::stream::ProjectionKind kind,
                                             const CancelCheck& cancelled) const;
  [[nodiscard]] Result<LayoutXml> read_layout_xml(const catalog::LayoutRecord& record, xml::stream::ProjectionKind kind,
                                                  const CancelCheck& cancelled) const;
  [[nodiscard]] Result<catalog::Layout> layout_metadata(std::size_t occurrence) const;

 private:
  BimxDocument(std::unique_ptr<source::ReadAt> source, Catalog catalog)
      : source_(std::move(source)), catalog_(std::move(catalog)) {}

  [[nodiscard]] Result<const raster::Descriptor*> cached(std::uint64_t identity) const;

  std::unique_ptr<source::ReadAt> source_;
  Catalog catalog_;
  // Page identity -> descriptor; filled on first demand of a page.
  mutable std::map<std::uint64_t, raster::Descriptor> descriptors_;
};

}  // namespace vornet::bimx::document

namespace vornet::bimx {
using document::BimxDocument;
}  // namespace vornet::bimx
