/*
 * Collects the labels, element links and zones drawn on a single-page source sheet, with their
 * boxes placed in the sheet's coordinates. read loads the projected layout XML, checks its page
 * count and passes each Drawing to drawing_elements, which gathers the records and hands them to a
 * Reader. All drawings share one result and one set of counters, so the work limits hold for the
 * whole sheet. A bad record normally costs just itself and leaves an issue, while a work limit or
 * a cancellation ends the reading.
 */
#include "vornet-bimx/metadata/sheet_elements.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <set>

#include "common.hpp"
#include "vornet-bimx/document.hpp"

namespace vornet::bimx::metadata::sheet_elements {

using namespace detail;
using geometry = sheet_links::geometry::Placement;

namespace {

constexpr const char* kCanceled = "Sheet element reading canceled";
constexpr std::uint64_t kReferencesPerCancelCheck = 4096;

// Walks View, list and record under the drawing and gathers the records of all its views.
// drawing_elements later refuses a drawing with several views, so they do not get mixed in the
// result.
std::vector<xml::Node> lists(const xml::Node& drawing, std::string_view list, std::string_view record) {
  std::vector<xml::Node> out;
  for (const auto& view : plain_children(drawing, "View"))
    for (const auto& l : plain_children(view, list))
      for (const auto& r : plain_children(l, record)) out.push_back(r);
  return out;
}

// Rejects attributes and child elements outside the allowed set; without a child name no child
// element is allowed. Namespaced attributes and text are not looked at, so they pass.
Status only(const xml::Node& node, std::initializer_list<std::string_view> allowed, std::optional<std::string_view> child) {
  bool ok = true;
  for (const auto& a : node.attributes())
    if (a.ns.empty() && std::find(allowed.begin(), allowed.end(), a.local) == allowed.end()) ok = false;
  for (const auto& c : node.elements())
    if (!child || !plain(c, *child)) ok = false;
  if (!ok) return fail(IssueKind::Unsupported, fmt::format("Unsupported {} attributes or content", node.name()));
  return {};
}

// Three outcomes: an absent attribute is an empty optional, a valid nonzero GUID is returned, and
// anything else, the all-zero GUID included, is Malformed. Whether absence matters is for the
// caller to decide.
Result<std::optional<vornet::model::ModelId>> id(const xml::Node& node, std::string_view attribute) {
  const auto text = xml::attribute(node, attribute);
  if (!text) return std::optional<vornet::model::ModelId>{};
  auto parsed = vornet::model::ModelId::parse(*text);
  if (!parsed || *parsed == vornet::model::ModelId{})
    return fail(IssueKind::Malformed, fmt::format("{} {} must be a nonzero GUID", node.name(), attribute));
  return std::optional<vornet::model::ModelId>(*parsed);
}

// Reads the records of one drawing. It holds references to the result, the counters and the cancel
// check, so it must not outlive the call that made it.
struct Reader {
  SheetElements& out;
  Counters& counters;
  std::size_t drawing;
  geometry placement;
  const CancelCheck& cancelled;

  void warn(Issue issue) { out.issues.push_back(sheet_links::for_drawing(std::move(issue), drawing)); }

  // An empty optional inside a successful result means the box gave no region. label and link then
  // drop the record without adding an issue.
  Result<std::optional<Region>> area(const xml::Node& node, std::string_view context) {
    const auto box = xml::attribute(node, "box");
    if (!box) return fail(IssueKind::Missing, fmt::format("Missing {} box", context));
    return placement.rectangle(*box, context);
  }

  // For boxes a record can do without. A failed placement is added as an issue here, so the caller
  // sees just nullopt and must not report it again.
  std::optional<Region> optional_area(const xml::Node& node, std::string_view attribute, std::string_view context) {
    const auto box = xml::attribute(node, attribute);
    if (!box) return std::nullopt;
    auto region = placement.rectangle(*box, context);
    if (!region) {
      warn(std::move(region.error()));
      return std::nullopt;
    }
    return std::move(*region);
  }

  // Counts one Elem or Property. Callers return its errors unchanged, because drawing_elements
  // recognises the work limit and the cancellation by kind and stops the sheet on them.
  Status reference() {
    if (counters.references >= kMaxReferences)
      return fail(IssueKind::WorkLimit, "More than 131072 element references on the source sheet");
    ++counters.references;
    // One record can hold most of the sheet's references: look at the
    // caller's wish to stop inside it too, not only between records.
    if (counters.references % kReferencesPerCancelCheck == 0)
      if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return c;
    return {};
  }

