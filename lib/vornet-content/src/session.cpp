/*
 * Runs one opened project file and answers requests for its plans, tiles, previews and exports.
 * `open_with` offers the file to the SketchUp, PDF and BIMx readers in that order and keeps the
 * winner in the variant `document_`, on which the other methods branch. Tiles and BIMx thumbnails
 * pass through the shared cache `rasters_`, keyed by the plan's index. Reads of the file are
 * mostly bracketed by `validate`, which empties that cache when the source fails its check. The
 * `with_` methods swap in budgets, a store or a legacy backing and are meant to be chained on a
 * fresh session.
 */
#include "vornet-content/session.hpp"

#include <algorithm>

#include "bimx_adapter.hpp"
#include "vornet-base/blake3.hpp"
#include "vornet-bimx/format.hpp"
#include "vornet-bimx/source.hpp"
#include "vornet-content/imaging/mips.hpp"
#include "vornet-content/issue.hpp"
#include "vornet-image/bounded.hpp"
#include "vornet-image/png.hpp"

namespace vornet::content {

namespace {

// Joins several lambdas into one visitor with an overload per document type. A new type in the
// variant then fails to compile at every visit that lacks a case for it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

constexpr std::string_view kNotAProject = "not a SketchUp model, BIMx project or PDF drawing set";
constexpr std::string_view kCutBook = "BIMx project cut short or damaged: its container trailer is missing";

Error refusal(std::string_view text) { return Error(ErrorKind::Unsupported, std::string(text)); }

// The first amount is the later amount plus the standing share, so after `admit_initial` splits
// that share off, the first caller holds the same 32 MiB as later ones. Change the three together.
constexpr std::uint64_t kInitialFirst = 41'943'040;   // 40 MiB
constexpr std::uint64_t kInitialLater = 33'554'432;   // 32 MiB
constexpr std::uint64_t kInitialStanding = 8'388'608;  // 8 MiB kept for the session
constexpr std::uint64_t kRasterCacheCeiling = 268'435'456;

std::optional<document::Raster> to_document_raster(image::Raster raster) {
  return document::Raster::make(raster.width, raster.height, std::move(raster.pixels));
}

}  // namespace

ContentSession::ContentSession(Document document, document::Catalog catalog, std::uint64_t raster_cache_bytes)
    : document_(std::move(document)),
      catalog_(std::move(catalog)),
      budget_(PreparationBudget::create()),
      rasters_(raster_cache_bytes) {}

ContentSession::ContentSession(ContentSession&&) noexcept = default;
ContentSession& ContentSession::operator=(ContentSession&&) noexcept = default;
ContentSession::~ContentSession() = default;

// The single reader is handed from one recognizer to the next: each takes ownership and gives it
// back inside its "not mine" answer. An Error from a recognizer ends the search, as the file could
// not be judged.
Result<ContentSession> ContentSession::open_with(std::unique_ptr<source::ReadAt> source,
                                                 std::uint64_t raster_cache_bytes, const pdf::Launch* pdf) {
  auto reader = std::make_unique<source::Reader>(std::move(source));

  auto skp = sketchup::Document::recognize(std::move(reader));
  if (auto* error = std::get_if<Error>(&skp)) return std::unexpected(std::move(*error));
  if (auto* doc = std::get_if<std::unique_ptr<sketchup::Document>>(&skp)) {
    // Taken before the document is moved into the session, because the order in which call
    // arguments are evaluated is not fixed.
    auto catalog = (*doc)->catalog();
    return ContentSession(Document(std::move(*doc)), std::move(catalog), raster_cache_bytes);
  }
  auto& not_sketchup = std::get<sketchup::NotSketchUp>(skp);
  reader = std::move(not_sketchup.source);
  // Kept back for now, since the file may still turn out to be a PDF or a BIMx project. It is
  // reported only if neither claims the file.
  const std::optional<Error> sketchup_damage = std::move(not_sketchup.damage);

  auto recognized = pdf::Document::recognize(std::move(reader), pdf);
  if (auto* error = std::get_if<Error>(&recognized)) return std::unexpected(std::move(*error));
  if (auto* doc = std::get_if<std::unique_ptr<pdf::Document>>(&recognized)) {
    document::Catalog catalog = (*doc)->entries();
    return ContentSession(Document(std::move(*doc)), std::move(catalog), raster_cache_bytes);
  }
  reader = std::move(std::get<pdf::NotPdf>(recognized).source);

  // The BIMx reader is the last to look. Its own words (a signature it does not
  // know, a container cut short) fit only a file that bears a container's
  // marker; any other file is a SketchUp file or a BIMx book that lost its
  // head or end, which is damage, or no project at all.
  auto marked = bimx::format::bears_marker(*reader);
  if (!marked) return std::unexpected(from_issue(marked.error()));
  if (!*marked) {
    // The most specific finding wins: SketchUp damage first, then a BIMx book without its end, and
    // last the plain refusal.
    if (sketchup_damage) return std::unexpected(*sketchup_damage);
    auto cut = bimx::format::looks_cut_short(*reader);
    if (!cut) return std::unexpected(from_issue(cut.error()));
    if (*cut) return std::unexpected(Error(ErrorKind::Malformed, std::string(kCutBook)));
    return std::unexpected(refusal(kNotAProject));
  }
  auto bimx = bimx_doc::Document::open(std::move(reader));
  if (!bimx) return std::unexpected(std::move(bimx.error()));
  auto catalog = (*bimx)->catalog();
  return ContentSession(Document(std::move(*bimx)), std::move(catalog), raster_cache_bytes);
}

// This and the following `with_` methods use up the session they are called on and return it, so
// the caller has to keep the returned one.
ContentSession ContentSession::with_cache_budget(std::shared_ptr<CacheBudget> budget) && {
  rasters_.share_budget(std::move(budget));
  return std::move(*this);
}

// With the standing share gone, the next `admit_initial` counts as the first again and takes its
// 40 MiB from the new budget.
ContentSession ContentSession::with_preparation_budget(std::shared_ptr<PreparationBudget> budget) && {
  standing_.reset();  // it belongs to the old budget
  budget_ = std::move(budget);
  return std::move(*this);
}

ContentSession ContentSession::with_display_store(std::unique_ptr<store::DisplayStore> store) && {
  store_ = std::move(store);
  return std::move(*this);
}

// Without a backing, legacy models can spool their geometry in memory only.
ContentSession ContentSession::with_legacy_backing(std::unique_ptr<LegacyBacking> legacy) && {
  legacy_ = std::move(legacy);
  return std::move(*this);
}

// The reference belongs to the held document and ends with it, or when the session is moved over.
bimx::source::ReadAt& ContentSession::reader() {
  return std::visit([](auto& doc) -> bimx::source::ReadAt& { return doc->source(); }, document_);
}

// The cache is emptied on failure so that pictures of the earlier file contents are not served
// afterwards. Methods that read the cache therefore call this first.
Status ContentSession::validate() {
  bimx::Status status = reader().validate();
  if (status) return {};
  rasters_.clear();
  return std::unexpected(from_issue(status.error()));
}

// Hashes the whole source as a stream, so the budget is charged for one chunk and not for the
// file. The reservation is held until the hash is done. The callback never fails, so an error here
// comes from the reading or from the cancel check.
Result<Digest> ContentSession::source_revision(const CancelCheck& cancel) {
  auto reservation = budget_->reserve(bimx::source::kChunk);
  if (!reservation) return std::unexpected(reservation.error());
  Blake3 hasher;
  auto visited = bimx::source::visit_bytes(
      reader(),
      [&](std::span<const std::uint8_t> chunk) -> bimx::Status {
        hasher.update(chunk);
        return {};
      },
      cancel);
  if (!visited) return std::unexpected(from_issue(visited.error()));
  return hasher.finalize();
}

// The build number of PDFium is part of the revision, so tiles drawn by a different build do not
// pass as the same. Build 6000 would give "pdf1-pdfium6000". Other documents have no tile
// revision.
std::optional<std::string> ContentSession::tile_revision() const {
  if (auto* doc = std::get_if<std::unique_ptr<pdf::Document>>(&document_)) {
    return "pdf1-pdfium" + std::to_string((*doc)->build());
  }
  return std::nullopt;
}

std::optional<std::string> ContentSession::file_title(const std::string& file_name) const {
  if (std::holds_alternative<std::unique_ptr<sketchup::Document>>(document_)) {
    return sketchup::Document::file_title(file_name);
  }
  return std::nullopt;
}

// BIMx chooses its own default; for the others it is the first available catalog position, or none
// when no entry is available.
std::optional<std::uint64_t> ContentSession::default_entry() const {
  if (auto* doc = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_)) return (*doc)->default_entry();
  for (std::size_t i = 0; i < catalog_.size(); ++i) {
    if (catalog_[i].available) return i;
  }
  return std::nullopt;
}

