#pragma once
// The session's adapter for PDF drawing sets: each page is a sheet with a ladder
// of resolutions, rendered on demand by the PDF helpers. The viewer never parses
// PDF itself; this adapter decides what to ask and converts the answers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "vornet-content/error.hpp"
#include "vornet-content/source_reader.hpp"
#include "vornet-document/catalog.hpp"
#include "vornet-document/links.hpp"
#include "vornet-document/project.hpp"
#include "vornet-document/raster.hpp"
#include "vornet-document/sheet.hpp"
#include "vornet-pdf/reader.hpp"

namespace vornet::content::pdf {

inline constexpr std::uint64_t kMaxBytes = 1'073'741'824;
inline constexpr std::uint32_t kTile = 512;

// How to start the helpers, and the engine build they run.
struct Launch {
  vornet_pdf::helper::Launch launch;
  std::uint32_t build = 0;
};

class Document;

struct NotPdf {
  std::unique_ptr<source::Reader> source;
};
using Recognition = std::variant<NotPdf, std::unique_ptr<Document>, Error>;

using SharedPlan = std::shared_ptr<const document::Plan>;

class Document {
 public:
  Document(std::unique_ptr<source::Reader> source, vornet_pdf::reader::Reader reader, document::Catalog entries,
           std::uint32_t build);

  static Recognition recognize(std::unique_ptr<source::Reader> source, const Launch* launch);

  [[nodiscard]] const document::Catalog& entries() const { return entries_; }
  [[nodiscard]] std::uint32_t build() const { return build_; }
  Result<SharedPlan> plan(std::uint64_t page);
  Result<document::Raster> tile(std::uint64_t page, std::uint64_t level, std::uint32_t column, std::uint32_t row);
  Result<document::ProjectPreview> project_preview(const CancelCheck& cancel);
  // The page's link annotations as links on its paper.
  Result<document::links::SheetLinks> sheet_links(std::uint64_t page, const CancelCheck& cancel);

  source::Reader& source() { return *source_; }

 private:
  Status check_page(std::uint64_t page) const;

  std::unique_ptr<source::Reader> source_;
  vornet_pdf::reader::Reader reader_;
  document::Catalog entries_;
  std::map<std::uint64_t, SharedPlan> plans_;
  std::uint32_t build_;
};

// The resolution ladder of a page of `width` x `height` points, finest first.
std::vector<document::Level> ladder(double width, double height);

// The link of one annotation: `page_width` in points, `paper` in metres.
document::links::Link paper_link(const vornet_pdf::protocol::PageLink& annotation, double page_width,
                                 const document::PaperSize& paper);

// A reader failure as a content error.
Error issue(const vornet_pdf::reader::Error& error);

}  // namespace vornet::content::pdf