  // The element id and the main box are required. A faulty elem_box loses that box alone, and the
  // label is still stored.
  Status label(const xml::Node& node) {
    if (auto ok = only(node, {"elem_id", "box", "elem_box"}, std::nullopt); !ok) return ok;
    auto elem = id(node, "elem_id");
    if (!elem) return std::unexpected(elem.error());
    if (!*elem) return fail(IssueKind::Missing, "Label requires an elem_id");
    auto box = area(node, "Label");
    if (!box) return std::unexpected(box.error());
    if (!*box) return {};
    out.labels.push_back({**elem, std::move(**box), optional_area(node, "elem_box", "Label element"), drawing});
    return {};
  }

  // A faulty Elem adds an issue and is skipped; the link itself fails only when no usable element
  // remains. The box comes first, so a link without a region uses up no references.
  Status link(const xml::Node& node) {
    if (auto ok = only(node, {"box"}, "Elem"); !ok) return ok;
    auto box = area(node, "Element link");
    if (!box) return std::unexpected(box.error());
    if (!*box) return {};
    std::vector<vornet::model::ModelId> elements;  // in first-seen order
    std::set<vornet::model::ModelId> seen;
    for (const auto& elem : plain_children(node, "Elem")) {
      // Counted before the entry is checked, so faulty and repeated entries use up the limit too.
      if (auto ok = reference(); !ok) return ok;
      if (auto ok = only(elem, {"id"}, std::nullopt); !ok) {
        warn(std::move(ok.error()));
        continue;
      }
      auto e = id(elem, "id");
      if (!e) {
        warn(std::move(e.error()));
        continue;
      }
      if (!*e) {
        warn(error::make(IssueKind::Missing, "Element link Elem requires an id"));
        continue;
      }
      // insert reports whether the id is new, so A, B, A is stored as A, B. The set answers the
      // lookup and the vector keeps the order.
      if (seen.insert(**e).second) elements.push_back(**e);
    }
    if (elements.empty()) return fail(IssueKind::Missing, "Element link has no usable element");
    out.element_links.push_back({std::move(elements), std::move(**box), drawing});
    return {};
  }

  Status zone(const xml::Node& node) {
    if (auto ok = only(node, {"id", "name", "number", "category", "box", "stampBox"}, "PropertyList"); !ok) return ok;
    // Tests for the attributes themselves. The later test on z.box and z.stamp_box covers boxes
    // that are present but gave no region, where any placement failure has already been reported.
    if (!xml::attribute(node, "box") && !xml::attribute(node, "stampBox"))
      return fail(IssueKind::Missing, "Zone has neither box nor stampBox");
    Zone z;
    z.drawing = drawing;
    // A malformed id does not cost the zone: it is reported and z.id stays unset, as it does for
    // an absent one.
    if (auto zid = id(node, "id")) z.id = *zid;
    else warn(std::move(zid.error()));
    for (const auto& list : plain_children(node, "PropertyList"))
      for (const auto& property : plain_children(list, "Property")) {
        if (auto ok = reference(); !ok) return ok;
        if (auto ok = only(property, {"name", "value"}, std::nullopt); !ok) {
          warn(std::move(ok.error()));
          continue;
        }
        z.properties.push_back({trimmed(xml::attribute(property, "name"), 256),
                                trimmed(xml::attribute(property, "value"), 1024)});
      }
    z.box = optional_area(node, "box", "Zone");
    z.stamp_box = optional_area(node, "stampBox", "Zone stamp");
    if (!z.box && !z.stamp_box) return {};
    z.name = trimmed(xml::attribute(node, "name"), 256);
    z.number = trimmed(xml::attribute(node, "number"), 256);
    z.category = trimmed(xml::attribute(node, "category"), 256);
    out.zones.push_back(std::move(z));
    return {};
  }
};

}  // namespace

// Returns an error only for reasons that must stop the whole sheet. Trouble with one drawing or
// record goes to out.issues, and the result is still a success.
Status drawing_elements(const xml::Node& drawing, std::size_t index, SheetElements& out, Counters& counters,
                        const CancelCheck& cancelled) {
  std::vector<xml::Node> records;
  for (const auto& [list, record] : {std::pair{"LabelList", "Label"}, {"ElemLinkList", "Link"}, {"ZoneList", "Zone"}}) {
    for (const auto& r : lists(drawing, list, record)) {
      // Stops at one record past the limit, which is enough to prove the excess without copying
      // the rest. The break leaves the inner loop, but the following lists meet the same test at
      // their first record.
      if (records.size() > kMaxRecords) break;
      records.push_back(r);
    }
  }
  // The total runs over all drawings: with the limit of 16384 named in the message, 10000 records
  // in one drawing and 6385 in the next are refused.
  counters.records += std::min<std::uint64_t>(records.size(), kMaxRecords + 1);
  if (counters.records > kMaxRecords)
    return fail(IssueKind::WorkLimit, "More than 16384 element records on the source sheet");
  // Returns before the geometry is read, so a drawing without records adds no placement issue.
  if (records.empty()) return {};
  auto warn = [&](Issue issue) { out.issues.push_back(sheet_links::for_drawing(std::move(issue), index)); };
  if (plain_children(drawing, "View").size() > 1) {
    warn(error::make(IssueKind::Ambiguous, "Drawing has multiple element record views"));
    return {};
  }
  auto placement = geometry::read(drawing, out.width, out.height);
  if (!placement) {
    warn(std::move(placement.error()));
    return {};
  }
  Reader reader{out, counters, index, *placement, cancelled};
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Also true for i = 0, so a cancellation is noticed before the first record.
    if (i % 256 == 0)
      if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return c;
    const auto& r = records[i];
    // The records came from three fixed names, so what is neither Label nor Link is a Zone.
    Status read = r.name() == "Label" ? reader.label(r) : r.name() == "Link" ? reader.link(r) : reader.zone(r);
    if (!read) {
      // These two kinds concern the whole sheet and are passed up; other errors cost one record.
      if (read.error().kind == IssueKind::WorkLimit || read.error().kind == IssueKind::Cancelled) return read;
      warn(std::move(read.error()));
    }
  }
  return {};
}