std::optional<Error> ContentSession::entry_problem(std::uint64_t entry) const {
  if (auto* doc = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_)) return (*doc)->entry_problem(entry);
  return std::nullopt;
}

// Checks the source on both sides of the read: before, so a changed file is refused, and after, so
// a plan read while the file changed is thrown away. SketchUp has no plans and is refused, which
// also stops methods that begin by asking for a plan.
Result<pdf::SharedPlan> ContentSession::plan(std::uint64_t entry) {
  if (auto v = validate(); !v) return std::unexpected(v.error());
  Result<pdf::SharedPlan> plan = std::visit(
      Overloaded{
          [&](std::unique_ptr<bimx_doc::Document>& doc) { return doc->plan(entry); },
          [&](std::unique_ptr<sketchup::Document>&) -> Result<pdf::SharedPlan> {
            return std::unexpected(refusal(kSketchUpRefusal));
          },
          [&](std::unique_ptr<pdf::Document>& doc) { return doc->plan(entry); },
      },
      document_);
  if (!plan) return plan;
  if (auto v = validate(); !v) return std::unexpected(v.error());
  return plan;
}

// Returns the cached picture or reads, checks and caches a new one. The shared pointer lets a
// caller keep the picture after the cache has dropped it.
Result<SharedRaster> ContentSession::tile(std::uint64_t entry, std::uint64_t level, std::uint32_t column,
                                          std::uint32_t row, const CancelCheck& cancel) {
  auto plan = this->plan(entry);
  if (!plan) return std::unexpected(plan.error());
  // `packed_preview` looks tiles up under the same key, so the two must stay alike for it to reuse
  // a tile drawn here.
  const Key key = key::Tile{(*plan)->index, level, column, row};
  if (auto v = validate(); !v) return std::unexpected(v.error());
  if (auto hit = rasters_.get(key)) return hit;
  Result<document::Raster> read = std::visit(
      Overloaded{
          [&](std::unique_ptr<bimx_doc::Document>& doc) { return doc->tile(entry, level, column, row); },
          [&](std::unique_ptr<sketchup::Document>&) -> Result<document::Raster> {
            return std::unexpected(refusal(kSketchUpRefusal));
          },
          [&](std::unique_ptr<pdf::Document>& doc) { return doc->tile(entry, level, column, row, cancel); },
      },
      document_);
  // Checked before the read's own error, so a source that changed is reported as that and not as
  // the decoding failure it may have caused. It also keeps a tile from a changed file out of the
  // cache.
  if (auto v = validate(); !v) return std::unexpected(v.error());
  if (!read) return std::unexpected(read.error());
  auto shared = std::make_shared<const document::Raster>(std::move(*read));
  rasters_.insert(key, shared);
  return SharedRaster(shared);
}

