/*
 * Gives the catalog code its shared lookups and checks: strict access to XML children and
 * attributes, and the mapping from model ids to archive members. lookup builds a map keyed by id
 * and extension, resolve queries it, and selected_payload turns a model's chosen reference into a
 * member index. A reference is missing, ambiguous or a single member, and an ambiguous one is
 * reported instead of being settled by picking a candidate. The member indices stored here are
 * positions in the member list, so they hold only while that list keeps its order.
 */
#include <fmt/core.h>

#include <algorithm>

#include "vornet-bimx/catalog/catalog.hpp"

namespace vornet::bimx::catalog {

Issue issue(IssueKind kind, const Path& path, std::optional<ByteRange> range, std::string message) {
  Issue out = error::make(kind, std::move(message));
  out.path = path;
  out.range = range;
  return out;
}

// Matches only elements outside any namespace, so an element of the same local name in a namespace
// is passed over.
bool named(const xml::Node& node, std::string_view name) {
  return node.is_element() && node.ns().empty() && node.name() == name;
}

// A node that is not an element also ends in the error, with an empty element name in the message.
// For an element the text reads like "PublisherItem missing required id".
std::expected<std::string, std::string> required(const xml::Node& element, std::string_view name) {
  if (element.is_element())
    if (auto value = xml::attribute(element, name)) return std::string(*value);
  const std::string_view local = element.is_element() ? element.name() : std::string_view{};
  return std::unexpected(fmt::format("{} missing required {}", local, name));
}

// The scan goes on after the first match, because a second one must turn the result into an error.
Result<xml::Node> single(const xml::Node& element, std::string_view name) {
  std::optional<xml::Node> found;
  for (auto child = element.first_child(); child; child = child->next_sibling()) {
    if (!named(*child, name)) continue;
    if (found) return error::fail(IssueKind::Ambiguous, fmt::format("ambiguous {}: multiple nodes", name));
    found = *child;
  }
  if (!found) return error::fail(IssueKind::Missing, fmt::format("missing {}", name));
  return *found;
}

std::expected<void, std::string> profile(const xml::Node& element) {
  const auto version = xml::attribute(element, "bimxFile_FormatVersion");
  // The version is compared as text, so "1.00" is refused although it is numerically equal to 1.0.
  if (version && (*version == "1.0" || *version == "1.1")) return {};
  return std::unexpected(std::string("unsupported bimxFile_FormatVersion: need 1.0 or 1.1"));
}

// Gathers indices per key first and decides afterwards, since a key is known to be unique only
// once all members were seen. If members 3 and 7 share an id and have the extensions "SDA" and
// "sda", both fall under the key with "sda" and the result is Ambiguous over {3, 7}.
ReferenceMap lookup(const std::vector<Member>& members) {
  std::map<std::pair<model::ModelId, std::string>, std::vector<std::size_t>> gathered;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Path& path = members[i].path;
    // Members inside nested containers have longer paths and are left out.
    if (path.size() != 1) continue;
    const std::string& name = path[0];
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    auto id = model::ModelId::parse(std::string_view(name).substr(0, dot));
    if (!id) continue;
    std::string extension = name.substr(dot + 1);
    // Lowers ASCII letters only, so the result does not depend on the locale.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    gathered[{*id, std::move(extension)}].push_back(i);
  }
  ReferenceMap out;
  for (auto& [key, indices] : gathered) {
    if (indices.size() == 1)
      out.emplace(key, Reference::one(indices[0]));
    else
      out.emplace(key, Reference{Reference::Ambiguous{std::make_shared<const std::vector<std::size_t>>(std::move(indices))}});
  }
  return out;
}

// The extension must be given in lower case and without the dot, as lookup stores it. An entry
// without an id resolves to missing.
Reference resolve(const std::optional<model::ModelId>& id, std::string_view extension, const ReferenceMap& map) {
  if (!id) return Reference::missing();
  auto it = map.find({*id, std::string(extension)});
  return it == map.end() ? Reference::missing() : it->second;
}

// Follows model.selected strictly: when the selected reference fails, the other kind is not tried.
Result<Payload> selected_payload(const Model& model, const std::vector<Member>& members) {
  const Reference* reference = nullptr;
  const char* label = nullptr;
  switch (model.selected) {
    case PayloadKind::None:
      return std::unexpected(issue(IssueKind::Missing, {"index.xml"}, std::nullopt,
                                   "missing model geometry (SDA or legacy .bimx)"));
    case PayloadKind::Sda:
      reference = &model.sda;
      label = "model SDA";
      break;
    case PayloadKind::Legacy:
      reference = &model.legacy;
      label = "legacy model .bimx";
      break;
  }
  if (std::holds_alternative<Reference::Missing>(reference->value))
    return std::unexpected(issue(IssueKind::Missing, {"index.xml"}, std::nullopt, fmt::format("missing {}", label)));
  if (std::holds_alternative<Reference::Ambiguous>(reference->value))
    return std::unexpected(issue(IssueKind::Ambiguous, {"index.xml"}, std::nullopt,
                                 fmt::format("ambiguous {}; no candidate selected", label)));
  // The two returns above leave only a single member here, which the dereference needs.
  const std::size_t index = *reference->single();
  if (index >= members.size()) return error::fail(IssueKind::Malformed, "invalid model catalog member");
  return Payload{model.selected, index};
}

// Missing and ambiguous issues on the entry are tolerated, because the references a sheet needs
// are checked directly below; an issue of another kind makes the sheet not ready.
bool ready(const Catalog& catalog, const Entry& entry) {
  const auto* sheet = std::get_if<Sheet>(&entry.kind);
  if (!sheet || !entry.model_id || !entry.title) return false;
  for (const auto& i : entry.issues)
    if (i.kind != IssueKind::Missing && i.kind != IssueKind::Ambiguous) return false;
  const auto layout_xml = sheet->layout_xml.single();
  const auto package = sheet->package.single();
  if (!layout_xml || !package || *package >= catalog.members.size()) return false;
  if (catalog.members[*package].kind != MemberKind::Bxpk) return false;
  if (!sheet->layout || *sheet->layout >= catalog.layouts.size()) return false;
  const LayoutRecord& record = catalog.layouts[*sheet->layout];
  // A record without issues passes if its descriptor was parsed or if it holds no XML text at all.
  return record.issues.empty() && (record.layout || !record.xml);
}

std::optional<std::size_t> find_member(const std::vector<Member>& members, const Path& path) {
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].path == path) return i;
  return std::nullopt;
}

}  // namespace vornet::bimx::catalog
