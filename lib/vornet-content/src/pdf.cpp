#include "vornet-content/pdf.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>

#include "vornet-base/thread.hpp"
#include "vornet-bimx/metadata/text.hpp"
#include "vornet-content/issue.hpp"

namespace vornet::content::pdf {

namespace {

using vornet_pdf::reader::ErrorKind;
using Failure = vornet_pdf::protocol::Failure;

constexpr std::string_view kMissingPage = "Missing PDF page";

Error content_error(content::ErrorKind kind, std::string_view detail) { return Error(kind, std::string(detail)); }

// round(d / 72 x points), half away from zero, clamped to the 32-bit range.
std::uint32_t pixels(double dpi, double points) {
  double v = std::round(dpi / 72.0 * points);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::uint64_t tiles_along(std::uint32_t n) { return (static_cast<std::uint64_t>(n) + kTile - 1) / kTile; }

// (a + b) / 2 without overflow for very large magnitudes.
double midpoint(double a, double b) {
  constexpr double kHalfMax = 8.988465674311579e307;
  if (std::fabs(a) <= kHalfMax && std::fabs(b) <= kHalfMax) return (a + b) / 2;
  return a / 2 + b / 2;
}

document::PaperSize paper_of(const vornet_pdf::protocol::PageInfo& info) {
  const double unit = static_cast<double>(info.user_unit);
  return {static_cast<double>(info.width) * unit * 0.0254 / 72.0,
          static_cast<double>(info.height) * unit * 0.0254 / 72.0};
}

// Page labels lose Unicode white space at both ends.
std::string trim(const std::string& s) { return std::string(vornet::bimx::metadata::trim_white(s)); }

// The whole source as one document's bytes, read between two checks of the
// source (`check_before`: the first of them here too, else the caller's).
// The read fills every byte, so the storage starts uncleared: clearing a large
// drawing set first costs a page fault per page before the read's own.
std::expected<std::shared_ptr<const vornet_pdf::Bytes>, Error> read_document(source::Reader& source, std::uint64_t size,
                                                                             bool check_before) {
  std::shared_ptr<vornet_pdf::Bytes> bytes;
  try {
    bytes = std::make_shared<vornet_pdf::Bytes>(vornet_pdf::Bytes::long_lived(static_cast<std::size_t>(size)));
  } catch (const std::bad_alloc& e) {
    return std::unexpected(content_error(content::ErrorKind::ResourceLimit, e.what()));
  }
  if (check_before) {
    if (auto r = source.validate(); !r) return std::unexpected(from_issue(r.error()));
  }
  if (auto r = source.read_between_checks(0, bytes->span()); !r) return std::unexpected(from_issue(r.error()));
  return bytes;
}

// Reads the document again for a helper started after the reader let its
// copy go. The source refuses a file changed since it was opened, so a helper
// is never sent other bytes than the first ones; a refusal reaches the caller
// of the request as the helper's start failing, in the source's own words.
// The source reads with positioned reads and checks of the open file, which
// the session's own use of it on another thread does not disturb.
std::function<std::expected<vornet_pdf::helper::Document, vornet_pdf::reader::Error>()> read_again(
    std::shared_ptr<source::Reader> source, std::uint64_t size) {
  using Read = std::expected<vornet_pdf::helper::Document, vornet_pdf::reader::Error>;
  return [source = std::move(source), size]() -> Read {
    auto bytes = read_document(*source, size, true);
    if (!bytes) {
      return std::unexpected(
          vornet_pdf::reader::Error::io_error({vornet_pdf::IoErrorKind::Other, bytes.error().display(), 0}));
    }
    return vornet_pdf::helper::Document(std::move(*bytes));
  };
}

}  // namespace

Error issue(const vornet_pdf::reader::Error& error) {
  content::ErrorKind kind = content::ErrorKind::Malformed;
  switch (error.kind) {
    case ErrorKind::Failure:
      switch (error.failure) {
        case Failure::PasswordRequired: kind = content::ErrorKind::PasswordRequired; break;
        case Failure::Unsupported: kind = content::ErrorKind::Unsupported; break;
        case Failure::ResourceLimit: kind = content::ErrorKind::ResourceLimit; break;
        default: kind = content::ErrorKind::Malformed; break;
      }
      break;
    case ErrorKind::Refused:
      kind = error.failure == Failure::ResourceLimit ? content::ErrorKind::ResourceLimit : content::ErrorKind::Malformed;
      break;
    case ErrorKind::Deadline: kind = content::ErrorKind::WorkLimit; break;
    case ErrorKind::Io: {
      int os = error.io.os_error;
      kind = (os == EPERM || os == ENOENT || os == EACCES) ? content::ErrorKind::EngineUnavailable
                                                           : content::ErrorKind::Malformed;
      break;
    }
    case ErrorKind::Cancelled: kind = content::ErrorKind::Cancelled; break;
  }
  return Error(kind, error.text());
}

std::vector<document::Level> ladder(double width, double height) {
  double top = 600.0;
  for (;;) {
    std::uint32_t w = pixels(top, width), h = pixels(top, height);
    if (std::max(w, h) <= 262'144 && tiles_along(w) * tiles_along(h) <= 4'096) break;
    top /= 2;
    if (top < std::numeric_limits<double>::min()) break;
  }
  std::vector<document::Level> levels;
  for (std::uint32_t k = 0; k < 32; ++k) {
    double dpi = top / std::ldexp(1.0, static_cast<int>(k));
    std::uint32_t w = pixels(dpi, width), h = pixels(dpi, height);
    if (w == 0 || h == 0) break;
    levels.push_back(document::Level{k, dpi, {w, h}});
    if (std::max(w, h) <= kTile) break;
  }
  return levels;
}

Document::Document(std::shared_ptr<source::Reader> source, vornet_pdf::reader::Reader reader,
                   document::Catalog entries, std::uint32_t build, vornet_pdf::protocol::DocumentInfo info)
    : source_(std::move(source)),
      reader_(std::move(reader)),
      entries_(std::move(entries)),
      build_(build),
      info_(std::move(info)) {}

// A block drawn on a thread of its own. The thread writes `drawn` and then
// raises `ended`; the document reads `drawn` only after that.
struct Document::Ahead {
  BlockKey at;
  Block block;
  Cut tiles;  // none when the block could not be drawn
  std::atomic<bool> ended{false};
  std::thread thread;
};

Document::~Document() {
  for (auto& ahead : ahead_)
    if (ahead->thread.joinable()) ahead->thread.join();
}

document::ProjectMetadata Document::project_metadata() const {
  document::ProjectMetadata out;
  auto text = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
  out.title = text(info_.title);
  out.author = text(info_.author);
  return out;
}

Recognition Document::recognize(std::unique_ptr<source::Reader> source, const Launch* launch) {
  const std::uint64_t length = source->length();
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1024)));
  if (auto r = source->read_exact_at(0, head); !r) return from_issue(r.error());
  bool marker = false;
  constexpr std::string_view kMarker = "%PDF-";
  for (std::size_t i = 0; i + kMarker.size() <= head.size() && !marker; ++i) {
    marker = std::equal(kMarker.begin(), kMarker.end(), head.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (!marker) return NotPdf{std::move(source)};
  if (launch == nullptr) return content_error(content::ErrorKind::EngineUnavailable, "PDF rendering is not available");
  const std::uint64_t size = source->length();
  if (size > kMaxBytes) return content_error(content::ErrorKind::ResourceLimit, "PDF exceeds the 1 GiB limit");

  // The helper starts now, so that its own start-up runs while the bytes are read.
  auto first = vornet_pdf::helper::Helper::launch(launch->launch);
  // The head read above ended with a check of the source, which stands in for
  // the one before this read; the one after it still comes.
  auto bytes = read_document(*source, size, false);
  if (!bytes) return bytes.error();

  vornet_pdf::reader::Options options;
  options.max_helpers = kMaxHelpers;
  options.open_deadline = std::chrono::seconds(30);
  options.request_deadline = std::chrono::seconds(20);
  std::shared_ptr<source::Reader> shared(std::move(source));
  if (size >= kReadAgainFrom) options.read_again = read_again(shared, size);
  auto reader = vornet_pdf::reader::Reader::open(launch->launch, std::move(*bytes), options, std::move(first));
  if (!reader) return issue(reader.error());
  auto labels = reader->labels();
  if (!labels) return issue(labels.error());
  // The description only adds to what is shown: a document that cannot give
  // one opens all the same, undescribed.
  auto described = reader->info();
  vornet_pdf::protocol::DocumentInfo info = described ? std::move(*described) : vornet_pdf::protocol::DocumentInfo{};

  document::Catalog entries;
  const std::uint64_t pages = labels->size();
  for (std::uint64_t i = 0; i < pages; ++i) {
    std::string title = trim((*labels)[i]);
    document::Entry entry;
    entry.title = title.empty() ? std::nullopt : std::optional<std::string>(title);
    entry.kind = document::entry::Sheet{std::nullopt, std::nullopt, i + 1, pages, title.empty()};
    entry.available = true;
    entries.push_back(std::move(entry));
  }
  return std::make_unique<Document>(std::move(shared), std::move(*reader), std::move(entries), launch->build,
                                    std::move(info));
}

Error Document::failure(const vornet_pdf::reader::Error& error) {
  // A helper started after the bytes were let go reads them again, and a
  // source changed since it was opened refuses that: it is the change the
  // caller hears of, not a helper that failed.
  if (error.kind == ErrorKind::Io) {
    if (auto valid = source_->validate(); !valid) return from_issue(valid.error());
  }
  return issue(error);
}

Status Document::check_page(std::uint64_t page) const {
  if (page >= entries_.size() || page >= (1ull << 32)) {
    return std::unexpected(content_error(content::ErrorKind::Missing, kMissingPage));
  }
  return {};
}

Result<SharedPlan> Document::plan(std::uint64_t page) {
  if (auto r = check_page(page); !r) return std::unexpected(r.error());
  if (auto it = plans_.find(page); it != plans_.end()) return it->second;
  auto info = reader_.page(static_cast<std::uint32_t>(page));
  if (!info) return std::unexpected(failure(info.error()));
  const double w = static_cast<double>(info->width), h = static_cast<double>(info->height);
  auto plan = std::make_shared<document::Plan>();
  plan->levels = ladder(w, h);
  if (plan->levels.empty()) return std::unexpected(content_error(content::ErrorKind::Malformed, "PDF page has no area"));
  plan->paper = paper_of(*info);
  plan->page = page + 1;
  plan->index = page;
  plans_.emplace(page, plan);
  return SharedPlan(plan);
}

namespace {

// The RGB raster of the w x h pixels at `bgra`, whose rows are `stride`
// pixels apart.
document::Raster rgb_from_bgra(const std::uint8_t* bgra, std::uint64_t stride, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* in = bgra + y * stride * 4;
    std::uint8_t* px = rgb.data() + std::size_t{y} * w * 3;
    for (std::uint32_t x = 0; x < w; ++x, in += 4, px += 3) {
      px[0] = in[2];
      px[1] = in[1];
      px[2] = in[0];
    }
  }
  return document::Raster{w, h, std::move(rgb)};
}

}  // namespace

