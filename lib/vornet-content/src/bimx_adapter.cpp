/*
 * Turns what the BIMx reader holds into the neutral catalog entries, rasters and errors that the
 * content session works with. Document::open takes the source and wraps the opened reader; later
 * queries pass an entry number to that reader, turn its issue into an Error with fail(), and send
 * decoded pixels through to_document. neutral() and default_entry() judge from the catalog records
 * whether an entry has something to open. Entry numbers are positions in the reader's catalog, and
 * neutral() keeps that order, so one number serves both sides.
 */
#include "bimx_adapter.hpp"

#include <limits>

#include "vornet-bimx/metadata/text.hpp"
#include "vornet-content/issue.hpp"

namespace vornet::content::bimx_doc {

namespace cat = bimx::catalog;

namespace {

// The encoded limit doubles as the member read limit (8 MiB).
constexpr image::Limits kPreviewLimits{8'388'608, 16'777'216, 33'554'432, 4'096, 4'194'304};
// Stays as the preview's origin text when no candidate decodes; a candidate that does puts its own
// label there.
constexpr std::string_view kNoPreview = "No embedded preview available";
constexpr std::string_view kPreviewCanceled = "Preview canceled";

// Sheet texts lose Unicode white space at both ends; nothing left is no text.
std::optional<std::string> trimmed(const std::string& text) {
  const auto t = bimx::metadata::trim_white(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The geometry member a model entry names, when the reader found it.
bool geometry_found(const cat::Model& model) {
  // Only the selected kind is looked at: with SDA selected and no single SDA member, the answer is
  // false even if a legacy member exists.
  switch (model.selected) {
    case cat::PayloadKind::Sda: return model.sda.single().has_value();
    case cat::PayloadKind::Legacy: return model.legacy.single().has_value();
    case cat::PayloadKind::None: return false;
  }
  // Reached only by a value outside the listed kinds. Leaving out a default case lets the compiler
  // warn when a kind is added.
  return false;
}

// The views point at string literals, so they stay valid after the call.
std::string_view format_of(cat::PayloadKind kind) {
  switch (kind) {
    case cat::PayloadKind::Sda: return "SDA";
    case cat::PayloadKind::Legacy: return "Legacy ZRES";
    case cat::PayloadKind::None: break;
  }
  return "Missing geometry";
}

// Takes the raster by value so that its pixel buffer can be moved on instead of copied. A size
// that does not fit the pixels comes out as Malformed, even though the reader itself succeeded.
Result<document::Raster> to_document(image::Raster raster) {
  auto made = document::Raster::make(raster.width, raster.height, std::move(raster.pixels));
  if (!made) return std::unexpected(Error(ErrorKind::Malformed, "raster size does not match its pixels"));
  return std::move(*made);
}


}  // namespace

document::Catalog neutral(const cat::Catalog& catalog) {
  document::Catalog out;
  out.reserve(catalog.entries.size());
  // Each entry yields exactly one output, unsupported ones included. Skipping one would shift the
  // numbers of all that follow, and callers hand those numbers straight back to the reader.
  for (const cat::Entry& entry : catalog.entries) {
    document::Entry e;
    e.title = entry.title;
    e.parent = entry.parent;
    if (entry.model_id) e.id = *entry.model_id;
    if (std::holds_alternative<cat::Folder>(entry.kind)) {
      e.kind = document::entry::Folder{};
      e.available = true;
    } else if (const auto* model = std::get_if<cat::Model>(&entry.kind)) {
      e.kind = document::entry::Model{std::string(format_of(model->selected))};
      e.available = geometry_found(*model);
    } else if (const auto* sheet = std::get_if<cat::Sheet>(&entry.kind)) {
      document::entry::Sheet s;
      // The layout number is optional and may point past the table, and the slot it names may be
      // empty. In each case number and name stay unset and the sheet is still listed. With 3
      // layouts, number 2 is the last one accepted.
      if (sheet->layout && *sheet->layout < catalog.layouts.size()) {
        if (const auto& layout = catalog.layouts[*sheet->layout].layout) {
          s.number = trimmed(layout->number);
          s.name = trimmed(layout->name);
        }
      }
      s.page = sheet->page;
      s.pages = sheet->pages;
      // A sheet with pages == 1 gets false, one with pages == 2 gets true.
      s.show_page = sheet->pages >= 2;
      e.kind = std::move(s);
      e.available = sheet->package.single().has_value();
    } else {
      e.kind = document::entry::Unsupported{};
      e.available = false;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// The source is given up for good: on failure the caller gets only the error, not the source.
Result<std::unique_ptr<Document>> Document::open(std::unique_ptr<source::Reader> source) {
  auto opened = bimx::BimxDocument::open(std::move(source));
  if (!opened) return std::unexpected(from_issue(opened.error()));
  return std::make_unique<Document>(std::move(*opened));
}

// Sheets win over models wherever they stand, hence two passes: with a model at 0 and a usable
// sheet at 3 the answer is 3. Without either the result is empty.
std::optional<std::uint64_t> Document::default_entry() const {
  const auto& entries = document_.catalog().entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* sheet = std::get_if<cat::Sheet>(&entries[i].kind);
    if (sheet != nullptr && sheet->package.single()) return i;
  }
  // A model qualifies by its preferred geometry: SDA whenever the entry names
  // any (even ambiguously), legacy ZRES only when it names no SDA.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* model = std::get_if<cat::Model>(&entries[i].kind);
    if (model == nullptr) continue;
    // An entry naming several SDA members and one legacy member is passed over: names_sda is true,
    // so the legacy member is never asked.
    const bool names_sda = !std::holds_alternative<cat::Reference::Missing>(model->sda.value);
    if ((names_sda ? model->sda : model->legacy).single()) return i;
  }
  return std::nullopt;
}

std::optional<Error> Document::entry_problem(std::uint64_t entry) const {
  const auto& entries = document_.catalog().entries;
  // A number past the end gives the same answer as an entry without issues, so an empty result
  // does not prove that the entry exists.
  if (entry >= entries.size() || entries[entry].issues.empty()) return std::nullopt;
  // Every model entry carries the catalogue's notice that payloads are not
  // validated there, and notes on optional members: none of that keeps a
  // model whose geometry member was found from being read. Reading it is what
  // tells whether it can be shown, so such a model is not a failed row.
  if (const auto* model = std::get_if<cat::Model>(&entries[entry].kind); model && geometry_found(*model))
    return std::nullopt;
  // Only the first issue is reported; front() is valid because an empty list has already returned
  // above.
  return from_issue(entries[entry].issues.front());
}

Result<pdf::SharedPlan> Document::plan(std::uint64_t entry) {
  auto plan = document_.plan(static_cast<std::size_t>(entry));
  // The result type is spelled out because fail() cannot deduce it from the issue.
  if (!plan) return fail<pdf::SharedPlan>(plan.error());
  return pdf::SharedPlan(*plan);
}

Result<document::Raster> Document::tile(std::uint64_t entry, std::uint64_t level, std::uint32_t column,
                                        std::uint32_t row) {
  auto tile = document_.tile(static_cast<std::size_t>(entry), level, column, row);
  if (!tile) return fail<document::Raster>(tile.error());
  return to_document(std::move(*tile));
}

// Has three outcomes: an error, success with an empty optional when the entry has no thumbnail,
// and success with a raster.
Result<std::optional<document::Raster>> Document::thumbnail(std::uint64_t entry) {
  auto thumb = document_.thumbnail(static_cast<std::size_t>(entry));
  if (!thumb) return fail<std::optional<document::Raster>>(thumb.error());
  if (!*thumb) return std::optional<document::Raster>{};
  auto raster = to_document(std::move(**thumb));
  if (!raster) return std::unexpected(raster.error());
  return std::optional<document::Raster>(std::move(*raster));
}

// Comes before export_tile, which takes the descriptor by const reference, so one descriptor
// serves any number of tiles.
Result<bimx::raster::Descriptor> Document::export_page(std::uint64_t entry) {
  auto page = document_.export_page(static_cast<std::size_t>(entry));
  if (!page) return fail<bimx::raster::Descriptor>(page.error());
  return std::move(*page);
}

Result<document::Raster> Document::export_tile(const bimx::raster::Descriptor& page, std::uint64_t level,
                                               std::uint32_t column, std::uint32_t row) {
  auto tile = document_.export_tile(page, level, column, row);
  if (!tile) return fail<document::Raster>(tile.error());
  return to_document(std::move(*tile));
}

Result<std::vector<std::uint8_t>> Document::preview_bytes(std::uint64_t entry) {
  auto bytes = document_.preview_bytes(static_cast<std::size_t>(entry));
  if (!bytes) return fail<std::vector<std::uint8_t>>(bytes.error());
  return std::move(*bytes);
}

Result<document::ProjectPreview> Document::project_preview(const CancelCheck& cancel) {
  auto canceled = [&]() -> std::optional<Error> {
    if (cancelled(cancel)) return Error(ErrorKind::Cancelled, std::string(kPreviewCanceled));
    return std::nullopt;
  };
  if (auto c = canceled()) return std::unexpected(*c);
  // The source is checked before the first candidate and again after the last, so a preview is
  // returned only if the source still validates once the reading is done.
  if (auto v = document_.validate_source(); !v) return fail<document::ProjectPreview>(v.error());
  document::ProjectPreview preview{std::string(kNoPreview), std::nullopt, nullptr};
  for (const auto& candidate : document_.project_preview_candidates()) {
    // Cancelling is noticed between candidates; decode() is not given the check, so a decode under
    // way runs to its end.
    if (auto c = canceled()) return std::unexpected(*c);
    // Only the failure matters here, as the member itself is not used further. A failed lookup
    // ends the call, while a failed decode may move on to the next candidate.
    auto member = document_.member(candidate.member);
    if (!member) return fail<document::ProjectPreview>(member.error());
    auto decoded = document_.decode(candidate.member, kPreviewLimits);
    if (!decoded) {
      // Io and SourceChanged concern the source rather than this one image, so trying further
      // candidates would not help. Other kinds only rule out this candidate.
      auto kind = decoded.error().kind;
      if (kind == bimx::IssueKind::Io || kind == bimx::IssueKind::SourceChanged) {
        return fail<document::ProjectPreview>(decoded.error());
      }
      continue;
    }
    auto raster = to_document(std::move(*decoded));
    if (!raster) continue;
    preview.origin = candidate.label;
    preview.image = std::make_shared<const document::Raster>(std::move(*raster));
    break;
  }
  if (auto v = document_.validate_source(); !v) return fail<document::ProjectPreview>(v.error());
  return preview;
}

}  // namespace vornet::content::bimx_doc
