#pragma once
// The content browser's items: one per catalog entry that is no folder, each
// with its browser metadata and the state of its preview image. Previews are
// decoded one at a time on a "kestrin-thumbnail" thread, visible entries and
// their neighbours first, and kept within a fixed allowance of decoded bytes.
// The rows on screen and their neighbours are made at once; the rest of the
// document after them at a pace that keeps the walk to a small share of a
// core: a few at a time, then a pause in proportion to what they took, long
// enough for a PDF helper to give back the pages it opened for them.
// A preview is held compact (its encoded picture) and expanded to pixels only
// while its row is shown, so a long document's previews cost little memory
// off screen.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-app/job.hpp"
#include "vornet-base/cancel.hpp"
#include "vornet-content/bimx_records.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/display_store.hpp"
#include "vornet-content/session_fwd.hpp"
#include "vornet-document/raster.hpp"

namespace vornet::app::reader {
struct SharedSession;
}

namespace vornet::app::browser {

inline constexpr std::uint64_t kAllowance = 268'435'456;       // decoded previews kept at once
inline constexpr std::uint64_t kWorkingMemory = 25'165'824;    // reserved while one preview decodes
inline constexpr std::size_t kDefaultLimit = 64;               // items listed by one request
// The share of a core the walk over rows far from the screen takes at rest:
// well below 1 %, so that with the rest of a resting viewer and its helpers
// the whole stays under it.
inline constexpr double kRestingShare = 0.004;
// The walk pauses no shorter than this: a PDF helper left quiet for 5 s gives
// back the pages it drew, so the walk never keeps a thousand pages open.
inline constexpr std::chrono::milliseconds kShortestPause{6000};
inline constexpr std::string_view kAllowanceExhausted = "document preview allowance exhausted";
inline constexpr std::string_view kWorkerPanicked = "thumbnail worker panicked";

struct Preview {
  document::Raster image;  // empty in the compact form
  std::uint64_t bytes = 0;  // the decoded size, counted against the allowance
  std::optional<content::Reservation> reservation;
  content::thumbnails::Packed packed;  // the compact form; none for a preview held only expanded
};
using SharedPreview = std::shared_ptr<const Preview>;

struct NotLoaded {};
struct Loaded {
  SharedPreview preview;
  std::uint64_t stamp = 0;
};
struct Failed {
  Failure failure;
  // A failure a later attempt may overcome (memory, a thread, the file system)
  // is tried again once a new request lists the entry.
  bool retry = false;
};
using PreviewState = std::variant<NotLoaded, Loaded, Failed>;

struct Item {
  std::optional<content::BrowserMetadata> metadata;
  PreviewState state;
};

// What the browser panel shows for the selected row.
struct Panel {
  SharedPreview preview;
  std::optional<std::uint64_t> row;
};

using PreviewResult = std::expected<SharedPreview, Failure>;

namespace schedule {
// Decodes one entry's preview on the calling thread, holding the session only
// while the image is read.
PreviewResult prepare(reader::SharedSession& session, const std::shared_ptr<content::PreparationBudget>& budget,
                      std::uint64_t entry, const vornet::CancelCheck& cancelled);
}  // namespace schedule

class Browser {
 public:
  Browser();
  Browser(Browser&&) noexcept = default;
  Browser& operator=(Browser&&) noexcept = default;
  // Stops a preview still being decoded; its result is never read.
  ~Browser();

  // Builds the items of every entry (reader thread; the session locked by the caller).
  static std::expected<Browser, Failure> load(content::ContentSession& session, const std::atomic<bool>& cancel);

  void show(const std::vector<std::uint64_t>& visible);
  [[nodiscard]] std::optional<std::uint64_t> next() const;
  // Starts the next preview when none runs; false when nothing was started.
  bool start(const std::shared_ptr<reader::SharedSession>& session,
             const std::shared_ptr<content::PreparationBudget>& budget, const Wake& wake);
  // Takes a finished preview: whether an item changed, and which.
  std::pair<bool, std::optional<std::uint64_t>> collect();

  [[nodiscard]] const std::map<std::uint64_t, Item>& items() const { return items_; }
  [[nodiscard]] const Item* item(std::uint64_t row) const;
  // The row's preview with its pixels, expanded from the compact form on
  // first use and kept until a `show` no longer lists the row; none when the
  // row has no preview or it does not expand.
  [[nodiscard]] SharedPreview picture(std::uint64_t row) const;
  // Whether the row's picture is expanded now (asking does not expand it).
  [[nodiscard]] bool expanded(std::uint64_t row) const;
  // The bytes of pixels expanded for shown rows.
  [[nodiscard]] std::uint64_t expanded_bytes() const;
  // The row of a finished preview not collected yet.
  [[nodiscard]] std::optional<std::uint64_t> finished() const;
  [[nodiscard]] bool running() const { return job_.has_value(); }
  [[nodiscard]] const std::vector<std::uint64_t>& visible() const { return visible_; }
  [[nodiscard]] std::size_t limit() const { return limit_; }
  void set_limit(std::size_t limit) { limit_ = limit; }
  // The share of a core the previews of rows neither shown nor near may take
  // (1 or more: no pause between them).
  void set_share(double share) { share_ = share; }
  // While held (the view's first page is not on the screen yet), only the
  // rows shown get their previews (before any row is listed: the first row,
  // the one the panel of a newly opened document shows first): the others
  // would take the processor from the paint that shows the page.
  void hold_ahead(bool held) { ahead_held_ = held; }
  [[nodiscard]] std::uint64_t bytes_in_use() const { return bytes_; }
  [[nodiscard]] bool exhausted() const { return exhausted_; }
  // For tests: a smaller allowance.
  void set_allowance(std::uint64_t allowance) { allowance_ = allowance; }
  // Takes a preview result as if a thread had produced it.
  void store(std::uint64_t index, PreviewResult result);
  // Adds an item, for browsers built without a session.
  void insert(std::uint64_t index, Item item);

 private:
  [[nodiscard]] bool due(std::uint64_t index, bool visible) const;
  // Whether the index is listed or among the neighbours `next` looks at first.
  [[nodiscard]] bool near(std::uint64_t index) const;

  std::map<std::uint64_t, Item> items_;
  // Pictures expanded for shown rows, each with the show count of its last use.
  mutable std::map<std::uint64_t, std::pair<SharedPreview, std::uint64_t>> expanded_;
  std::vector<std::uint64_t> visible_;
  std::uint64_t shows_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t allowance_ = kAllowance;
  bool exhausted_ = false;
  bool ahead_held_ = false;
  std::size_t limit_ = kDefaultLimit;
  double share_ = kRestingShare;
  // What the previews of far rows made since the last pause took to make.
  std::chrono::nanoseconds unpaid_{0};
  struct Made {
    PreviewResult result;
    std::chrono::nanoseconds took{0};
  };
  struct Running {
    std::uint64_t index;
    Job<Made> job;
    bool paced = false;  // waits before it starts
    bool far = false;    // neither shown nor near: counted against the share
  };
  std::optional<Running> job_;
  CancelFlag cancel_;
};

}  // namespace vornet::app::browser