Result<document::Raster> Document::tile(std::uint64_t page, std::uint64_t level, std::uint32_t column,
                                        std::uint32_t row, const CancelCheck& cancel) {
  if (auto r = check_page(page); !r) return std::unexpected(r.error());
  auto plan = this->plan(page);
  if (!plan) return std::unexpected(plan.error());
  const document::Level* found = (*plan)->source_level(level);
  if (found == nullptr) return std::unexpected(content_error(content::ErrorKind::Missing, "PDF resolution level"));
  const std::uint64_t x0 = static_cast<std::uint64_t>(column) * kTile, y0 = static_cast<std::uint64_t>(row) * kTile;
  if (column >= 8'388'608 || row >= 8'388'608 || x0 >= found->size.width || y0 >= found->size.height) {
    return std::unexpected(content_error(content::ErrorKind::Malformed, "PDF tile outside its level"));
  }
  collect_ahead();
  if (auto it = staged_.find(StagedKey{page, level, column, row}); it != staged_.end()) return it->second;
  if (overview_ && overview_->page == page && overview_->level == level && column == 0 && row == 0)
    return overview_->raster;
  for (const Region& region : expected_) {
    if (region.page != page || region.level != level || column < region.c0 || column >= region.c1 ||
        row < region.r0 || row >= region.r1)
      continue;
    // The block of up to 2 x 2 tiles (the largest one request draws) that holds this tile.
    const std::uint32_t bc = region.c0 + (column - region.c0) / 2 * 2;
    const std::uint32_t br = region.r0 + (row - region.r0) / 2 * 2;
    const auto at = std::tuple{page, level, bc, br};
    // An asker that has given up starts nothing.
    if (cancelled(cancel)) return std::unexpected(cancelled_error());
    if (drawing_ahead(at)) {
      // Its block is being drawn ahead: meanwhile the pool's other helper
      // draws the next one on a thread of its own, so both keep drawing, and
      // this tile comes as soon as its own block has (a block drawn ahead
      // long before, as a first view's, is then not held up by a request
      // begun after it).
      if (const auto next = next_block(region, bc, br)) draw_ahead(*next, 2);
      if (!wait_ahead(at, cancel)) return std::unexpected(cancelled_error());
      if (auto it = staged_.find(StagedKey{page, level, column, row}); it != staged_.end()) return it->second;
    } else if (blocks_tried_.insert(at).second) {
      if (auto next = next_block(region, bc, br)) draw_ahead(*next, 1);
      if (!draw_block(region, bc, br, row, cancel)) {
        // Tried again when next asked for: its rows drawn stay staged.
        blocks_tried_.erase(at);
        return std::unexpected(cancelled_error());
      }
      if (auto it = staged_.find(StagedKey{page, level, column, row}); it != staged_.end()) return it->second;
    }
  }
  auto tw = static_cast<std::uint32_t>(std::min<std::uint64_t>(found->size.width - x0, kTile));
  auto th = static_cast<std::uint32_t>(std::min<std::uint64_t>(found->size.height - y0, kTile));
  auto rendered = reader_.render(static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(x0),
                                 static_cast<std::uint32_t>(y0), tw, th, {}, found->scale / 72.0);
  if (!rendered) return std::unexpected(failure(rendered.error()));
  const std::uint64_t count = static_cast<std::uint64_t>(rendered->width) * rendered->height;
  if (rendered->pixels.size() != count * 4) {
    return std::unexpected(content_error(content::ErrorKind::Malformed, "PDF tile has the wrong number of pixels"));
  }
  return rgb_from_bgra(rendered->pixels.data(), rendered->width, rendered->width, rendered->height);
}

