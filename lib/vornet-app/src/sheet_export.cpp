// Building export requests from the open project and the reads the writer
// makes for each page; every read holds the session lock for itself only.
#include <algorithm>
#include <cctype>

#include "vornet-app/sheet_export.hpp"
#include "vornet-app/session_lock.hpp"
#include "vornet-content/export/sheet_pdf.hpp"
#include "vornet-content/export/sheet_raster.hpp"
#include "vornet-view/sheet/links.hpp"

namespace vornet::app::reader::sheet_export {

namespace {

// Defined by exclusion: a document that is neither SketchUp nor PDF counts as BIMx and is exported
// through page descriptors.
bool is_bimx(const content::ContentSession& session) {
  return !std::holds_alternative<std::unique_ptr<content::sketchup::Document>>(session.document()) &&
         !std::holds_alternative<std::unique_ptr<content::pdf::Document>>(session.document());
}

bool readable_sheet(const Row& row) { return row.kind == Row::Kind::Sheet && row.available; }

// Fills what set and single exports have in common. Sharing the session keeps it alive for the
// writer even if the project is closed.
SheetExport base(const Project& project) {
  SheetExport out;
  out.session = project.session;
  out.budget = project.session->budget;
  out.source = project.session->number;
  return out;
}

}  // namespace

// Strips a trailing ".bimx" in any letter case: "Plan.BIMX" gives "Plan", "Plan.pdf" stays as it
// is, and ".bimx" alone gives an empty name.
std::string export_name(std::string_view file_name) {
  constexpr std::string_view ext = ".bimx";
  if (file_name.size() >= ext.size()) {
    const auto tail = file_name.substr(file_name.size() - ext.size());
    const bool same = std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) {
      // The cast matters because tolower is undefined for negative values, which a plain char can
      // hold for non-ASCII bytes. The extension is already lower case, so only the file name's
      // character is converted.
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (same) return std::string(file_name.substr(0, file_name.size() - ext.size()));
  }
  return std::string(file_name);
}

// Builds an export of the listed rows, or of every readable sheet when no list is given. An empty
// list is not the same as no list: it selects nothing and is refused.
std::expected<SheetExport, Failure> export_set(const Reader& reader, const std::optional<std::vector<std::uint64_t>>& rows,
                                               const PaperOptions& options) {
  const auto& project = reader.project();
  if (!project) return std::unexpected(Failure(FailureCode::ExportNothing));
  const auto& all = project->rows;
  std::vector<Page> pages;
  std::size_t readable = 0;
  for (const auto& row : all) readable += readable_sheet(row) ? 1 : 0;
  if (rows) {
    std::vector<std::uint64_t> listed = *rows;
    // Pages follow project order and appear once each, whatever the caller's order: 4, 2, 4
    // becomes 2, 4.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    for (const auto k : listed) {
      // One row that is out of range or unreadable refuses the whole request, so the export never
      // silently lacks a page that was asked for.
      if (k >= all.size() || !readable_sheet(all[k])) return std::unexpected(Failure(FailureCode::ExportNothing));
      pages.push_back(Page{k, all[k].label(all[k].name)});
    }
  } else {
    for (std::uint64_t k = 0; k < all.size(); ++k) {
      if (readable_sheet(all[k])) pages.push_back(Page{k, all[k].label(all[k].name)});
    }
  }
  if (pages.empty()) return std::unexpected(Failure(FailureCode::ExportNothing));
  SheetExport out = base(*project);
  out.title = export_name(project->title);
  // The pages are distinct and readable, so equal counts mean that every readable sheet is
  // included, even if the caller listed them one by one.
  out.complete = pages.size() == readable;
  // Paper options count only for the whole set.
  if (out.complete) {
    out.links = options.links;
    out.style = options.style;
  }
  out.selection = std::move(pages);
  return out;
}

std::expected<SheetExport, Failure> export_sheet(const Reader& reader, std::uint64_t row, SheetFormat format) {
  const auto& project = reader.project();
  if (!project || row >= project->rows.size() || !readable_sheet(project->rows[row])) {
    return std::unexpected(Failure(FailureCode::ExportNothing));
  }
  SheetExport out = base(*project);
  const auto& r = project->rows[row];
  out.title = r.label(r.name);
  out.selection = Single{row, out.title, format};
  return out;
}

