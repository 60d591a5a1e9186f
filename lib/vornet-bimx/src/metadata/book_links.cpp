// The links of one book sheet: read from its layout, then resolved through the
// document's target index, which is built on the first sheet that has links.
#include "common.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/metadata/sheet_links.hpp"

namespace vornet::bimx::metadata {

using namespace detail;

namespace {
constexpr const char* kCanceled = "Sheet link reading canceled";
}

Result<SheetLinks> read_source_links(const document::BimxDocument& doc, std::size_t entry, std::size_t page,
                                     const CancelCheck& cancelled) {
  const auto& catalog = doc.catalog();
  if (entry >= catalog.entries.size()) return fail(IssueKind::Missing, "Missing source occurrence");
  auto sheet = doc.sheet(entry);
  if (!sheet) return std::unexpected(sheet.error());
  const auto& id = catalog.entries[entry].model_id;
  if (!id) return fail(IssueKind::Missing, "Missing source item GUID");
  if (const auto& l = (*sheet)->layout; l && *l < catalog.layouts.size()) {
    const auto member = catalog.layouts[*l].member;
    if (member >= catalog.members.size()) return fail(IssueKind::Malformed, "invalid catalog member");
    if (auto ok = sheet_links::check_xml_bytes(catalog.members[member].length); !ok) return std::unexpected(ok.error());
  }
  auto text = doc.layout_xml(entry, xml::stream::ProjectionKind::SheetLinks, cancelled);
  if (!text) return std::unexpected(text.error());
  if (text->member >= catalog.members.size()) return fail(IssueKind::Malformed, "invalid catalog member");
  const Path& path = catalog.members[text->member].path;
  auto at = [&](Issue issue) { return std::unexpected(error::at(std::move(issue), path)); };
  auto parsed = xml::bounded(text->text(), vornet::xml::kStandard);
  if (!parsed) return at(parsed.error());
  auto described = catalog::layout::describe(parsed->root(), *id);
  if (!described) return at(described.error());
  if (described->layout.pages != 1 || (*sheet)->pages != 1)
    return at(error::make(IssueKind::Unsupported, "Sheet link geometry has no multipage addressing"));
  if (!(*sheet)->tileset) return at(error::make(IssueKind::Missing, "Source sheet page count could not be verified"));
  SheetLinks links;
  links.source = entry;
  links.page = page;
  links.width = described->layout.width;
  links.height = described->layout.height;
  std::size_t typed = 0;
  if (!described->layout.view) {
    std::size_t n = 0;
    for (const auto& drawing : sheet_links::children(described->sheet, "Drawing")) {
      if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return at(c.error());
      if (auto ok = sheet_links::drawing_links(drawing, n++, links, typed); !ok) return at(ok.error());
    }
  }
  for (auto& issue : links.issues) issue.path = path;
  return links;
}

Result<SheetLinks> book_sheet_links(const document::BimxDocument& doc, LinkState& state, std::size_t entry,
                                    const CancelCheck& cancelled) {
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
  auto sheet = doc.sheet(entry);
  if (!sheet) return std::unexpected(sheet.error());
  auto links = read_source_links(doc, entry, static_cast<std::size_t>((*sheet)->page), cancelled);
  if (!links) return links;
  if (!links->links.empty()) {
    if (!state.index) {
      ++state.scans;
      auto index = targets::Index::read(doc, cancelled);
      if (!index && is_fatal(index.error().kind)) return std::unexpected(index.error());
      state.index = std::move(index);
    }
    if (!*state.index) return std::unexpected(state.index->error());
    const auto& index = **state.index;
    for (auto& link : links->links) {
      auto [first, others] = index.resolve(link.target);
      link.destination = std::move(first);
      link.others = std::move(others);
    }
    links->issues.insert(links->issues.end(), index.issues.begin(), index.issues.end());
  }
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
  return links;
}

}  // namespace vornet::bimx::metadata