Result<document::Raster> Document::area(std::uint64_t page, std::uint64_t level, std::uint32_t x, std::uint32_t y,
                                        std::uint32_t width, std::uint32_t height) {
  if (auto r = check_page(page); !r) return std::unexpected(r.error());
  auto plan = this->plan(page);
  if (!plan) return std::unexpected(plan.error());
  const document::Level* found = (*plan)->source_level(level);
  if (found == nullptr) return std::unexpected(content_error(content::ErrorKind::Missing, "PDF resolution level"));
  if (width < 1 || height < 1 || std::uint64_t{x} + width > found->size.width ||
      std::uint64_t{y} + height > found->size.height || std::uint64_t{width} * height > kMaxRegionPixels) {
    return std::unexpected(content_error(content::ErrorKind::Malformed, "PDF area outside its level"));
  }
  auto rendered = reader_.render(static_cast<std::uint32_t>(page), x, y, width, height, {}, found->scale / 72.0);
  if (!rendered) return std::unexpected(failure(rendered.error()));
  if (rendered->width != width || rendered->height != height ||
      rendered->pixels.size() != std::uint64_t{width} * height * 4) {
    return std::unexpected(content_error(content::ErrorKind::Malformed, "PDF area has the wrong number of pixels"));
  }
  return rgb_from_bgra(rendered->pixels.data(), width, width, height);
}