// Works on a copy, so the export it is called on keeps its own measurements. named follows the
// same pattern.
SheetExport SheetExport::with_measurements(Measurements m) const& {
  SheetExport out = *this;
  out.measurements = std::move(m);
  return out;
}

// Relabels the export through the caller's function. A single sheet takes the label as its title,
// while a set keeps its title and renames its pages. A row beyond the given list gets an empty
// name.
SheetExport SheetExport::named(const std::vector<Row>& rows,
                               const std::function<std::string(const Row&)>& row_label) const& {
  SheetExport out = *this;
  auto label = [&](std::uint64_t row) { return row < rows.size() ? row_label(rows[row]) : std::string(); };
  if (auto* single = std::get_if<Single>(&out.selection)) {
    out.title = label(single->row);
  } else {
    for (auto& page : std::get<std::vector<Page>>(out.selection)) page.name = label(page.row);
  }
  return out;
}

std::expected<void, Failure> SheetExport::validate_source() const {
  auto held = session->lock();
  if (!held) return std::unexpected(held.error());
  if (auto valid = (*held)->validate_source(); !valid) return std::unexpected(Failure::from(valid.error()));
  return {};
}

// Fetches what the writer needs for one page. For BIMx the descriptor is kept along with the plan,
// because tile needs it later; for other documents the plan alone is enough.
std::expected<ExportPage, Failure> SheetExport::export_page(std::uint64_t entry) const {
  auto held = session->lock();
  if (!held) return std::unexpected(held.error());
  auto& s = **held;
  ExportPage page{entry, nullptr, std::nullopt};
  if (is_bimx(s)) {
    auto descriptor = s.export_page(entry);
    if (!descriptor) return std::unexpected(Failure::from(descriptor.error()));
    page.plan = descriptor->plan;
    page.bimx = std::move(*descriptor);
  } else {
    auto plan = s.plan(entry);
    if (!plan) return std::unexpected(Failure::from(plan.error()));
    page.plan = std::move(*plan);
  }
  // Callers such as details dereference the plan without testing it, so a page without one is
  // refused here.
  if (!page.plan) return std::unexpected(Failure(FailureCode::ExportNothing));
  return page;
}

// The page should come from export_page of this same export, as the presence of its descriptor
// decides which tile source is used. The lock is taken anew for each tile, which lets other work
// reach the session in between.
std::expected<document::SharedRaster, Failure> SheetExport::tile(const ExportPage& page, std::uint64_t level,
                                                                 std::uint32_t column, std::uint32_t row) const {
  auto held = session->lock();
  if (!held) return std::unexpected(held.error());
  auto& s = **held;
  if (page.bimx) {
    auto raster = s.export_tile(*page.bimx, level, column, row);
    if (!raster) return std::unexpected(Failure::from(raster.error()));
    // An export tile arrives by value and is moved into shared ownership to match the other path,
    // whose result is already shared.
    return std::make_shared<const document::Raster>(std::move(*raster));
  }
  auto raster = s.tile(page.entry, level, column, row);
  if (!raster) return std::unexpected(Failure::from(raster.error()));
  return *raster;
}

