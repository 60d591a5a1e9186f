#pragma once
// The session's adapter for PDF drawing sets: each page is a sheet with a ladder
// of resolutions, rendered on demand by the PDF helpers. The viewer never parses
// PDF itself; this adapter decides what to ask and converts the answers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

#include "vornet-content/error.hpp"
#include "vornet-content/pdf_plan.hpp"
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
// The most helper processes one document draws with at once.
inline constexpr std::uint32_t kMaxHelpers = 2;
// A document from this size on is not kept in the viewer once every helper
// has its own copy: it is read again (checked as the first read was) when a
// helper starts after that. A smaller one is kept: reading it again would
// save less than a helper's own start costs.
inline constexpr std::uint64_t kReadAgainFrom = std::uint64_t{1} << 20;

// How to start the helpers, and the engine build they run.
struct Launch {
  vornet_pdf::helper::Launch launch;
  std::uint32_t build = 0;
};

class Document;

// A block of one level's source tiles, columns [c0, c1) and rows [r0, r1), that
// tiles are about to be asked for.
struct Region {
  std::uint64_t page = 0;
  std::uint64_t level = 0;
  std::uint32_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
  friend bool operator==(const Region&, const Region&) = default;
};
// The most pixels the expected regions hold together (16 tiles, 12 MiB of RGB
// pixels).
inline constexpr std::uint64_t kMaxRegionPixels = 4'194'304;

struct NotPdf {
  std::unique_ptr<source::Reader> source;
};
using Recognition = std::variant<NotPdf, std::unique_ptr<Document>, Error>;


class Document {
 public:
  Document(std::shared_ptr<source::Reader> source, vornet_pdf::reader::Reader reader, document::Catalog entries,
           std::uint32_t build, vornet_pdf::protocol::DocumentInfo info = {});
  // Waits for a block still being drawn ahead.
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  static Recognition recognize(std::unique_ptr<source::Reader> source, const Launch* launch);

  [[nodiscard]] const document::Catalog& entries() const { return entries_; }
  [[nodiscard]] std::uint32_t build() const { return build_; }
  // The title and author from the document's own description; no project name.
  [[nodiscard]] document::ProjectMetadata project_metadata() const;
  // The file's structure was unusable and the engine rebuilt it by scanning,
  // as for a file cut short: pages whose content was lost fail to draw.
  [[nodiscard]] bool repaired() const { return info_.repaired; }
  Result<SharedPlan> plan(std::uint64_t page);
  // One source tile. Inside an expected region, a tile asked for draws the
  // block of up to 2 x 2 tiles around it, a row of tiles a request (the row
  // of the tile asked for first), and the block's other tiles are then cut
  // from it. A request sent runs to its reply, so `cancel` is asked before
  // each row: a cancelled caller waits for one row at most, and what it
  // stopped is drawn when next asked for. Another block of the expected
  // regions is drawn meanwhile on a thread of its own, by the pool's other
  // helper: a dense page's blocks cost the helper far more than cutting and
  // reducing their tiles, and one helper drawing them in turn leaves the
  // other idle.
  Result<document::Raster> tile(std::uint64_t page, std::uint64_t level, std::uint32_t column, std::uint32_t row,
                                const CancelCheck& cancel = {});
  // The pixels [x, x + width) x [y, y + height) of a level, drawn in one
  // request, past the staged and expected tiles.
  Result<document::Raster> area(std::uint64_t page, std::uint64_t level, std::uint32_t x, std::uint32_t y,
                                std::uint32_t width, std::uint32_t height);
  // The regions tiles are about to be asked for, one per level; regions past
  // kMaxRegionPixels in all, and regions of one tile, are ignored. Tiles cut
  // before stay while a region of their level is expected (within the same
  // bound, those in the regions kept first). An empty list forgets the
  // regions and the tiles cut from them.
  void expect(std::vector<Region> regions);
  // Starts drawing expected blocks, one for each of the pool's helpers, on
  // threads of their own: the first region's middle block, then the next
  // nearest its middle (or the next region's). A view whose tiles are known
  // before anyone asks for them (a file's first page while its window comes
  // up) finds them drawn or being drawn. Nothing more while blocks are
  // being drawn ahead, or once every expected block was tried.
  void draw_expected();
  // Source tiles cut from a drawn region and not yet forgotten.
  [[nodiscard]] std::size_t staged() const { return staged_.size(); }
  // Draws the top-left tile of the page's coarsest level (the one its first
  // picture comes from) and keeps it for the document's life: one page's, the
  // last one asked for. The pool's other helpers start meanwhile, each loading
  // the page for the tiles that follow. False when it could not be drawn.
  bool keep_overview(std::uint64_t page);
  [[nodiscard]] bool overview_kept(std::uint64_t page) const { return overview_ && overview_->page == page; }
  Result<document::ProjectPreview> project_preview(const CancelCheck& cancel);
  // The page's link annotations as links on its paper.
  Result<document::links::SheetLinks> sheet_links(std::uint64_t page, const CancelCheck& cancel);

