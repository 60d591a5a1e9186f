// The book's link target index: every identity published on a first sheet
// page (the layout, its drawings and their view points) with the sheet pages
// that carry it, read once per document.
#include <fmt/core.h>

#include <algorithm>

#include "common.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/metadata/drawings.hpp"
#include "vornet-bimx/metadata/sheet_links.hpp"

namespace vornet::bimx::metadata::targets {

using namespace detail;

namespace {

constexpr const char* kCanceled = "Sheet link reading canceled";

using Occurrence = std::pair<std::size_t, const catalog::Sheet*>;

// Decides whether one sheet entry can serve as a destination. The order of the tests fixes which
// kind is reported when several apply: page counts first, then the document's own check, then the
// package, then the tileset.
std::variant<SheetPage, IssueKind> candidate(const document::BimxDocument& doc, std::size_t entry,
                                              const catalog::Sheet& sheet, std::uint32_t layout_pages) {
  if (layout_pages != 1 || sheet.pages != 1) return IssueKind::Unsupported;
  auto checked = doc.sheet(entry);
  if (!checked) return checked.error().kind;
  if (std::holds_alternative<catalog::Reference::Missing>(sheet.package.value)) return IssueKind::Missing;
  if (!sheet.package.single()) return IssueKind::Ambiguous;
  if (!sheet.tileset) return IssueKind::Missing;
  return SheetPage{entry, static_cast<std::size_t>(sheet.page)};
}

using Table = std::map<Target, std::optional<DestinationDrawing>>;

// The targets of one layout, or the group's issue.
Result<std::pair<Table, std::uint32_t>> layout_targets(const document::BimxDocument& doc,
                                                        const catalog::LayoutRecord& record,
                                                        const vornet::model::ModelId& expected, const Path& path,
                                                        const CancelCheck& cancelled) {
  auto text = doc.read_layout_xml(record, xml::stream::ProjectionKind::LinkTargets, cancelled);
  if (!text) return std::unexpected(text.error());
  auto parsed = xml::bounded(text->text(), vornet::xml::kStandard);
  if (!parsed) return std::unexpected(parsed.error());
  auto described = catalog::layout::describe(parsed->root(), expected);
  if (!described) return std::unexpected(described.error());
  const auto& layout = described->layout;
  Table table;
  // A layout with view set contributes no targets, yet counts as read, so it adds no issue to the
  // index.
  if (layout.view) return std::pair{std::move(table), layout.pages};
  // The layout's own identity has no drawing attached, since it stands for the whole sheet.
  table.emplace(Target{TargetKind::Layout, layout.item}, std::nullopt);
  std::size_t n = 0;
  for (const auto& node : plain_children(described->sheet, "Drawing")) {
    // Numbers every Drawing element, including those without an identity, so the index stays the
    // position among the sheet's drawings.
    const std::size_t index = n++;
    if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
    std::vector<Target> ids;
    // Repeats within one drawing are dropped here. Otherwise two views sharing a view point would
    // look like a clash between drawings below and lose their drawing.
    auto add = [&](TargetKind kind, std::optional<vornet::model::ModelId> id) {
      if (!id) return;
      const Target t{kind, *id};
      if (std::find(ids.begin(), ids.end(), t) == ids.end()) ids.push_back(t);
    };
    add(TargetKind::Drawing, parse_id(xml::attribute(node, "id")));
    for (const auto& view : plain_children(node, "View")) add(TargetKind::ViewPoint, parse_id(xml::attribute(view, "viewPointId")));
    std::sort(ids.begin(), ids.end());
    if (!ids.empty()) {
      DestinationDrawing d;
      // An unreadable frame does not cost the target its entry; the error is stored in place of
      // the frame.
      if (auto frame = drawings::rectangular_frame(node)) d.frame = *frame;
      else d.frame = error::at(sheet_links::for_drawing(std::move(frame.error()), index), path);
      d.name = trimmed(xml::attribute(node, "name"), 256);
      d.index = index;
      d.width = layout.width;
      d.height = layout.height;
      d.id = parse_id(xml::attribute(node, "id"));
      for (const auto& t : ids) {
        // An identity found in a second drawing stays in the table but loses its drawing, because
        // neither can be preferred. A view point in drawings 0 and 2 thus leads to the sheet
        // without naming a drawing.
        auto [it, fresh] = table.try_emplace(t, d);
        if (!fresh) it->second.reset();
      }
    }
    if (table.size() > kMaxLayoutTargets) return fail(IssueKind::WorkLimit, "Target identity limit exceeded");
  }
  return std::pair{std::move(table), layout.pages};
}

}  // namespace

// Groups the first-page sheet entries by layout, reads each layout once, and merges its targets
// into matches. Problems with one layout go to issues and the scan continues; cancellation, a
// fatal error or too many targets ends it without an index.
Result<Index> Index::read(const document::BimxDocument& doc, const CancelCheck& cancelled) {
  const auto& catalog = doc.catalog();
  Index index;
  std::map<std::size_t, std::vector<Occurrence>> groups;
  for (std::size_t i = 0; i < catalog.entries.size(); ++i) {
    const auto* sheet = std::get_if<catalog::Sheet>(&catalog.entries[i].kind);
    if (!sheet || sheet->page != 1) continue;
    // This issue has a wide effect: once issues is not empty, resolve no longer hands out any
    // destination.
    if (sheet->layout) groups[*sheet->layout].push_back({i, sheet});
    else index.issues.push_back(error::make(IssueKind::Missing, fmt::format("Cannot inspect target identities on sheet occurrence {}", i)));
  }
  // Shared by all layouts and charged before reading, with no refund on failure. A layout too
  // large for the remainder is skipped, but later ones can still fit: with 10 MiB left, 20 MiB is
  // refused and a following 5 MiB is read.
  std::uint64_t budget = kScanBudget;
  for (const auto& [l, occurrences] : groups) {
    if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
    if (l >= catalog.layouts.size()) {
      index.issues.push_back(error::make(IssueKind::Missing, "Missing target layout record"));
      continue;
    }
    // The identity of the group's first entry is what the layout's description is checked against.
    const auto& first_id = catalog.entries[occurrences.front().first].model_id;
    if (!first_id) {
      index.issues.push_back(error::make(IssueKind::Missing, "Missing target publishing identity"));
      continue;
    }
    const auto& record = catalog.layouts[l];
    if (record.member >= catalog.members.size()) {
      index.issues.push_back(error::make(IssueKind::Malformed, "invalid catalog member"));
      continue;
    }
    const Member& member = catalog.members[record.member];
    // Only a placeholder; each branch below assigns the real result.
    Result<std::pair<Table, std::uint32_t>> group = std::unexpected(Issue{});
    if (auto size = sheet_links::check_xml_bytes(member.length); !size) {
      group = std::unexpected(size.error());
    } else if (member.length > budget) {
      group = fail(IssueKind::WorkLimit, "Target metadata exceeds 128 MiB scan budget");
    } else {
      budget -= member.length;
      group = layout_targets(doc, record, *first_id, member.path, cancelled);
    }
    if (!group) {
      Issue issue = error::at(std::move(group.error()), member.path);
      // Fatal kinds abandon the whole index, the others cost only this layout.
      if (is_fatal(issue.kind)) return std::unexpected(std::move(issue));
      index.issues.push_back(std::move(issue));
      continue;
    }
    std::vector<std::variant<SheetPage, IssueKind>> pages;
    // Worked out once per group, as every target of the layout is carried by the same sheet
    // entries.
    for (const auto& [entry, sheet] : occurrences) pages.push_back(candidate(doc, entry, *sheet, group->second));
    for (auto& [target, drawing] : group->first) {
      // Tested before the lookup, so with kMaxTargets entries present the next target ends the
      // read, even if it is already in the map.
      if (index.matches.size() > kMaxTargets - 1) return fail(IssueKind::WorkLimit, "Target identity limit exceeded");
      std::vector<Destination> found;
      std::optional<IssueKind> failed;
      for (const auto& page : pages) {
        if (const auto* p = std::get_if<SheetPage>(&page)) {
          if (found.size() < kMaxDestinations) found.push_back({drawing, *p});
        } else if (!failed) {
          // Only the first failure is kept, and it matters only when no page of the group is
          // usable.
          failed = std::get<IssueKind>(page);
        }
      }
      // The same target may come from several layouts. Pages are appended to an existing match up
      // to kMaxDestinations, and they replace an earlier failure.
      auto it = index.matches.find(target);
      if (it == index.matches.end()) {
        if (found.empty()) index.matches.emplace(target, failed.value_or(IssueKind::Missing));
        else index.matches.emplace(target, std::move(found));
        continue;
      }
      if (found.empty()) continue;  // a failure never replaces a match
      if (auto* list = std::get_if<std::vector<Destination>>(&it->second)) {
        for (auto& d : found)
          if (list->size() < kMaxDestinations) list->push_back(std::move(d));
      } else {
        it->second = std::move(found);
      }
    }
  }
  // Layouts were visited in layout order, so the lists must be put in catalogue order: entry 7
  // from layout 0 and entry 3 from layout 1 become 3, 7. resolve takes the first as its main
  // answer.
  for (auto& [target, match] : index.matches)
    if (auto* list = std::get_if<std::vector<Destination>>(&match))
      std::stable_sort(list->begin(), list->end(),
                       [](const Destination& a, const Destination& b) { return a.page.entry < b.page.entry; });
  return index;
}

// Returns the main destination, or the reason there is none, together with the alternatives.
// Entries 3, 7 and 9 give 3 and the list 7, 9. An unknown target counts as unpublished only if the
// scan left no issues.
std::pair<std::variant<Destination, Issue>, std::vector<Destination>> Index::resolve(const Target& target) const {
  using Out = std::pair<std::variant<Destination, Issue>, std::vector<Destination>>;
  const auto unchecked = [] {
    return error::make(IssueKind::Unsupported, "Some published sheet identities could not be checked for this target");
  };
  const auto unpublished = [] { return error::make(IssueKind::Missing, "Target was not published as a sheet"); };
  auto it = matches.find(target);
  if (it == matches.end()) return Out{issues.empty() ? unpublished() : unchecked(), {}};
  if (const auto* kind = std::get_if<IssueKind>(&it->second))
    return Out{error::make(*kind, "Target occurrence has no uniquely addressable sheet page"), {}};
  // Even a found target is withheld here, because a layout that could not be read may carry the
  // same identity.
  if (!issues.empty()) return Out{unchecked(), {}};
  const auto& list = std::get<std::vector<Destination>>(it->second);
  if (list.empty()) return Out{unpublished(), {}};
  return Out{list.front(), std::vector<Destination>(list.begin() + 1, list.end())};
}

}  // namespace vornet::bimx::metadata::targets