// A document that is not a PDF gives an empty optional, which means "not offered" and is no error.
// The area is read afresh on each call and not cached.
Result<std::optional<document::Raster>> ContentSession::source_area(std::uint64_t entry, std::uint64_t level,
                                                                    std::uint32_t x, std::uint32_t y,
                                                                    std::uint32_t width, std::uint32_t height) {
  auto* doc = std::get_if<std::unique_ptr<pdf::Document>>(&document_);
  if (doc == nullptr) return std::optional<document::Raster>{};
  auto plan = this->plan(entry);
  if (!plan) return std::unexpected(plan.error());
  if (auto v = validate(); !v) return std::unexpected(v.error());
  auto read = (*doc)->area(entry, level, x, y, width, height);
  if (auto v = validate(); !v) return std::unexpected(v.error());
  if (!read) return std::unexpected(read.error());
  return std::optional<document::Raster>(std::move(*read));
}

Result<SharedRaster> ContentSession::thumbnail(std::uint64_t entry) {
  auto plan = this->plan(entry);
  if (!plan) return std::unexpected(plan.error());
  auto* bimx = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_);
  // SketchUp has already failed in `plan`, so what is left here is a PDF. The null picture is a
  // success without a thumbnail.
  if (bimx == nullptr) return SharedRaster{};  // PDF thumbnails come from the browser preview
  if (auto v = validate(); !v) return std::unexpected(v.error());
  const Key key = key::Thumbnail{(*plan)->index};
  if (auto hit = rasters_.get(key)) return hit;
  auto read = (*bimx)->thumbnail(entry);
  if (auto v = validate(); !v) return std::unexpected(v.error());
  if (!read) return std::unexpected(read.error());
  // A missing thumbnail is not cached, so the document is asked again next time.
  if (!*read) return SharedRaster{};
  auto shared = std::make_shared<const document::Raster>(std::move(**read));
  rasters_.insert(key, shared);
  return SharedRaster(shared);
}