bool Document::keep_overview(std::uint64_t page) {
  if (overview_kept(page)) return true;
  auto plan = this->plan(page);
  if (!plan || (*plan)->levels.empty()) return false;
  // The page's first tiles come right after its picture, from every helper
  // of the pool: the others start now and load the page while this one
  // draws the picture, rather than when the tiles are asked for.
  reader_.start_spares(static_cast<std::uint32_t>(page));
  const std::uint64_t level = (*plan)->levels.back().id;
  auto raster = tile(page, level, 0, 0);
  if (!raster) return false;
  overview_ = Overview{page, level, std::move(*raster)};
  return true;
}

void Document::expect(std::vector<Region> regions) {
  std::vector<Region> kept;
  std::uint64_t pixels = 0;
  for (const Region& region : regions) {
    if (region.c1 <= region.c0 || region.r1 <= region.r0) continue;
    const std::uint64_t area = std::uint64_t{region.c1 - region.c0} * (region.r1 - region.r0) * kTile * kTile;
    // A region of one tile gains nothing over asking for the tile.
    if (area <= std::uint64_t{kTile} * kTile || area > kMaxRegionPixels - pixels) continue;
    const bool level_taken = std::any_of(kept.begin(), kept.end(), [&](const Region& k) {
      return k.page == region.page && k.level == region.level;
    });
    if (level_taken) continue;
    pixels += area;
    kept.push_back(region);
  }
  if (kept == expected_) return;
  // Tiles of a level still expected stay, also outside its new region: one
  // batch's region is often shifted against the last one's over the same
  // view, and a tile drawn is not drawn again. The rest are forgotten, and
  // past the bound those outside the new regions go first.
  auto expected_level = [&](const StagedKey& k) {
    return std::any_of(kept.begin(), kept.end(), [&](const Region& r) { return r.page == k.page && r.level == k.level; });
  };
  std::erase_if(staged_, [&](const auto& entry) { return !expected_level(entry.first); });
  // Blocks line up with their region's corner: those of a region no longer
  // expected as it was are forgotten.
  std::erase_if(blocks_tried_, [&](const auto& block) {
    auto same = [&](const Region& r) { return r.page == std::get<0>(block) && r.level == std::get<1>(block); };
    auto before = std::find_if(expected_.begin(), expected_.end(), same);
    auto after = std::find_if(kept.begin(), kept.end(), same);
    return before == expected_.end() || after == kept.end() || !(*before == *after);
  });
  expected_ = std::move(kept);
  trim_staged();
}

