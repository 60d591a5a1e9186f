/*
 * Answers requests on an opened package by looking up the catalog built in open and reading member
 * bytes from the source when needed. Indexes are checked against the catalog before use, and
 * failures come back as issues. Sheet requests go through sheet(), which refuses entries with
 * blocking issues, and previews are resolved to one member before any bytes are read. A thumbnail
 * first asks for the page's plan, because that call fills the descriptors_ map that cached reads.
 */
#include "vornet-bimx/document.hpp"

#include <fmt/core.h>

#include <set>

#include "image.hpp"

namespace vornet::bimx::document {

namespace {

Issue invalid_member() { return error::make(IssueKind::Malformed, "invalid catalog member"); }
Issue no_occurrence() { return error::make(IssueKind::Missing, "publishing occurrence does not exist"); }

// Folds only A to Z, so the result does not depend on the locale: "Preview.PNG" equals
// "preview.png", while bytes outside ASCII must match exactly.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

Result<BimxDocument> BimxDocument::open(std::unique_ptr<source::ReadAt> source) {
  auto catalog = catalog::inspect_source(*source);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  // Validation comes after the catalog has been read, so a source that fails it here yields no
  // document, even though its catalog parsed.
  if (auto ok = source->validate(); !ok) return std::unexpected(std::move(ok.error()));
  return BimxDocument(std::move(source), std::move(*catalog));
}

Status BimxDocument::validate_source() const { return source_->validate(); }

Status BimxDocument::visit_source_bytes(const source::Visit& visit, const CancelCheck& cancelled) const {
  return source::visit_bytes(*source_, visit, cancelled);
}

// The pointer refers to the document's own catalog, so it must not be used after the document is
// gone.
Result<const Member*> BimxDocument::member(std::size_t index) const {
  if (index >= catalog_.members.size()) return std::unexpected(invalid_member());
  return &catalog_.members[index];
}

// limits.encoded bounds the bytes read before the decoder sees them, then the same limits bound
// the decoding. Decoder errors gain the member's path here, while read errors pass through as they
// are.
Result<Raster> BimxDocument::decode(std::size_t index, const vornet::image::Limits& limits) const {
  if (index >= catalog_.members.size()) return std::unexpected(invalid_member());
  const Member& m = catalog_.members[index];
  auto bytes = source::member(*source_, m, limits.encoded);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto raster = vornet::image::bounded(*bytes, limits);
  if (!raster) return std::unexpected(error::at(issue_of(raster.error()), m.path));
  return std::move(*raster);
}

Result<const catalog::Sheet*> BimxDocument::sheet(std::size_t occurrence) const {
  if (occurrence >= catalog_.entries.size()) return std::unexpected(no_occurrence());
  const catalog::Entry& entry = catalog_.entries[occurrence];
  const auto* sheet = std::get_if<catalog::Sheet>(&entry.kind);
  if (!sheet) return error::fail(IssueKind::Unsupported, "publishing entry is not a 2D sheet");
  // Layout and preview issues do not block the sheet, so its tiles can still be used when just
  // those parts are damaged. The first issue of any other concern is returned as the error.
  for (const Issue& i : entry.issues)
    if (i.concern != IssueConcern::Layout && i.concern != IssueConcern::Preview) return std::unexpected(i);
  return sheet;
}

Result<catalog::Payload> BimxDocument::selected_payload(std::size_t occurrence, const CancelCheck& cancelled) const {
  // Cancellation is tested first, so a cancelled request touches neither the source nor the
  // catalog.
  if (auto ok = operation::check_cancelled(cancelled, "Model loading canceled"); !ok) return std::unexpected(ok.error());
  if (auto ok = source_->validate(); !ok) return std::unexpected(std::move(ok.error()));
  if (occurrence >= catalog_.entries.size()) return std::unexpected(no_occurrence());
  const auto* model = std::get_if<catalog::Model>(&catalog_.entries[occurrence].kind);
  if (!model) return error::fail(IssueKind::Unsupported, "publishing entry is not a 3D model");
  return catalog::selected_payload(*model, catalog_.members);
}

Result<std::size_t> BimxDocument::preview_member(std::size_t occurrence) const {
  if (auto ok = source_->validate(); !ok) return std::unexpected(std::move(ok.error()));
  if (occurrence >= catalog_.entries.size()) return std::unexpected(no_occurrence());
  const catalog::Entry& entry = catalog_.entries[occurrence];
  const catalog::Reference* reference = nullptr;
  if (std::holds_alternative<catalog::Sheet>(entry.kind)) {
    // Going through sheet() applies its issue check to drawings. Models have no such check here,
    // so their preview is resolved whatever issues the entry carries.
    auto sheet = this->sheet(occurrence);
    if (!sheet) return std::unexpected(std::move(sheet.error()));
    reference = &(*sheet)->preview;
  } else if (const auto* model = std::get_if<catalog::Model>(&entry.kind)) {
    reference = &model->preview;
  } else {
    return error::fail(IssueKind::Unsupported, "content has no publishing preview");
  }
  // A reference without a single target is reported as missing or as ambiguous; no candidate is
  // chosen on the caller's behalf.
  if (const auto one = reference->single()) return *one;
  if (std::holds_alternative<catalog::Reference::Missing>(reference->value))
    return error::fail(IssueKind::Missing, "missing optional item preview");
  return error::fail(IssueKind::Ambiguous, "ambiguous optional item preview; no candidate selected");
}

// Returns the member's stored bytes undecoded, read under kPreviewLimit.
Result<source::Bytes> BimxDocument::preview_bytes(std::size_t occurrence) const {
  auto index = preview_member(occurrence);
  if (!index) return std::unexpected(std::move(index.error()));
  if (*index >= catalog_.members.size()) return std::unexpected(invalid_member());
  return source::member(*source_, catalog_.members[*index], kPreviewLimit);
}

std::vector<PreviewCandidate> BimxDocument::project_preview_candidates() const {
  std::vector<PreviewCandidate> out;
  std::optional<std::size_t> project;
  std::size_t named = 0;
  for (std::size_t i = 0; i < catalog_.members.size(); ++i) {
    const Path& path = catalog_.members[i].path;
    // Only a top-level member counts. The match ignores case, so "preview.png" and "Preview.PNG"
    // can both be present; named then reaches 2 and neither is offered.
    if (path.size() == 1 && same_ignoring_case(path[0], "preview.png")) {
      ++named;
      project = i;
    }
  }
  std::set<std::size_t> listed;
  if (named == 1) {
    out.push_back({*project, "Project preview"});
    listed.insert(*project);
  }
  // The project preview does not use up the allowance of the others: with it the list may reach
  // kMaxPreviewCandidates, without it one less.
  const std::size_t cap = out.size() + kMaxPreviewCandidates - 1;
  auto gather = [&](auto pick, const char* label) {
    for (const catalog::Entry& entry : catalog_.entries) {
      if (out.size() >= cap) return;
      const catalog::Reference* reference = pick(entry);
      if (!reference) continue;
      const auto one = reference->single();
      // listed is shared by both passes and the project preview, so a member used by several
      // entries appears once, under the label that reached it first. References without a single
      // target are skipped without an error.
      if (!one || !listed.insert(*one).second) continue;
      out.push_back({*one, label});
    }
  };
  // Models go first, so they take the places under the cap before drawings, and an image shared by
  // both is labelled as 3D content.
  gather(
      [](const catalog::Entry& e) -> const catalog::Reference* {
        const auto* m = std::get_if<catalog::Model>(&e.kind);
        return m ? &m->preview : nullptr;
      },
      "3D content preview");
  if (out.size() < cap)
    gather(
        [](const catalog::Entry& e) -> const catalog::Reference* {
          const auto* s = std::get_if<catalog::Sheet>(&e.kind);
          return s ? &s->preview : nullptr;
        },
        "Drawing preview");
  return out;
}

Result<std::optional<Raster>> BimxDocument::thumbnail(std::size_t occurrence) const {
  // Must come before cached, which does not build a descriptor itself.
  auto plan = this->plan(occurrence);
  if (!plan) return std::unexpected(std::move(plan.error()));
  auto descriptor = cached((*plan)->index);
  if (!descriptor) return std::unexpected(std::move(descriptor.error()));
  const std::size_t package = (*descriptor)->package;
  if (package >= catalog_.members.size()) return std::unexpected(invalid_member());
  // front() has an element here, because a plan is not built for a package with an empty path.
  // Page 3 of a package looks for "thumb_3_.png" directly under the package's first path part.
  const Path path{catalog_.members[package].path.front(), fmt::format("thumb_{}_.png", (*plan)->page)};
  const auto found = catalog::find_member(catalog_.members, path);
  // An absent thumbnail is a normal result, an empty optional; errors are kept for thumbnails that
  // exist but cannot be read or decoded.
  if (!found) return std::optional<Raster>{};
  auto raster = decode(*found, vornet::image::kThumbnailLimits);
  if (!raster) return std::unexpected(std::move(raster.error()));
  return std::optional<Raster>(std::move(*raster));
}

Result<const raster::Descriptor*> BimxDocument::cached(std::uint64_t identity) const {
  auto it = descriptors_.find(identity);
  if (it == descriptors_.end()) return error::fail(IssueKind::Malformed, "missing sheet descriptor");
  return &it->second;
}

}  // namespace vornet::bimx::document