// Export is for BIMx alone; the descriptor returned here is what `export_tile` takes as `page`.
// The source is checked after the read, so a descriptor from a changed file is not handed out.
Result<bimx::raster::Descriptor> ContentSession::export_page(std::uint64_t entry) {
  Result<bimx::raster::Descriptor> page = std::visit(
      Overloaded{
          [&](std::unique_ptr<bimx_doc::Document>& doc) { return doc->export_page(entry); },
          [&](std::unique_ptr<sketchup::Document>&) -> Result<bimx::raster::Descriptor> {
            return std::unexpected(refusal(kSketchUpRefusal));
          },
          [&](std::unique_ptr<pdf::Document>&) -> Result<bimx::raster::Descriptor> {
            return std::unexpected(refusal(kPdfRefusal));
          },
      },
      document_);
  if (!page) return page;
  if (auto v = validate(); !v) return std::unexpected(v.error());
  return page;
}

// Reads from the given page descriptor and not from an entry, and leaves the raster cache alone.
Result<document::Raster> ContentSession::export_tile(const bimx::raster::Descriptor& page, std::uint64_t level,
                                                     std::uint32_t column, std::uint32_t row) {
  Result<document::Raster> tile = std::visit(
      Overloaded{
          [&](std::unique_ptr<bimx_doc::Document>& doc) { return doc->export_tile(page, level, column, row); },
          [&](std::unique_ptr<sketchup::Document>&) -> Result<document::Raster> {
            return std::unexpected(refusal(kSketchUpRefusal));
          },
          [&](std::unique_ptr<pdf::Document>&) -> Result<document::Raster> {
            return std::unexpected(refusal(kPdfRefusal));
          },
      },
      document_);
  if (!tile) return tile;
  if (auto v = validate(); !v) return std::unexpected(v.error());
  return tile;
}

Result<document::links::SheetLinks> ContentSession::book_sheet_links(std::uint64_t entry, const CancelCheck& cancel) {
  if (std::holds_alternative<std::unique_ptr<sketchup::Document>>(document_)) {
    return std::unexpected(refusal(kSketchUpRefusal));
  }
  if (auto* doc = std::get_if<std::unique_ptr<pdf::Document>>(&document_)) {
    if (auto v = validate(); !v) return std::unexpected(v.error());
    return (*doc)->sheet_links(entry, cancel);
  }
  // The two other types have returned above, so this pointer is never null.
  auto* doc = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_);
  return (*doc)->sheet_links(entry, cancel);
}

void ContentSession::clear_sheet_cache() {
  // Thumbnails stay in the cache, as only keys of the tile kind match.
  rasters_.remove_where([](const Key& k) { return std::holds_alternative<key::Tile>(k); });
  // Source tiles drawn ahead for the sheet's last tile batch go with it.
  expect_source({});
}

// Does nothing unless the document is a PDF with an available entry. The outcome is dropped, so a
// failure here is not reported to the caller.
void ContentSession::draw_first_picture() {
  auto* doc = std::get_if<std::unique_ptr<pdf::Document>>(&document_);
  const auto entry = default_entry();
  if (doc == nullptr || !entry) return;
  (void)(*doc)->keep_overview(*entry);
}