void Document::draw_expected() {
  collect_ahead();
  if (expected_.empty()) return;
  // No block is the asker's: one past the grid excludes none. Each of the
  // pool's helpers draws a block: the regions are those of one view's
  // levels, and the first tiles asked for are the first region's.
  Region none = expected_.front();
  none.c0 = none.r0 = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t helper = 0; helper < 2; ++helper)
    if (auto next = next_block(none, none.c0, none.r0)) draw_ahead(*next, 2);
}

void Document::trim_staged() {
  constexpr std::size_t kMaxStaged = kMaxRegionPixels / (std::uint64_t{kTile} * kTile);
  auto in_region = [&](const StagedKey& k) {
    return std::any_of(expected_.begin(), expected_.end(), [&](const Region& r) {
      return r.page == k.page && r.level == k.level && k.column >= r.c0 && k.column < r.c1 && k.row >= r.r0 &&
             k.row < r.r1;
    });
  };
  for (auto it = staged_.begin(); staged_.size() > kMaxStaged && it != staged_.end();)
    it = in_region(it->first) ? std::next(it) : staged_.erase(it);
}

std::optional<Document::Block> Document::block_at(const Region& region, std::uint32_t c0, std::uint32_t r0) const {
  auto plan = plans_.find(region.page);
  if (plan == plans_.end()) return std::nullopt;
  const document::Level* level = plan->second->source_level(region.level);
  if (level == nullptr) return std::nullopt;
  std::uint32_t c1 = std::min(c0 + 2, region.c1), r1 = std::min(r0 + 2, region.r1);
  // Only the part of the block not already cut from an earlier one is drawn.
  std::uint32_t mc0 = c1, mc1 = c0, mr0 = r1, mr1 = r0;
  for (std::uint32_t row = r0; row < r1; ++row)
    for (std::uint32_t column = c0; column < c1; ++column)
      if (!staged_.contains(StagedKey{region.page, region.level, column, row})) {
        mc0 = std::min(mc0, column);
        mc1 = std::max(mc1, column + 1);
        mr0 = std::min(mr0, row);
        mr1 = std::max(mr1, row + 1);
      }
  if (mc0 >= mc1 || mr0 >= mr1) return std::nullopt;
  Block block{region.page, region.level, mc0, mr0, mc1, mr1, 0, 0, 0, 0, level->scale / 72.0};
  const std::uint64_t x0 = std::uint64_t{mc0} * kTile, y0 = std::uint64_t{mr0} * kTile;
  if (x0 >= level->size.width || y0 >= level->size.height) return std::nullopt;
  const std::uint64_t x1 = std::min<std::uint64_t>(std::uint64_t{mc1} * kTile, level->size.width);
  const std::uint64_t y1 = std::min<std::uint64_t>(std::uint64_t{mr1} * kTile, level->size.height);
  block.x = static_cast<std::uint32_t>(x0);
  block.y = static_cast<std::uint32_t>(y0);
  block.width = static_cast<std::uint32_t>(x1 - x0);
  block.height = static_cast<std::uint32_t>(y1 - y0);
  return block;
}

