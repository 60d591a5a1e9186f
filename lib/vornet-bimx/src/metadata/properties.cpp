// One element's metadata file: its fixed header, titled property blocks, and
// every piece of content the decoder does not know, kept as written.
#include <fmt/core.h>

#include "common.hpp"
#include "vornet-base/text.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/metadata/model.hpp"

namespace vornet::bimx::metadata::properties {

using namespace detail;

namespace {

// Error of the decoding helpers below: a bare message with no kind or path. decode turns it into a
// Malformed issue, and element_properties then adds the member's path.
struct Failure {
  std::string message;
};
template <class T>
using Decoded = std::expected<T, Failure>;

// UTF-8 continuation bytes look like 10xxxxxx, so masking with 0xC0 leaves 0x80 for them. For the
// two bytes C3 A9, offsets 0 and 2 pass and 1 fails. The size test comes first because s[at] must
// not be read at or past the end.
bool char_boundary(std::string_view s, std::uint64_t at) {
  return at <= s.size() && (at == s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

// Tests that the attribute is there, not what it holds. The value is copied out, so the result
// does not depend on the parsed document.
Decoded<std::string> required(const xml::Node& node, std::string_view name) {
  if (auto v = xml::attribute(node, name)) return std::string(*v);
  return std::unexpected(Failure{fmt::format("{} is missing required attribute {}", node.name(), debug_quote(name))});
}

// Half-open byte range of one attribute: start is the first byte of its name, end is one past the
// closing quote.
struct AttributeSpan {
  std::string name;
  std::uint64_t start = 0, end = 0;
};

// The attributes of an element's start tag as written, with their ranges.
std::vector<AttributeSpan> scan_start_tag(std::string_view s, std::uint64_t at) {
  // The offset passed in must be that of the tag's '<'. For <Elem id="7" a:b="x"> at 0 the first
  // loop stops at 5, and the spans are id 6..12 and a:b 13..20; the '>' at 20 ends the scan.
  std::vector<AttributeSpan> out;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = at + 1;
  while (i < s.size() && !space(s[i]) && s[i] != '>' && s[i] != '/') ++i;
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    if (i >= s.size() || s[i] == '>' || s[i] == '/') break;
    const std::size_t start = i;
    while (i < s.size() && !space(s[i]) && s[i] != '=') ++i;
    std::string name(s.substr(start, i - start));
    while (i < s.size() && (space(s[i]) || s[i] == '=')) ++i;
    if (i >= s.size()) break;
    // Searching for the same quote that opened the value lets the other quote, '>' and '/' stand
    // inside it without ending the scan.
    const char quote = s[i];
    const auto close = s.find(quote, i + 1);
    if (close == std::string_view::npos) break;
    i = close + 1;
    out.push_back({std::move(name), start, i});
  }
  return out;
}

// Both ends must lie on character boundaries within s, which also keeps substr in range and the
// copied text whole UTF-8. An empty range is accepted and gives an empty string.
Decoded<std::string> slice(std::string_view s, std::uint64_t start, std::uint64_t end) {
  if (start > end || !char_boundary(s, start) || !char_boundary(s, end))
    return std::unexpected(Failure{"invalid XML source range"});
  return std::string(s.substr(start, end - start));
}

// Appends to out what a node carries beyond the expected attributes and the one expected child
// name: attributes first, then child nodes in document order. decode_tree calls it once per level,
// so nested known elements are skipped here and get their own call.
Decoded<void> unknown(std::string_view s, const xml::Node& node, std::initializer_list<std::string_view> expected,
                      std::optional<std::string_view> child, const std::string& location,
                      std::vector<Unknown>& out) {
  const auto range = node.range();
  // Checked once up front, because the start tag scan and the closing tag search below both index
  // the source with these offsets.
  if (!char_boundary(s, range.start) || !char_boundary(s, range.end) || range.start > range.end)
    return std::unexpected(Failure{"invalid XML parent range"});
  // Filled on the first unknown attribute, so a node with nothing unusual is not scanned again.
  std::optional<std::vector<AttributeSpan>> spans;
  for (const auto& a : node.attributes()) {
    // A namespaced attribute counts as unknown even when its local name is in the expected list.
    const bool known = a.ns.empty() && std::find(expected.begin(), expected.end(), a.local) != expected.end();
    if (known) continue;
    if (!spans) spans = scan_start_tag(s, range.start);
    const std::string qualified = a.prefix.empty() ? a.local : a.prefix + ":" + a.local;
    // The qualified name alone is the fallback when the scan found no span of that name, so the
    // attribute still leaves a trace.
    std::string text = qualified;
    for (const auto& span : *spans)
      if (span.name == qualified) {
        auto t = slice(s, span.start, span.end);
        if (!t) return std::unexpected(t.error());
        text = std::move(*t);
        break;
      }
    out.push_back({location, std::move(text)});
  }
  for (auto c = node.first_child(); c; c = c->next_sibling()) {
    // With no expected child name, as for Info, each child element falls through and is kept as
    // unknown.
    if (c->is_element() && child && plain(*c, *child)) continue;
    if (c->is_text()) {
      const auto t = c->text();
      if (t.find_first_not_of(" \t\n\r") == std::string_view::npos) continue;
      // The end of a text run is worked out from its surroundings: the start of the next sibling
      // or, for the last child, the parent's closing tag. Slicing the source rather than using the
      // parsed text keeps entities such as &amp; as they were written.
      std::uint64_t end = 0;
      if (auto next = c->next_sibling()) {
        end = next->range().start;
      } else {
        const auto inner = s.substr(range.start, range.end - range.start);
        // The last "</" in the parent's range opens its own closing tag. In <A>hi</A> at offset 0
        // it is found at 5, so the text is 3..5.
        const auto close = inner.rfind("</");
        if (close == std::string_view::npos) return std::unexpected(Failure{"missing XML closing tag"});
        end = range.start + close;
      }
      auto text = slice(s, c->range().start, end);
      if (!text) return std::unexpected(text.error());
      out.push_back({location, std::move(*text)});
      continue;
    }
    auto text = slice(s, c->range().start, c->range().end);
    if (!text) return std::unexpected(text.error());
    out.push_back({location, std::move(*text)});
  }
  return {};
}

// A root that is not a plain Elem is an empty result, not an error; element_properties reports it
// as Unsupported. Once the root matches, a missing required attribute at any level fails the whole
// element, while unknown content is just collected.
Decoded<std::optional<Element>> decode_tree(std::string_view s, const xml::Node& root) {
  if (!plain(root, "Elem")) return std::optional<Element>{};
  Element e;
  auto id = required(root, "id");
  if (!id) return std::unexpected(id.error());
  auto parsed = vornet::model::ModelId::parse(*id);
  if (!parsed) return std::unexpected(Failure{parsed.error()});
  e.id = *parsed;
  auto name = required(root, "name");
  if (!name) return std::unexpected(name.error());
  e.name = std::move(*name);
  auto layer = required(root, "layer");
  if (!layer) return std::unexpected(layer.error());
  const auto l = parse_i32(*layer);
  if (!l) return std::unexpected(Failure{"Elem layer must fit i32"});
  e.layer = *l;
  auto floornum = required(root, "floornum");
  if (!floornum) return std::unexpected(floornum.error());
  const auto f = parse_i32(*floornum);
  if (!f) return std::unexpected(Failure{"Elem floornum must fit i32"});
  e.floornum = *f;
  auto type = required(root, "type");
  if (!type) return std::unexpected(type.error());
  e.type = std::move(*type);
  e.source = std::string(s);
  if (auto u = unknown(s, root, {"id", "name", "layer", "floornum", "type"}, "BIMxInfo", "Elem", e.unknown); !u)
    return std::unexpected(u.error());
  const auto infos = plain_children(root, "BIMxInfo");
  if (infos.size() > 1) return std::unexpected(Failure{"duplicate BIMxInfo containers are unsupported"});
  // An element without a BIMxInfo container is valid and comes back with no blocks.
  if (infos.empty()) return std::optional<Element>(std::move(e));
  if (auto u = unknown(s, infos[0], {}, "Block", "BIMxInfo", e.unknown); !u) return std::unexpected(u.error());
  for (const auto& block : plain_children(infos[0], "Block")) {
    // The number is the count of blocks stored so far, so it starts at 0. The third Info of the
    // second Block is reported as Block[1]/Info[2].
    const std::string where = fmt::format("Block[{}]", e.blocks.size());
    if (auto u = unknown(s, block, {"name"}, "Info", where, e.unknown); !u) return std::unexpected(u.error());
    auto title = required(block, "name");
    if (!title) return std::unexpected(title.error());
    vornet::document::Block b{std::move(*title), {}};
    for (const auto& info : plain_children(block, "Info")) {
      const std::string at = fmt::format("{}/Info[{}]", where, b.properties.size());
      if (auto u = unknown(s, info, {"key", "value", "unit"}, std::nullopt, at, e.unknown); !u)
        return std::unexpected(u.error());
      auto key = required(info, "key");
      if (!key) return std::unexpected(key.error());
      auto value = required(info, "value");
      if (!value) return std::unexpected(value.error());
      auto unit = required(info, "unit");
      if (!unit) return std::unexpected(unit.error());
      b.properties.push_back({std::move(*key), std::move(*value), std::move(*unit)});
    }
    e.blocks.push_back(std::move(b));
  }
  return std::optional<Element>(std::move(e));
}

}  // namespace

// The same bytes go to the parser and to decode_tree, because node ranges are used as offsets into
// them. Parser errors pass through with their own kind; decoding failures become Malformed.
Result<std::optional<Element>> decode(std::string_view bytes) {
  auto doc = xml::bounded(bytes, vornet::xml::kSmall);
  if (!doc) return std::unexpected(doc.error());
  auto decoded = decode_tree(bytes, doc->root());
  if (!decoded) return fail(IssueKind::Malformed, std::move(decoded.error().message));
  return std::move(*decoded);
}

// Finds the element's member through the identity index, reads it under a size limit and decodes
// it. Cancellation is checked before the lookup, between reading and decoding, and before
// returning.
Result<Element> element_properties(const document::BimxDocument& doc, IdentityIndex& index, std::size_t occurrence,
                                   const vornet::model::ModelId& id, const CancelCheck& cancelled) {
  constexpr const char* kCanceled = "Model loading canceled";
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
  auto package = model_metadata::model_package(doc, occurrence);
  if (!package) return std::unexpected(package.error());
  auto member = model_metadata::indexed_metadata_member(doc, index, true, *package, id);
  if (!member) return std::unexpected(member.error());
  const Member& m = doc.catalog().members[*member];
  // From here on the member is known, so each later error carries its path.
  auto at = [&](Issue issue) { return std::unexpected(with_path(std::move(issue), m.path)); };
  auto bytes = source::member(doc.source(), m, model_metadata::kElementLimit);
  if (!bytes) return at(bytes.error());
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return at(c.error());
  auto decoded = decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!decoded) return at(decoded.error());
  if (!*decoded) return at(error::make(IssueKind::Unsupported, "Expected Elem metadata root"));
  // The index was asked for this id, but the file states its own; a difference means the
  // properties belong to another element and must not be returned.
  if ((*decoded)->id != id) return at(error::make(IssueKind::Malformed, "Element filename/root GUID mismatch"));
  // Validated after the read and decode, so a source that no longer validates yields an error
  // instead of the decoded element.
  if (auto v = doc.validate_source(); !v) return at(v.error());
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return at(c.error());
  return std::move(**decoded);
}

}  // namespace vornet::bimx::metadata::properties