void ContentSession::keep_made_ahead(MadeAhead made) { made_ahead_.push_back(std::move(made)); }

// Moves the match out and erases it, so a tile made ahead is handed out once. If the same tile was
// kept twice, the second stays for a later call.
std::optional<ContentSession::MadeAhead> ContentSession::take_made_ahead(std::uint64_t entry, const DisplayTile& tile) {
  auto it = std::find_if(made_ahead_.begin(), made_ahead_.end(),
                         [&](const MadeAhead& m) { return m.entry == entry && m.tile == tile; });
  if (it == made_ahead_.end()) return std::nullopt;
  MadeAhead made = std::move(*it);
  made_ahead_.erase(it);
  return made;
}

void ContentSession::expect_source(std::vector<pdf::Region> regions) {
  ++expectations_;
  // Forgetting the expected regions forgets the tiles made ahead of them.
  if (regions.empty()) made_ahead_.clear();
  // The emptiness test has to come before this move, which may leave `regions` empty. An empty
  // list is passed on as well and replaces what the PDF was told to expect.
  if (auto* doc = std::get_if<std::unique_ptr<pdf::Document>>(&document_)) (*doc)->expect(std::move(regions));
}

void ContentSession::draw_expected_source() {
  if (auto* doc = std::get_if<std::unique_ptr<pdf::Document>>(&document_)) (*doc)->draw_expected();
}

void ContentSession::set_cache_limit(std::uint64_t total) {
  // A third of the total goes to rasters, up to 256 MiB. A total of 600,000,000 gives 200,000,000,
  // while 1 GiB would give 357,913,941 and is cut to 268,435,456.
  rasters_.set_limit(std::min<std::uint64_t>(total / 3, kRasterCacheCeiling));
}

// Gives the stored preview still encoded. PDF has none, so its previews are made in
// `packed_preview`.
Result<std::vector<std::uint8_t>> ContentSession::preview_bytes(std::uint64_t entry) {
  return std::visit(
      Overloaded{
          [&](std::unique_ptr<bimx_doc::Document>& doc) { return doc->preview_bytes(entry); },
          [&](std::unique_ptr<sketchup::Document>& doc) -> Result<std::vector<std::uint8_t>> {
            auto bytes = doc->preview_bytes(entry);
            if (!bytes) return std::unexpected(bytes.error());
            return std::move(bytes->bytes);
          },
          [&](std::unique_ptr<pdf::Document>&) -> Result<std::vector<std::uint8_t>> {
            return std::unexpected(Error(ErrorKind::Missing, "PDF pages have no stored preview"));
          },
      },
      document_);
}

// The packed form comes first, so a stored or embedded thumbnail is used where there is one, and
// is then expanded to pixels.
Result<document::Raster> ContentSession::browser_preview(std::uint64_t entry, const CancelCheck& cancel) {
  auto packed = packed_preview(entry, cancel);
  if (!packed) return std::unexpected(packed.error());
  auto picture = thumbnails::expand(*packed);
  if (!picture) return std::unexpected(Error(ErrorKind::Malformed, "thumbnail size does not match its pixels"));
  return std::move(*picture);
}

