#pragma once
// Sheet exports: the request the reader builds from the open project (one
// sheet as PDF or PNG, or a drawing set as one PDF), the per-page reads the
// writer calls back into, the writer itself, and the runner that writes a
// request into a new file on a "kestrin-sheet-export" job.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-app/job.hpp"
#include "vornet-app/reader_share.hpp"
#include "vornet-base/cancel.hpp"
#include "vornet-bimx/raster/descriptor.hpp"
#include "vornet-content/export/destination.hpp"
#include "vornet-content/export/marks.hpp"
#include "vornet-content/export/sheet_pdf_links.hpp"
#include "vornet-document/raster.hpp"
#include "vornet-document/sheet.hpp"

namespace vornet::app::reader {
class Reader;
}  // namespace vornet::app::reader

namespace vornet::app::reader::sheet_export {

inline constexpr std::uint64_t kWriteReservation = 12'582'912;
inline constexpr std::uint64_t kSetReservation = 4'194'304;
inline constexpr std::uint64_t kMaxPages = 4096;
inline constexpr std::uint64_t kMarkBytes = 40;
inline constexpr std::string_view kPageCount = "PDF drawing set must contain between 1 and 4096 pages";
inline constexpr std::string_view kLinkCount = "PDF link count limit exceeded";

enum class SheetFormat : std::uint8_t { Pdf, Png };

struct Single {
  std::uint64_t row = 0;
  std::string label;
  SheetFormat format = SheetFormat::Pdf;
};
struct Page {
  std::uint64_t row = 0;
  std::string name;
};
using Selection = std::variant<Single, std::vector<Page>>;

// What the caller asks of a set besides its pages.
struct PaperOptions {
  bool links = false;
  content::sheet_pdf::links::LinkStyle style{};
};

// Measurement marks per sheet entry, in millimetres of the sheet's paper.
struct Measurements {
  std::map<std::uint64_t, content::marks::Marks> sheets;
};

// A page as the writer reads it: its plan, and for BIMx sheets the whole
// page's tile map (other sheets read their display tiles).
struct ExportPage {
  std::uint64_t entry = 0;
  std::shared_ptr<const document::Plan> plan;
  std::optional<bimx::raster::Descriptor> bimx;
};

// The key of a page of the set: its catalog entry, and its position in the set.
using PageMap = std::map<std::uint64_t, std::size_t>;

// Facts the export dialog shows for one sheet.
struct SheetDetails {
  std::shared_ptr<const document::Plan> plan;
  std::uint32_t width = 0, height = 0;    // PNG pixels
  std::uint32_t columns = 0, rows = 0;    // PNG tiles
  double page[2] = {0, 0};                // PDF points
};

using Progress = std::function<void(std::uint32_t done, std::uint32_t total)>;
// Within the page being written: its tiles fetched so far and its tiles in
// all, so that a large page shows its progress before it is done.
using TileProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct SheetExport {
  std::string title;
  Selection selection;
  bool links = false;
  content::sheet_pdf::links::LinkStyle style;
  bool complete = false;
  Session session;
  std::shared_ptr<content::PreparationBudget> budget;
  std::uint64_t source = 0;
  std::optional<Measurements> measurements;

  [[nodiscard]] SheetExport with_measurements(Measurements m) const&;
  // Relabelled for the export dialog: the sheet's title, or every page name,
  // becomes its row's label as the interface shows it (empty past the rows).
  [[nodiscard]] SheetExport named(const std::vector<Row>& rows,
                                  const std::function<std::string(const Row&)>& row_label) const&;
  [[nodiscard]] std::expected<void, Failure> validate_source() const;
  [[nodiscard]] std::expected<ExportPage, Failure> export_page(std::uint64_t entry) const;
  [[nodiscard]] std::expected<document::SharedRaster, Failure> tile(const ExportPage& page, std::uint64_t level,
                                                                    std::uint32_t column, std::uint32_t row) const;
  [[nodiscard]] std::expected<std::vector<content::sheet_pdf::links::Hotspot>, Failure> hotspots(
      std::uint64_t entry, const PageMap& pages, const CancelCheck& cancelled) const;
  // None, the page's marks, or the reason they cannot be placed.
  [[nodiscard]] std::expected<const content::marks::Marks*, std::string> marks(std::uint64_t entry,
                                                                             const document::Plan& plan) const;
  [[nodiscard]] std::expected<SheetDetails, Failure> details() const;

  // Writes the whole file to `out`; nothing is published here.
  [[nodiscard]] std::expected<void, Failure> write(content::exporting::Output& out, const CancelCheck& cancelled,
                                                   const Progress& progress, const TileProgress& tiles = {}) const;
};

// The project name without a final ".bimx" in any letter case.
std::string export_name(std::string_view file_name);

// A set of every readable sheet (no rows) or of the listed rows in row order.
std::expected<SheetExport, Failure> export_set(const Reader& reader, const std::optional<std::vector<std::uint64_t>>& rows,
                                               const PaperOptions& options);
std::expected<SheetExport, Failure> export_sheet(const Reader& reader, std::uint64_t row, SheetFormat format);

// Writes one request into a new file beside which nothing is overwritten.
class Runner {
 public:
  struct Done {
    std::filesystem::path path;
  };
  using Result = std::expected<Done, Failure>;

  // Refuses while another export runs.
  std::expected<void, Failure> start(SheetExport request, std::filesystem::path destination, Wake wake);
  // The result once the job has ended; nothing while it runs.
  std::optional<Result> poll();
  void cancel() const;
  [[nodiscard]] bool running() const { return job_.has_value(); }
  // Whether the writer is still at work (a finished one waits to be polled).
  [[nodiscard]] bool working() const { return job_ && !job_->finished(); }
  // (done, total) as last reported.
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> progress() const;
  // (done, total) tiles of the page being written, as last reported.
  [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> page_tiles() const;

 private:
  struct Shared {
    std::atomic<std::uint32_t> done{0}, total{0};
    std::atomic<std::uint64_t> page_tiles_done{0}, page_tiles_total{0};
  };
  std::shared_ptr<Shared> progress_ = std::make_shared<Shared>();
  std::optional<Job<Result>> job_;
};

}  // namespace vornet::app::reader::sheet_export