// Lists the clickable areas of a page, with targets given as pages of this export through the page
// map.
std::expected<std::vector<content::sheet_pdf::links::Hotspot>, Failure> SheetExport::hotspots(
    std::uint64_t entry, const PageMap& pages, const CancelCheck& cancelled) const {
  // Starts as an error only because the variable must exist before the locked block assigns it.
  // The block ends the lock there, and the conversion below runs without it.
  content::Result<document::links::SheetLinks> links = std::unexpected(content::Error(content::ErrorKind::Internal, ""));
  {
    auto held = session->lock();
    if (!held) return std::unexpected(held.error());
    links = (*held)->book_sheet_links(entry, cancelled);
  }
  std::vector<content::sheet_pdf::links::Hotspot> out;
  if (!links) {
    using K = content::ErrorKind;
    const auto kind = links.error().kind;
    // Cancellation, read errors and a changed source put the whole export in doubt, so they stop
    // it.
    if (kind == K::Cancelled || kind == K::Io || kind == K::SourceChanged) {
      return std::unexpected(Failure::from(links.error()));
    }
    return out;  // links that cannot be read leave the page without any
  }
  // Published links measure y upward from the paper's bottom edge; the page
  // writer takes y downward from its top edge, as the sheet's pixels run.
  const double height = links->paper.height;
  for (const auto& link : links->links) {
    const auto* destination = std::get_if<document::links::Destination>(&link.primary);
    if (!destination) continue;
    const auto target = pages.find(destination->page.entry);
    // A link to a sheet outside the export has no page to jump to and is left out.
    if (target == pages.end()) continue;
    content::sheet_pdf::links::Hotspot spot;
    if (const auto centre = view::sheet::links::marker_center(link))
      spot.marker = std::array{centre->x, height - centre->y};
    // Flipped against this sheet's height: on paper 297 high, a point at y 20 from the bottom lies
    // at 277 from the top.
    for (const auto& p : link.region) spot.points.push_back({p.x, height - p.y});
    if (destination->drawing) {
      // The target frame is left, bottom, right, top on the target's paper.
      const double h = destination->drawing->paper.height;
      // Flipping swaps the roles of bottom and top, hence the crossed indexes. With a height of
      // 297, the frame 10, 20, 110, 80 becomes 10, 217, 110, 277. The height is that of the
      // target's paper, which may differ from this sheet's.
      if (const auto* frame = std::get_if<std::array<double, 4>>(&destination->drawing->frame))
        spot.target_rect = std::array{(*frame)[0], h - (*frame)[3], (*frame)[2], h - (*frame)[1]};
    }
    spot.target = target->second;
    out.push_back(std::move(spot));
  }
  return out;
}

// A null pointer is a normal answer meaning that the page has no marks. Otherwise the pointer
// leads into this export's own measurements and is valid only as long as they are.
std::expected<const content::marks::Marks*, std::string> SheetExport::marks(std::uint64_t entry,
                                                                           const document::Plan& plan) const {
  if (!measurements) return nullptr;
  const auto it = measurements->sheets.find(entry);
  if (it == measurements->sheets.end() || it->second.empty()) return nullptr;
  // When the plan holds a text in place of a paper size, that text is returned as the error. It is
  // tested after the lookup, so a sheet without marks is not affected.
  if (const auto* reason = std::get_if<std::string>(&plan.paper)) return std::unexpected(*reason);
  return &it->second;
}

// Works out the output size of a single sheet before it is written; sets are refused. PNG fills
// the pixel size and tile grid, while the other format fills the page size, so only the fields of
// the chosen format are meaningful.
std::expected<SheetDetails, Failure> SheetExport::details() const {
  const auto* single = std::get_if<Single>(&selection);
  if (!single) return std::unexpected(Failure(FailureCode::ExportNothing));
  auto page = export_page(single->row);
  if (!page) return std::unexpected(std::move(page.error()));
  SheetDetails out;
  out.plan = page->plan;
  if (single->format == SheetFormat::Png) {
    auto raster = content::sheet_raster::SheetRaster::make(*page->plan);
    if (!raster) {
      // Having no raster means there is nothing to export; any other reason is reported as
      // exceeding a limit.
      return std::unexpected(Failure(raster.error() == content::sheet_raster::Ineligible::NoRaster
                                         ? FailureCode::ExportNothing
                                         : FailureCode::LimitTooLarge));
    }
    out.width = raster->width;
    out.height = raster->height;
    out.columns = raster->columns;
    out.rows = raster->rows;
  } else {
    auto pdf = content::sheet_pdf::SheetPdf::make(*page->plan);
    if (!pdf) {
      using K = content::sheet_pdf::Refusal::Kind;
      switch (pdf.error().kind) {
        // The reason is passed on as the cause, since it tells why the sheet has no usable paper
        // size.
        case K::NoPaperSize: return std::unexpected(Failure(FailureCode::ExportNoPaperSize).with_cause(pdf.error().reason));
        case K::TooLarge: return std::unexpected(Failure(FailureCode::LimitTooLarge));
        case K::Nothing: return std::unexpected(Failure(FailureCode::ExportNothing));
      }
    }
    out.page[0] = pdf->page[0];
    out.page[1] = pdf->page[1];
  }
  return out;
}

}  // namespace vornet::app::reader::sheet_export
