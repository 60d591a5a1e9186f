// Writing an export request: memory reserved up front, one tile in memory at
// a time, and the first real failure of a page read carried out of the
// text-error writers through a failure slot.
#include <fmt/core.h>

#include "vornet-app/sheet_export.hpp"
#include "vornet-app/session_lock.hpp"
#include "vornet-content/export/sheet_pdf.hpp"
#include "vornet-content/export/sheet_raster.hpp"

namespace vornet::app::reader::sheet_export {

namespace {
namespace raster = content::sheet_raster;
namespace pdf = content::sheet_pdf;

Failure refused(const pdf::Refusal& refusal) {
  switch (refusal.kind) {
    case pdf::Refusal::Kind::NoPaperSize: return Failure(FailureCode::ExportNoPaperSize).with_cause(refusal.reason);
    case pdf::Refusal::Kind::TooLarge: return Failure(FailureCode::LimitTooLarge);
    case pdf::Refusal::Kind::Nothing: break;
  }
  return Failure(FailureCode::ExportNothing);
}

Failure refused(raster::Ineligible why) {
  return Failure(why == raster::Ineligible::NoRaster ? FailureCode::ExportNothing : FailureCode::LimitTooLarge);
}

// The marks' extent: paper millimetres.
std::optional<raster::MarksOnSheet> on_sheet(const content::marks::Marks* marks, const document::Plan& plan) {
  if (!marks) return std::nullopt;
  raster::MarksOnSheet out;
  out.marks = marks;
  if (const auto* paper = std::get_if<document::PaperSize>(&plan.paper)) {
    out.extent[0] = paper->width * 1000;
    out.extent[1] = paper->height * 1000;
  }
  return out;
}

struct Held {
  const content::marks::Marks* marks = nullptr;
  std::optional<content::Reservation> reservation;
};

}  // namespace

std::expected<void, Failure> SheetExport::write(content::exporting::Output& out, const CancelCheck& cancelled,
                                                const Progress& progress, const TileProgress& tiles) const {
  auto whole = budget->reserve(kWriteReservation);
  if (!whole) return std::unexpected(Failure::from(whole.error()));
  Slot slot;
  auto ended = [&](std::string_view text) -> std::expected<void, Failure> {
    if (cancelled && cancelled()) return std::unexpected(Failure(FailureCode::Cancelled));
    return std::unexpected(slot.take(text));
  };
  auto report = [&](std::uint64_t done, std::uint64_t total) {
    if (progress) progress(static_cast<std::uint32_t>(done), static_cast<std::uint32_t>(total));
  };
  // The tiles of the page being written, counted as they are fetched.
  auto page_tiles = [&](std::uint64_t done, std::uint64_t total) {
    if (tiles) tiles(done, total);
  };
  // Marks of a page with 40 bytes a mark held from the budget.
  auto marks_of = [&](std::uint64_t entry, const document::Plan& plan) -> std::expected<Held, std::string> {
    auto marks = this->marks(entry, plan);
    if (!marks) return std::unexpected(marks.error());
    Held held{*marks, std::nullopt};
    if (*marks) {
      const auto count = (*marks)->marks().size();
      const auto bytes = count > UINT64_MAX / kMarkBytes ? UINT64_MAX : count * kMarkBytes;
      auto r = budget->reserve(bytes);
      if (!r) return std::unexpected(r.error().display());
      held.reservation = std::move(*r);
    }
    return held;
  };
  auto tiles_of = [&](const ExportPage& page, std::optional<std::string> subject) -> raster::TileSource {
    return [this, &slot, page, subject](std::uint64_t level, std::uint32_t column,
                                         std::uint32_t row) -> std::expected<document::SharedRaster, raster::TileError> {
      auto t = tile(page, level, column, row);
      if (!t) return std::unexpected(raster::TileError{true, slot.keep(subject ? t.error().with_subject(*subject) : t.error())});
      return *t;
    };
  };

  if (const auto* single = std::get_if<Single>(&selection)) {
    auto page = export_page(single->row);
    if (!page) return std::unexpected(std::move(page.error()));
    const document::Plan& plan = *page->plan;
    auto layout = raster::SheetRaster::make(plan);
    if (!layout) return std::unexpected(refused(layout.error()));
    auto marks = marks_of(single->row, plan);
    if (!marks) return std::unexpected(Failure(FailureCode::LimitResource).with_cause(marks.error()));
    const std::uint64_t total = std::uint64_t{layout->columns} * layout->rows;
    page_tiles(0, total);
    if (single->format == SheetFormat::Png) {
      report(0, total);
      auto working = budget->reserve(layout->png_working_bytes());
      if (!working) return std::unexpected(Failure::from(working.error()));
      const raster::Control control{cancelled,
                                    [&](std::uint64_t done, std::uint64_t) {
                                      report(done, total);
                                      page_tiles(done, total);
                                    },
                                    total};
      auto written = layout->write_png(out, on_sheet(marks->marks, plan), tiles_of(*page, std::nullopt), control);
      if (!written) return ended(written.error().text);
      return {};
    }
    auto sheet = pdf::SheetPdf::make(plan);
    if (!sheet) return std::unexpected(refused(sheet.error()));
    report(0, total);
    auto objects = pdf::Objects::make(out);
    if (!objects) return ended(pdf::io_error(objects.error()));
    const std::int32_t number = 3;
    if (auto r = objects->document(std::span(&number, 1), std::nullopt); !r) return ended(pdf::io_error(r.error()));
    if (auto r = objects->reserve(); !r) return ended(pdf::io_error(r.error()));
    if (auto r = sheet->structure(*objects, number, {}, marks->marks); !r) return ended(pdf::io_error(r.error()));
    std::uint64_t done = 0;
    auto images = sheet->write_images(tiles_of(*page, std::nullopt), *objects, cancelled, [&] {
      report(++done, total);
      page_tiles(done, total);
    });
    if (!images) return ended(images.error());
    if (auto r = objects->finish(); !r) return ended(pdf::io_error(r.error()));
    return {};
  }

  const auto& listed = std::get<std::vector<Page>>(selection);
  auto more = budget->reserve(kSetReservation);
  if (!more) return std::unexpected(Failure::from(more.error()));
  PageMap map;
  if (links) {
    auto held = session->lock();
    if (!held) return std::unexpected(held.error());
    const auto& catalog = (*held)->catalog();
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const auto entry = listed[i].row;
      if (entry >= catalog.size() || !std::holds_alternative<document::entry::Sheet>(catalog[entry].kind)) {
        return std::unexpected(Failure(FailureCode::ExportNothing).with_subject(listed[i].name));
      }
      map.emplace(entry, i);
    }
  }
  if (listed.empty() || listed.size() > kMaxPages) return ended(kPageCount);
  if (cancelled && cancelled()) return std::unexpected(Failure(FailureCode::Cancelled));
  // Every page's plan, links and marks are read before the file is begun, so
  // a page that cannot be exported ends the write with nothing written.
  std::vector<pdf::SetPage> pages;
  std::vector<std::vector<pdf::links::Hotspot>> spots;
  std::vector<Held> held;
  pages.reserve(listed.size());
  held.reserve(listed.size());
  for (const auto& p : listed) {
    if (cancelled && cancelled()) return std::unexpected(Failure(FailureCode::Cancelled));
    auto page = export_page(p.row);
    if (!page) return std::unexpected(std::move(page.error()).with_subject(p.name));
    if (auto sheet = pdf::SheetPdf::make(*page->plan); !sheet) return std::unexpected(refused(sheet.error()).with_subject(p.name));
    if (links) {
      auto found = hotspots(p.row, map, cancelled);
      if (!found) return std::unexpected(std::move(found.error()).with_subject(p.name));
      spots.push_back(std::move(*found));
    }
    auto marks = marks_of(p.row, *page->plan);
    if (!marks) return std::unexpected(Failure(FailureCode::LimitResource).with_cause(marks.error()).with_subject(p.name));
    held.push_back(std::move(*marks));
    // Each page's tiles are counted as the writer fetches them; a page's first
    // fetch starts its count afresh.
    const auto layout = raster::SheetRaster::make(*page->plan);
    const std::uint64_t in_page = layout ? std::uint64_t{layout->columns} * layout->rows : 0;
    raster::TileSource source = tiles_of(*page, p.name);
    if (tiles) {
      source = [source = std::move(source), counted = std::make_shared<std::uint64_t>(0), in_page, &page_tiles](
                   std::uint64_t level, std::uint32_t column, std::uint32_t row) {
        page_tiles(++*counted, in_page);
        return source(level, column, row);
      };
    }
    pages.push_back(pdf::SetPage{p.name, *page->plan, std::move(source), held.back().marks});
  }
  pdf::SetOptions options{complete, cancelled, [&](std::size_t done, std::size_t total) {
                            report(done, total);
                            page_tiles(0, 0);
                          }};
  const pdf::SetLinks set_links{style, spots};
  auto written = pdf::write_set(out, pages, options, links ? &set_links : nullptr);
  if (!written) return ended(written.error());
  return {};
}