// SketchUp and BIMx hand over their stored bytes once they are known to decode. A PDF page tries
// the thumbnail store, then the tile cache, and draws only when both have nothing.
Result<thumbnails::Packed> ContentSession::packed_preview(std::uint64_t entry, const CancelCheck& cancel) {
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  auto* pdf = std::get_if<std::unique_ptr<pdf::Document>>(&document_);
  if (pdf == nullptr) {
    auto bytes = preview_bytes(entry);
    if (!bytes) return std::unexpected(bytes.error());
    auto decoded = image::decode_thumbnail(*bytes);
    if (!decoded) return std::unexpected(Error(ErrorKind::Malformed, decoded.error().message));
    // Copied out first, because the next step moves the decoded picture away.
    const std::uint32_t width = decoded->width, height = decoded->height;
    // The raster is built only to test that the size fits the pixels, and is then dropped. The
    // original encoded bytes are returned unchanged.
    if (!to_document_raster(std::move(*decoded)))
      return std::unexpected(Error(ErrorKind::Malformed, "thumbnail size does not match its pixels"));
    return thumbnails::Packed{std::move(*bytes), width, height};
  }
  auto plan = this->plan(entry);
  if (!plan) return std::unexpected(plan.error());
  const std::uint64_t page = (*plan)->index;
  if (store_) {
    // A stored thumbnail that no longer decodes is made again.
    if (auto bytes = store_->load_thumbnail(page)) {
      // The pixels must be three bytes each: 200 by 100 needs 60,000. The product is taken in 64
      // bits so that large sizes cannot wrap and match by accident.
      if (auto decoded = image::decode_thumbnail(*bytes); decoded && decoded->width > 0 && decoded->height > 0 &&
                                                          decoded->pixels.size() == std::uint64_t{decoded->width} *
                                                                                        decoded->height * 3)
        return thumbnails::Packed{std::move(*bytes), decoded->width, decoded->height};
    }
  }
  // Asked again because drawing a page, the costly part, may follow.
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  if ((*plan)->levels.empty()) return std::unexpected(Error(ErrorKind::Missing, "PDF page has no resolution level"));
  // The tile at column 0, row 0 of the last level serves as the whole preview picture.
  const std::uint64_t level = (*plan)->levels.back().id;
  SharedRaster cached = rasters_.get(key::Tile{page, level, 0, 0});
  std::optional<document::Raster> drawn;
  if (!cached) {
    if (auto v = validate(); !v) return std::unexpected(v.error());
    // Drawn straight from the document, not through `tile`, so this picture does not enter the
    // raster cache.
    auto read = (*pdf)->tile(entry, level, 0, 0, cancel);
    if (auto v = validate(); !v) return std::unexpected(v.error());
    if (!read) return std::unexpected(read.error());
    drawn = std::move(*read);
  }
  // Refers to whichever source has the picture. Both locals must live to the end, since width and
  // height are read from it after encoding.
  const document::Raster& picture = cached ? *cached : *drawn;
  auto png = thumbnails::encode(picture);
  if (!png) return std::unexpected(Error(ErrorKind::Malformed, "PDF preview has the wrong number of pixels"));
  // Saved before `png` is moved into the result.
  if (store_) store_->save_thumbnail(page, *png);
  return thumbnails::Packed{std::move(*png), picture.width, picture.height};
}

Result<document::ProjectPreview> ContentSession::project_preview(const CancelCheck& cancel) {
  Result<document::ProjectPreview> preview = std::visit(
      [&](auto& doc) { return doc->project_preview(cancel); }, document_);
  // A preview without a picture is a valid answer and is returned as it is.
  if (!preview || !preview->image) return preview;
  if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
  const auto& img = *preview->image;
  // One long side is enough: 1024 by 1024 passes untouched, 1025 by 10 is reduced.
  if (img.width > 1024 || img.height > 1024) {
    // Halved in linear light so thin lines keep their weight.
    auto reduced = mips::project_thumbnail(img, cancel);
    if (!reduced) return std::unexpected(reduced.error());
    preview->image = std::make_shared<const document::Raster>(std::move(*reduced));
  }
  return preview;
}

// The first call reserves 40 MiB in one piece, sets 8 MiB aside for the session and returns the
// other 32 MiB; later calls reserve 32 MiB. Reserving in one piece means the standing share and
// the first work share are granted or refused together.
Result<Reservation> ContentSession::admit_initial() {
  const bool first = !standing_.has_value();
  auto reservation = budget_->reserve(first ? kInitialFirst : kInitialLater);
  if (!reservation) {
    return std::unexpected(
        Error(ErrorKind::ResourceLimit, "Initial image preparation paused: " + reservation.error().display()));
  }
  if (first) {
    // If the split fails, `standing_` stays empty and the next call counts as the first again.
    auto standing = reservation->split_off(kInitialStanding, 0, reservation->resource_class());
    if (!standing) return std::unexpected(standing.error());
    standing_.emplace(std::move(*standing));
  }
  return reservation;
}

}  // namespace vornet::content