std::optional<Document::BlockAt> Document::next_block(const Region& current, std::uint32_t c0,
                                                       std::uint32_t r0) const {
  auto free = [&](const Region& r, std::uint32_t bc, std::uint32_t br) {
    const auto at = std::tuple{r.page, r.level, bc, br};
    if (at == std::tuple{current.page, current.level, c0, r0} || blocks_tried_.contains(at)) return false;
    if (drawing_ahead(at)) return false;
    return block_at(r, bc, br).has_value();
  };
  auto nearest = [&](const Region& r) -> std::optional<BlockAt> {
    std::optional<BlockAt> best;
    std::uint64_t best_distance = 0;
    // Twice the block's middle against twice the region's, in tiles.
    const std::uint64_t mx = std::uint64_t{r.c0} + r.c1, my = std::uint64_t{r.r0} + r.r1;
    for (std::uint32_t br = r.r0; br < r.r1; br += 2)
      for (std::uint32_t bc = r.c0; bc < r.c1; bc += 2) {
        if (!free(r, bc, br)) continue;
        const std::uint64_t bx = std::uint64_t{bc} + std::min(bc + 2, r.c1), by = std::uint64_t{br} + std::min(br + 2, r.r1);
        const std::uint64_t distance = (bx > mx ? bx - mx : mx - bx) + (by > my ? by - my : my - by);
        if (!best || distance < best_distance) {
          best = BlockAt{&r, bc, br};
          best_distance = distance;
        }
      }
    return best;
  };
  if (auto found = nearest(current)) return found;
  for (const Region& region : expected_)
    if (!(region == current))
      if (auto found = nearest(region)) return found;
  return std::nullopt;
}

