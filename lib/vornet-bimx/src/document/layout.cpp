/*
 * Supplies a sheet's layout, either as XML text or parsed. layout_xml resolves the occurrence to a
 * catalog layout record, and read_layout_xml takes the text from that record or streams it from
 * the source. layout_metadata prefers a layout the catalog has already parsed; otherwise it gets
 * the text through layout_xml and parses the part for the entry's model id.
 */
#include "vornet-bimx/document.hpp"

namespace vornet::bimx::document {

Result<LayoutXml> BimxDocument::layout_xml(std::size_t occurrence, xml::stream::ProjectionKind kind,
                                           const CancelCheck& cancelled) const {
  if (auto ok = operation::check_cancelled(cancelled, "Layout metadata reading canceled"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = source_->validate(); !ok) return std::unexpected(std::move(ok.error()));
  // Tested before the sheet lookup, so in a BXCN package even an occurrence out of range gets this
  // error.
  if (std::holds_alternative<catalog::form::Bxcn>(catalog_.form))
    return error::fail(IssueKind::Unsupported, "BXCN binary sheet descriptors are not interpreted");
  auto sheet = this->sheet(occurrence);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  const auto& layout = (*sheet)->layout;
  if (!layout || *layout >= catalog_.layouts.size()) return error::fail(IssueKind::Missing, "Layout metadata unavailable");
  return read_layout_xml(catalog_.layouts[*layout], kind, cancelled);
}

Result<LayoutXml> BimxDocument::read_layout_xml(const catalog::LayoutRecord& record, xml::stream::ProjectionKind kind,
                                                const CancelCheck& cancelled) const {
  if (record.member >= catalog_.members.size()) return error::fail(IssueKind::Malformed, "invalid catalog member");
  const Member& member = catalog_.members[record.member];
  if (!record.issues.empty()) return std::unexpected(record.issues.front());
  LayoutXml out;
  out.member = record.member;
  out.length = member.length;
  // Text held by the record is lent as a view, so the result must not outlive the catalog. On this
  // path kind and cancelled have no effect and drawing_ranges keeps its default.
  if (record.xml) {
    out.xml = std::string_view(*record.xml);
    return out;
  }
  auto projection = xml::stream::member(*source_, member, kind, cancelled);
  if (!projection) return std::unexpected(std::move(projection.error()));
  out.xml = std::move(projection->text);
  out.drawing_ranges = std::move(projection->drawings);
  return out;
}

Result<catalog::Layout> BimxDocument::layout_metadata(std::size_t occurrence) const {
  if (auto ok = source_->validate(); !ok) return std::unexpected(std::move(ok.error()));
  auto sheet = this->sheet(occurrence);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  // A missing or out-of-range layout index is not reported here; it falls through to layout_xml,
  // which turns it into the Missing error.
  if (const auto& index = (*sheet)->layout; index && *index < catalog_.layouts.size())
    if (const auto& layout = catalog_.layouts[*index].layout) return *layout;
  auto text = layout_xml(occurrence, xml::stream::ProjectionKind::Layouts, CancelCheck{});
  if (!text) return std::unexpected(std::move(text.error()));
  // Indexing without a check relies on sheet() having accepted this occurrence above.
  const auto& id = catalog_.entries[occurrence].model_id;
  if (!id) return error::fail(IssueKind::Missing, "Missing sheet publishing identity");
  if (text->member >= catalog_.members.size()) return error::fail(IssueKind::Malformed, "invalid catalog member");
  auto parsed = catalog::layout::parse_descriptor(text->text(), *id);
  if (!parsed) return std::unexpected(error::at(std::move(parsed.error()), catalog_.members[text->member].path));
  return std::move(*parsed);
}

}  // namespace vornet::bimx::document