// Checks the sheet before any drawing is read, then validates the source and the cancel check once
// more before returning. Failures there discard everything collected.
Result<SheetElements> read(const document::BimxDocument& doc, std::size_t occurrence, const CancelCheck& cancelled) {
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
  auto sheet = doc.sheet(occurrence);
  if (!sheet) return std::unexpected(sheet.error());
  const auto& catalog = doc.catalog();
  const auto& id = catalog.entries[occurrence].model_id;
  if (!id) return fail(IssueKind::Missing, "Missing source item GUID");
  // Checks the stored length before layout_xml loads the text, so an oversized member is refused
  // early. Without a usable layout index this step is skipped.
  if (const auto& l = (*sheet)->layout; l && *l < catalog.layouts.size()) {
    const auto member = catalog.layouts[*l].member;
    if (member >= catalog.members.size()) return fail(IssueKind::Malformed, "invalid catalog member");
    if (auto ok = sheet_links::check_xml_bytes(catalog.members[member].length); !ok) return std::unexpected(ok.error());
  }
  auto text = doc.layout_xml(occurrence, xml::stream::ProjectionKind::SheetElements, cancelled);
  if (!text) return std::unexpected(text.error());
  if (text->member >= catalog.members.size()) return fail(IssueKind::Malformed, "invalid catalog member");
  const Path& path = catalog.members[text->member].path;
  auto at = [&](Issue issue) { return std::unexpected(error::at(std::move(issue), path)); };
  auto parsed = xml::bounded(text->text(), vornet::xml::kSheetElements);
  if (!parsed) return at(parsed.error());
  auto described = catalog::layout::describe(parsed->root(), *id);
  if (!described) return at(described.error());
  // Both the layout XML and the catalog must say one page, since a box does not tell which page it
  // lies on.
  if (described->layout.pages != 1 || (*sheet)->pages != 1)
    return at(error::make(IssueKind::Unsupported, "Sheet element geometry has no multipage addressing"));
  if (!(*sheet)->tileset) return at(error::make(IssueKind::Missing, "Source sheet page count could not be verified"));
  SheetElements out;
  out.source = occurrence;
  out.page = (*sheet)->page;
  out.width = described->layout.width;
  out.height = described->layout.height;
  Counters counters;
  // A layout that describes a view has its drawings skipped: the result then holds the page and
  // size but no elements.
  if (!described->layout.view) {
    std::size_t n = 0;
    for (const auto& drawing : plain_children(described->sheet, "Drawing")) {
      if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return at(c.error());
      // n advances for each Drawing, with or without records, so the stored number is its position
      // among the sheet's drawings.
      if (auto ok = drawing_elements(drawing, n++, out, counters, cancelled); !ok) return at(ok.error());
    }
  }
  // Issues are collected without a path inside the drawings and all receive the layout member's
  // path here.
  for (auto& issue : out.issues) issue.path = path;
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
  return out;
}

}  // namespace vornet::bimx::metadata::sheet_elements