void Document::draw_ahead(const BlockAt& at, std::size_t most) {
  if (ahead_.size() >= most) return;
  auto block = block_at(*at.region, at.c0, at.r0);
  if (!block) return;
  auto ahead = std::make_unique<Ahead>();
  ahead->at = {at.region->page, at.region->level, at.c0, at.r0};
  ahead->block = *block;
  try {
    ahead->thread = std::thread([this, job = ahead.get()] {
      set_current_thread_name("vornet-pdf-ahead");
      try {
        const Block& b = job->block;
        // Cut here, beside the window's thread, rather than by the tile asker
        // that collects it.
        job->tiles = cut(b, reader_.render(static_cast<std::uint32_t>(b.page), b.x, b.y, b.width, b.height, {}, b.scale));
      } catch (...) {
        // Nothing may leave a worker; the block counts as failed.
      }
      job->ended.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // Without a thread the block is drawn when its tiles are asked for.
    return;
  }
  ahead_.push_back(std::move(ahead));
}

bool Document::drawing_ahead(const BlockKey& at) const {
  return std::any_of(ahead_.begin(), ahead_.end(), [&](const auto& ahead) { return ahead->at == at; });
}

bool Document::wait_ahead(const BlockKey& at, const CancelCheck& cancel) {
  // A sent request runs to its reply: a cancelled caller stops waiting for
  // it and leaves it to be collected later, rather than hold the session.
  for (;;) {
    const auto it = std::find_if(ahead_.begin(), ahead_.end(), [&](const auto& ahead) { return ahead->at == at; });
    if (it == ahead_.end() || (*it)->ended.load(std::memory_order_acquire)) break;
    if (cancelled(cancel)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  collect_ahead();
  return true;
}

void Document::collect_ahead() {
  for (auto it = ahead_.begin(); it != ahead_.end();) {
    if (!(*it)->ended.load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    if ((*it)->thread.joinable()) (*it)->thread.join();
    std::unique_ptr<Ahead> done = std::move(*it);
    it = ahead_.erase(it);
    const auto& [page, level, c0, r0] = done->at;
    const bool expected = std::any_of(expected_.begin(), expected_.end(), [&](const Region& r) {
      return r.page == page && r.level == level;
    });
    if (!expected) continue;
    // Where it is still one of the expected blocks, it counts as tried: a
    // failed one leaves its tiles to be asked for one by one.
    const bool aligned = std::any_of(expected_.begin(), expected_.end(), [&](const Region& r) {
      return r.page == page && r.level == level && c0 >= r.c0 && c0 < r.c1 && r0 >= r.r0 && r0 < r.r1 &&
             (c0 - r.c0) % 2 == 0 && (r0 - r.r0) % 2 == 0;
    });
    if (aligned) blocks_tried_.insert(done->at);
    stage(std::move(done->tiles));
  }
}

bool Document::draw_block(const Region& region, std::uint32_t c0, std::uint32_t r0, std::uint32_t first,
                          const CancelCheck& cancel) {
  auto block = block_at(region, c0, r0);
  if (!block) return true;
  // One request a row: the helper cannot be stopped once asked, and a batch
  // cancelled for a new view holds the session until its request is answered;
  // a row costs about as much as the whole block in one request while it
  // keeps that wait to half of it.
  std::vector<std::uint32_t> rows;
  if (first >= block->r0 && first < block->r1) rows.push_back(first);
  for (std::uint32_t row = block->r0; row < block->r1; ++row)
    if (row != first) rows.push_back(row);
  for (const std::uint32_t row : rows) {
    if (cancelled(cancel)) return false;
    Block part = *block;
    part.r0 = row;
    part.r1 = row + 1;
    const std::uint64_t y0 = std::uint64_t{row} * kTile, y1 = std::uint64_t{block->y} + block->height;
    if (y0 < block->y || y0 >= y1) continue;
    bool drawn = true;
    for (std::uint32_t column = block->c0; column < block->c1 && drawn; ++column)
      drawn = staged_.contains(StagedKey{block->page, block->level, column, row});
    if (drawn) continue;
    part.y = static_cast<std::uint32_t>(y0);
    part.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(y1 - y0, kTile));
    stage(cut(part, reader_.render(static_cast<std::uint32_t>(part.page), part.x, part.y, part.width, part.height,
                                   {}, part.scale)));
  }
  return true;
}

Document::Cut Document::cut(const Block& block,
                            const std::expected<vornet_pdf::reader::Tile, vornet_pdf::reader::Error>& drawn) {
  const std::uint32_t width = block.width, height = block.height;
  Cut tiles;
  // A failed block leaves its tiles to be asked for one by one, which reports the failure.
  if (!drawn || drawn->width != width || drawn->height != height ||
      drawn->pixels.size() != std::uint64_t{width} * height * 4)
    return tiles;
  for (std::uint32_t row = block.r0; row < block.r1; ++row) {
    for (std::uint32_t column = block.c0; column < block.c1; ++column) {
      const std::uint64_t tx = std::uint64_t{column} * kTile - block.x, ty = std::uint64_t{row} * kTile - block.y;
      if (tx >= width || ty >= height) continue;
      const auto tw = static_cast<std::uint32_t>(std::min<std::uint64_t>(width - tx, kTile));
      const auto th = static_cast<std::uint32_t>(std::min<std::uint64_t>(height - ty, kTile));
      tiles.emplace_back(StagedKey{block.page, block.level, column, row},
                         rgb_from_bgra(drawn->pixels.data() + (ty * width + tx) * 4, width, tw, th));
    }
  }
  return tiles;
}

void Document::stage(Cut tiles) {
  for (auto& [key, raster] : tiles) staged_.insert_or_assign(key, std::move(raster));
  trim_staged();
}

document::links::Link paper_link(const vornet_pdf::protocol::PageLink& annotation, double page_width,
                                 const document::PaperSize& paper) {
  namespace links = document::links;
  const double s = page_width > 0 ? paper.width / page_width : 0;
  const double p = paper.height;
  const double x0 = static_cast<double>(annotation.x0) * s, x1 = static_cast<double>(annotation.x1) * s;
  const double y0 = p - static_cast<double>(annotation.y0) * s, y1 = p - static_cast<double>(annotation.y1) * s;
  links::Link link;
  if (annotation.target) {
    link.primary = links::Destination{links::SheetPage{*annotation.target, std::uint64_t{*annotation.target} + 1}};
  } else {
    link.primary = links::Unfollowable{"PDF link destination is not a page of this file"};
  }
  link.region = {{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
  link.centre = {midpoint(x0, x1), midpoint(y0, y1)};
  link.shown = true;
  return link;
}

Result<document::links::SheetLinks> Document::sheet_links(std::uint64_t page, const CancelCheck& cancel) {
  if (auto r = check_page(page); !r) return std::unexpected(r.error());
  const auto index = static_cast<std::uint32_t>(page);
  auto info = reader_.page(index, cancel);
  if (!info) return std::unexpected(failure(info.error()));
  auto annotations = reader_.links(index, cancel);
  if (!annotations) return std::unexpected(failure(annotations.error()));
  document::links::SheetLinks out;
  out.page_index = page;
  out.page_number = page + 1;
  out.paper = paper_of(*info);
  for (const auto& annotation : *annotations) {
    out.links.push_back(paper_link(annotation, static_cast<double>(info->width), out.paper));
  }
  return out;
}

Result<document::ProjectPreview> Document::project_preview(const CancelCheck& cancel) {
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  document::ProjectPreview preview{"First PDF page", std::nullopt, nullptr};
  if (entries_.empty()) return preview;
  auto plan = this->plan(0);
  if (!plan) return std::unexpected(plan.error());
  auto raster = tile(0, (*plan)->levels.back().id, 0, 0);
  if (!raster) return std::unexpected(raster.error());
  preview.image = std::make_shared<const document::Raster>(std::move(*raster));
  return preview;
}

}  // namespace vornet::content::pdf
