/*
 * Reads the XML descriptor of a published sheet into a Layout, checking its format version, ids,
 * page count and size. describe and parse_descriptor stop at the first fault and return it as an
 * error. layout_record runs the same checks through profile, sheet_node and descriptor, but
 * returns a record in every case, with the fault stored as an issue beside whatever was obtained
 * before it. The caller supplies the expected id, which ties the descriptor to its member.
 */
#include <fmt/core.h>

#include <cmath>

#include "../numbers.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-bimx/bxcn/storage.hpp"
#include "vornet-bimx/catalog/catalog.hpp"

namespace vornet::bimx::catalog::layout {

namespace {

std::expected<model::ModelId, std::string> guid(std::string_view text) { return model::ModelId::parse(text); }

// Parses a sheet dimension.
std::expected<double, std::string> extent(const xml::Node& root, std::string_view name) {
  auto text = required(root, name);
  if (!text) return std::unexpected(text.error());
  auto value = parse_f64(*text);
  if (!value) return std::unexpected(fmt::format("invalid {}", name));
  // The finiteness test refuses infinity and NaN, the second test zero and negative numbers; "0"
  // and "-5" both give the "must be positive and finite" message.
  if (!std::isfinite(*value) || !(*value > 0)) return std::unexpected(fmt::format("{} must be positive and finite", name));
  return *value;
}

}  // namespace

// Layout and View compete for one place: two of either, or one of each, are ambiguous. Only direct
// children count.
Result<xml::Node> sheet_node(const xml::Node& root) {
  std::optional<xml::Node> found;
  for (auto child = root.first_child(); child; child = child->next_sibling()) {
    if (!named(*child, "Layout") && !named(*child, "View")) continue;
    if (found)
      return error::fail(IssueKind::Ambiguous, "ambiguous sheet descriptor: multiple Layout/View nodes");
    found = *child;
  }
  if (!found) return error::fail(IssueKind::Missing, "missing Layout or direct View");
  return *found;
}

// Works through the checks one by one and fills the output at the end, so the first failing check
// decides the message and a partly filled Layout is not returned. The item id and the page count
// are tested before the sheet's id is parsed.
std::expected<Layout, std::string> descriptor(const xml::Node& root, const xml::Node& sheet,
                                              const model::ModelId& expected) {
  Layout out;
  auto item_id = required(root, "id");
  if (!item_id) return std::unexpected(item_id.error());
  auto item = guid(*item_id);
  if (!item) return std::unexpected(item.error());
  // Compares parsed ids instead of their text; the original text is still what goes into item_id.
  if (*item != expected) return std::unexpected(std::string("PublisherItem id does not match member GUID"));
  auto sheet_id = required(sheet, "id");
  if (!sheet_id) return std::unexpected(sheet_id.error());
  auto pages_text = required(root, "pages");
  if (!pages_text) return std::unexpected(pages_text.error());
  auto pages = parse_unsigned<std::uint32_t>(*pages_text);
  if (!pages) return std::unexpected(std::string("invalid pages"));
  if (*pages == 0) return std::unexpected(std::string("pages must be positive"));
  // sheet_node lets through only Layout and View, so any other name than Layout means View here.
  out.view = sheet.name() != "Layout";
  auto sheet_guid = guid(*sheet_id);
  if (!sheet_guid) return std::unexpected(sheet_guid.error());
  auto name = required(sheet, "name");
  if (!name) return std::unexpected(name.error());
  auto number = required(sheet, "number");
  if (!number) return std::unexpected(number.error());
  auto width = extent(root, "width");
  if (!width) return std::unexpected(width.error());
  auto height = extent(root, "height");
  if (!height) return std::unexpected(height.error());
  out.item_id = std::move(*item_id);
  out.sheet_id = std::move(*sheet_id);
  out.name = std::move(*name);
  out.number = std::move(*number);
  out.item = *item;
  out.sheet = *sheet_guid;
  out.width = *width;
  out.height = *height;
  out.pages = *pages;
  return out;
}

// Missing or multiple sheet nodes keep the kind sheet_node gave them, while every descriptor fault
// becomes Malformed because descriptor returns only text.
Result<Described> describe(const xml::Node& root, const model::ModelId& expected) {
  if (!named(root, "PublisherItem")) return error::fail(IssueKind::Unsupported, "Need PublisherItem XML root");
  if (auto ok = profile(root); !ok) return error::fail(IssueKind::Unsupported, ok.error());
  auto sheet = sheet_node(root);
  if (!sheet) return std::unexpected(sheet.error());
  auto layout = descriptor(root, *sheet, expected);
  if (!layout) return error::fail(IssueKind::Malformed, layout.error());
  return Described{std::move(*layout), *sheet};
}

Result<Layout> parse_descriptor(std::string_view bytes, const model::ModelId& expected) {
  auto doc = xml::bounded(bytes, vornet::xml::kStandard);
  if (!doc) return std::unexpected(doc.error());
  auto described = describe(doc->root(), expected);
  if (!described) return std::unexpected(described.error());
  // Only the Layout leaves this function; the sheet node is dropped together with the parsed
  // document.
  return std::move(described->layout);
}

// Reads the member up to kLayoutLimit and passes the result on unchecked, since the overload below
// turns a failed read into an issue.
LayoutRecord layout_record(source::ReadAt& source, const Member& member, std::size_t index,
                           const model::ModelId& expected) {
  return layout_record(source::member(source, member, kLayoutLimit), member, index, expected);
}

// The record fills in stages: the member index, then the XML text, then the layout. A record with
// text but no layout therefore carries the issue that explains it.
LayoutRecord layout_record(Result<source::Bytes> bytes, const Member& member, std::size_t index,
                           const model::ModelId& expected) {
  LayoutRecord record;
  record.member = index;
  if (!bytes) {
    // A read error is stored as it came, without the member path that problem adds to later
    // issues.
    record.issues.push_back(std::move(bytes.error()));
    return record;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto problem = [&](IssueKind kind, std::string message) {
    record.issues.push_back(issue(kind, member.path, std::nullopt, std::move(message)));
  };
  auto doc = xml::bounded(text, vornet::xml::kStandard);
  if (!doc) {
    Issue parsed = std::move(doc.error());
    problem(parsed.kind, std::move(parsed.message));
    // When parsing failed the encoding is unproven, so the text is kept only if it is valid UTF-8.
    if (vornet::is_valid_utf8(text)) record.xml = std::string(text);
    return record;
  }
  // Stored ahead of the remaining checks, so the text stays available when the root, version or
  // descriptor is refused.
  record.xml = std::string(text);
  const xml::Node root = doc->root();
  if (!named(root, "PublisherItem")) {
    problem(IssueKind::Unsupported, "need PublisherItem XML root");
    return record;
  }
  if (auto ok = profile(root); !ok) {
    problem(IssueKind::Unsupported, ok.error());
    return record;
  }
  auto sheet = sheet_node(root);
  if (!sheet) {
    problem(sheet.error().kind, std::move(sheet.error().message));
    return record;
  }
  auto layout = descriptor(root, *sheet, expected);
  if (!layout) {
    problem(IssueKind::Malformed, std::move(layout.error()));
    return record;
  }
  record.layout = std::move(*layout);
  return record;
}

}  // namespace vornet::bimx::catalog::layout
