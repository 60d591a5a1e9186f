#pragma once
// What comes with a displayed sheet besides its plan: the link regions, the
// element records (labels, schedule rows, zones) with their published
// elements, and the published drawing scale. Read under the session lock on
// the reader thread for the displayed sheet, and on the "sheet-read" job for
// sheets that are not displayed (the last four kept).
#include <atomic>
#include <expected>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "vornet-app/failure.hpp"
#include "vornet-app/job.hpp"
#include "vornet-base/cancel.hpp"
#include "vornet-bimx/metadata/published.hpp"
#include "vornet-content/pdf_plan.hpp"
#include "vornet-content/bimx_records.hpp"
#include "vornet-content/session_fwd.hpp"
#include "vornet-view/sheet/elements.hpp"
#include "vornet-view/sheet/links.hpp"

namespace vornet::app::reader {
struct SharedSession;
}

namespace vornet::app::sheet_data {

using DrawingScale = bimx::metadata::browser::DrawingScale;

struct SheetData {
  content::pdf::SharedPlan plan;
  std::shared_ptr<const view::sheet::links::SheetLinks> links;
  std::shared_ptr<const view::sheet::elements::SheetElements> elements;
  std::optional<DrawingScale> scale;
};
using Shared = std::shared_ptr<const SheetData>;

// The element records of a sheet as the content session publishes them.
class SessionElements final : public view::sheet::elements::ElementSource {
 public:
  SessionElements(content::ContentSession& session, document::PaperSize paper) : session_(session), paper_(paper) {}
  content::Result<view::sheet::elements::PublishedRecords> sheet_elements(std::uint64_t sheet,
                                                                          const CancelCheck& cancel) override;
  content::Result<std::vector<std::uint64_t>> element_models(const model::ModelId& element,
                                                             const CancelCheck& cancel) override;
  content::Result<document::Element> element_properties(std::uint64_t model, const model::ModelId& element,
                                                        const CancelCheck& cancel) override;

 private:
  content::ContentSession& session_;
  document::PaperSize paper_;
};

// Links, elements and scale of a sheet whose plan is read; the caller holds the
// session's lock. Only cancellation fails: unreadable links or elements leave
// empty lists carrying the reader's note.
std::expected<Shared, Failure> read(content::ContentSession& session, std::uint64_t entry,
                                    content::pdf::SharedPlan plan, const std::atomic<bool>& cancel);
// The plan and then the rest, for a sheet that is not displayed.
std::expected<Shared, Failure> read_entry(content::ContentSession& session, std::uint64_t entry,
                                          const std::atomic<bool>& cancel);

struct Pending {};
using Answer = std::variant<Shared, Pending, Failure>;

// Reads of sheets other than the displayed one, most recently used first.
class SheetReads {
 public:
  static constexpr std::size_t kKept = 4;
  // `displayed`: the reader's own data when the entry is the displayed sheet.
  Answer get(std::uint64_t entry, const std::shared_ptr<reader::SharedSession>& session, const Shared& displayed,
             const Wake& wake);
  void reset();
  [[nodiscard]] std::size_t cached() const { return cache_.size(); }
  [[nodiscard]] bool reading() const { return running_.has_value(); }

 private:
  std::optional<std::uint64_t> bound_;
  std::deque<std::pair<std::uint64_t, Shared>> cache_;
  struct Running {
    std::uint64_t entry;
    Job<std::expected<Shared, Failure>> job;
  };
  std::optional<Running> running_;
  std::optional<std::pair<std::uint64_t, Failure>> failed_;
};

}  // namespace vornet::app::sheet_data