  source::Reader& source() { return *source_; }

 private:
  Status check_page(std::uint64_t page) const;
  // A request's error in the session's words.
  Error failure(const vornet_pdf::reader::Error& error);
  // The part of the block of `region` whose first tile is (c0, r0) that is
  // not staged yet, as one request's rectangle; none when nothing is missing.
  struct Block {
    std::uint64_t page = 0, level = 0;
    std::uint32_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;       // the tiles drawn
    std::uint32_t x = 0, y = 0, width = 0, height = 0;  // their pixels
    double scale = 0;
  };
  std::optional<Block> block_at(const Region& region, std::uint32_t c0, std::uint32_t r0) const;
  // Draws the block of `region` whose first tile is (c0, r0), a request for
  // each row of its tiles starting with row `first`, and keeps its tiles; a
  // row whose request fails keeps none. False when `cancel` stopped it before
  // its last row.
  bool draw_block(const Region& region, std::uint32_t c0, std::uint32_t r0, std::uint32_t first,
                  const CancelCheck& cancel);
  struct StagedKey {
    std::uint64_t page = 0, level = 0;
    std::uint32_t column = 0, row = 0;
    friend auto operator<=>(const StagedKey&, const StagedKey&) = default;
  };
  using Cut = std::vector<std::pair<StagedKey, document::Raster>>;
  // The tiles of a drawn block as source rasters; none when the drawing
  // failed or does not fit the block. Touches nothing of the document, so a
  // block drawn ahead is cut on its own thread.
  static Cut cut(const Block& block, const std::expected<vornet_pdf::reader::Tile, vornet_pdf::reader::Error>& drawn);
  void stage(Cut tiles);
  // Past the bound of the expected regions, forgets the tiles outside them.
  void trim_staged();
  // The next expected block neither tried nor being drawn ahead, other than
  // (page, level, c0, r0): the tile asker's own region first, then the others
  // in turn, each region's blocks nearest its middle first.
  struct BlockAt {
    const Region* region = nullptr;
    std::uint32_t c0 = 0, r0 = 0;
  };
  std::optional<BlockAt> next_block(const Region& current, std::uint32_t c0, std::uint32_t r0) const;
  // Starts drawing `at` on a thread of its own; nothing when `most` blocks
  // are already being drawn ahead or the thread cannot start.
  void draw_ahead(const BlockAt& at, std::size_t most);
  using BlockKey = std::tuple<std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t>;  // as in blocks_tried_
  [[nodiscard]] bool drawing_ahead(const BlockKey& at) const;
  // The blocks drawn ahead whose requests have ended, staged; their tiles are
  // kept only while a region of their level is expected.
  void collect_ahead();
  // Waits for the block `at` drawn ahead and collects what has ended, unless
  // `cancel` stops the wait (false then, and it is collected later).
  bool wait_ahead(const BlockKey& at, const CancelCheck& cancel);

  std::vector<Region> expected_;
  // Blocks drawn (or tried) as (page, level, first column, first row).
  std::set<BlockKey> blocks_tried_;
  std::map<StagedKey, document::Raster> staged_;
  struct Overview {
    std::uint64_t page = 0, level = 0;
    document::Raster raster;
  };
  std::optional<Overview> overview_;
  struct Ahead;
  // Blocks being drawn ahead, each on a thread of its own: one while a tile
  // asker draws its own block on the pool's other helper, and two while it
  // waits for one of them.
  std::vector<std::unique_ptr<Ahead>> ahead_;

  // Shared with the reader, which reads the bytes again from it when a helper
  // starts after it let its copy go.
  std::shared_ptr<source::Reader> source_;
  vornet_pdf::reader::Reader reader_;
  document::Catalog entries_;
  std::map<std::uint64_t, SharedPlan> plans_;
  std::uint32_t build_;
  vornet_pdf::protocol::DocumentInfo info_;
};

// The resolution ladder of a page of `width` x `height` points, finest first.
std::vector<document::Level> ladder(double width, double height);

// The link of one annotation: `page_width` in points, `paper` in metres.
document::links::Link paper_link(const vornet_pdf::protocol::PageLink& annotation, double page_width,
                                 const document::PaperSize& paper);

// A reader failure as a content error.
Error issue(const vornet_pdf::reader::Error& error);

}  // namespace vornet::content::pdf