std::expected<void, Failure> Runner::start(SheetExport request, std::filesystem::path destination, Wake wake) {
  if (job_) return std::unexpected(Failure(FailureCode::ExportNotSaved).with_cause("another export is running"));
  progress_ = std::make_shared<Shared>();
  std::error_code error;
  auto job = Job<Result>::spawn(
      "kestrin-sheet-export",
      [request = std::move(request), destination = std::move(destination), shared = progress_](
          const std::atomic<bool>& cancel) -> Result {
        auto file = content::exporting::NewFile::create(destination);
        if (!file) return std::unexpected(Failure(FailureCode::ExportDestinationUnavailable).with_cause(file.error().text));
        auto written = request.write(
            *file, [&cancel] { return cancel.load(); },
            [&shared](std::uint32_t done, std::uint32_t total) {
              shared->total.store(total);
              shared->done.store(done);
            },
            [&shared](std::uint64_t done, std::uint64_t total) {
              shared->page_tiles_total.store(total);
              shared->page_tiles_done.store(done);
            });
        if (!written) return std::unexpected(std::move(written.error()));
        // The project may have changed while it was read: publish only what matches it.
        if (auto valid = request.validate_source(); !valid) return std::unexpected(std::move(valid.error()));
        if (auto published = file->publish(); !published) {
          return std::unexpected(Failure(FailureCode::ExportNotSaved).with_cause(published.error().text));
        }
        return Done{destination};
      },
      std::move(wake), error);
  if (!job) return std::unexpected(Failure(FailureCode::ViewerFailed).with_cause(error));
  job_ = std::move(*job);
  return {};
}

std::optional<Runner::Result> Runner::poll() {
  if (!job_ || !job_->finished()) return std::nullopt;
  auto result = job_->join();
  job_.reset();
  if (!result) return Result(std::unexpected(Failure(FailureCode::ViewerFailed)));
  return std::move(*result);
}

void Runner::cancel() const {
  if (job_) job_->cancel();
}

std::pair<std::uint32_t, std::uint32_t> Runner::progress() const {
  return {progress_->done.load(), progress_->total.load()};
}

std::pair<std::uint64_t, std::uint64_t> Runner::page_tiles() const {
  return {progress_->page_tiles_done.load(), progress_->page_tiles_total.load()};
}

}  // namespace vornet::app::reader::sheet_export
