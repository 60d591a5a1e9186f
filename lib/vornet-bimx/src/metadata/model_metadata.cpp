// Files of a model's metadata package, found by identity.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "common.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/metadata/model.hpp"

namespace vornet::bimx::metadata::model_metadata {

using namespace detail;

namespace {

// The identity of a file directly inside `parent` named "<identity>.xml".
std::optional<vornet::model::ModelId> candidate(const Member& member, const Path* parent) {
  // A null parent stands for the top level, where a path has one part. With a parent of two parts
  // the member must have exactly three, so files in deeper folders do not count.
  const std::size_t depth = parent ? parent->size() + 1 : 1;
  if (member.path.size() != depth) return std::nullopt;
  if (parent && !std::equal(parent->begin(), parent->end(), member.path.begin())) return std::nullopt;
  const std::string& name = member.path.back();
  const auto dot = name.rfind('.');
  // Splits at the last dot and wants three characters after it, so a name may contain earlier dots
  // as far as the identity parser accepts them.
  if (dot == std::string::npos || name.size() - dot - 1 != 3) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  // Lowers ASCII letters on a copy, so "XML" and "xml" both match. Two files differing only in
  // that way therefore yield the same identity.
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext != "xml") return std::nullopt;
  auto id = vornet::model::ModelId::parse(std::string_view(name).substr(0, dot));
  if (!id) return std::nullopt;
  return *id;
}

// The size test comes first and keeps std::equal from reading past the end of a shorter member
// path.
bool directly_inside(const Member& member, const Path& parent) {
  return member.path.size() == parent.size() + 1 && std::equal(parent.begin(), parent.end(), member.path.begin());
}

// Gives null for a position out of range as well as for an entry of another kind. The pointer
// refers into the catalog and must not outlive it.
const catalog::Model* model_of(const document::BimxDocument& doc, std::size_t occurrence) {
  const auto& entries = doc.catalog().entries;
  if (occurrence >= entries.size()) return nullptr;
  return std::get_if<catalog::Model>(&entries[occurrence].kind);
}

}  // namespace

// Returns a position in the catalog's member list, not an entry position. Missing and ambiguous
// references share one message, so callers have to tell them apart by kind.
Result<std::size_t> model_package(const document::BimxDocument& doc, std::size_t occurrence) {
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  if (occurrence >= doc.catalog().entries.size()) return fail(IssueKind::Missing, "Missing model occurrence");
  const auto* model = model_of(doc, occurrence);
  if (!model) return fail(IssueKind::Unsupported, "Not a model occurrence");
  if (const auto one = model->mdp.single()) return *one;
  if (std::holds_alternative<catalog::Reference::Missing>(model->mdp.value))
    return fail(IssueKind::Missing, "Model metadata unavailable or ambiguous");
  return fail(IssueKind::Ambiguous, "Model metadata unavailable or ambiguous");
}

// Looks up a file by identity in a table that is built on the first request for a package and
// reused afterwards. The key is the package position, or nullopt for the top level, and says
// nothing about the document, so one index must not be shared between documents.
Result<std::size_t> indexed_metadata_member(const document::BimxDocument& doc, IdentityIndex& index, bool packaged,
                                            std::size_t package, const vornet::model::ModelId& id) {
  const auto& members = doc.catalog().members;
  if (packaged && package >= members.size()) return fail(IssueKind::Malformed, "invalid catalog member");
  const std::optional<std::size_t> key = packaged ? std::optional(package) : std::nullopt;
  auto it = index.packages.find(key);
  if (it == index.packages.end()) {
    ++index.builds;
    // Keeps all positions of an identity so that duplicates are reported as Ambiguous instead of
    // the last one winning.
    std::map<vornet::model::ModelId, std::vector<std::size_t>> files;
    const Path* parent = packaged ? &members[package].path : nullptr;
    for (std::size_t i = 0; i < members.size(); ++i)
      if (auto found = candidate(members[i], parent)) files[*found].push_back(i);
    // A table without files is stored too, which spares a new scan for each failed lookup.
    it = index.packages.emplace(key, std::move(files)).first;
  }
  auto found = it->second.find(id);
  if (found == it->second.end()) return fail(IssueKind::Missing, fmt::format("Missing model metadata XML for {}", id.to_string()));
  if (found->second.size() > 1)
    return fail(IssueKind::Ambiguous, fmt::format("Ambiguous model metadata XML for {}", id.to_string()));
  if (found->second.front() >= members.size()) return fail(IssueKind::Malformed, "Invalid metadata member index");
  return found->second.front();
}

// Follows the entry to its package and then to the file in it that carries the model's own
// identity. The member path is returned with the bytes so that callers can attach it to parse
// errors.
Result<ModelXml> model_xml(const document::BimxDocument& doc, IdentityIndex& index, std::size_t occurrence) {
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  const auto& entries = doc.catalog().entries;
  if (occurrence >= entries.size() || !entries[occurrence].model_id)
    return fail(IssueKind::Missing, "Missing model occurrence identity");
  auto package = model_package(doc, occurrence);
  if (!package) return std::unexpected(package.error());
  auto member = indexed_metadata_member(doc, index, true, *package, *entries[occurrence].model_id);
  if (!member) return std::unexpected(member.error());
  const Member& m = doc.catalog().members[*member];
  auto bytes = source::member(doc.source(), m, kModelXmlLimit);
  if (!bytes) return std::unexpected(bytes.error());
  return ModelXml{std::move(*bytes), m.path};
}

// Lists identities in catalog order straight from the members, without the index, so an identity
// with two files appears twice.
Result<ElementIdList> element_ids(const document::BimxDocument& doc, std::size_t occurrence,
                                  const CancelCheck& cancelled) {
  auto package = model_package(doc, occurrence);
  if (!package) return std::unexpected(package.error());
  const auto& members = doc.catalog().members;
  if (*package >= members.size()) return fail(IssueKind::Malformed, "invalid catalog member");
  const Path& parent = members[*package].path;
  ElementIdList out;
  for (const Member& m : members) {
    if (!directly_inside(m, parent)) continue;
    // Polls for cancellation when the number of found identities is a multiple of 4096, including
    // zero before the first hit.
    if (out.ids.size() % 4096 == 0)
      if (auto c = operation::check_cancelled(cancelled, "Element metadata scan canceled"); !c)
        return std::unexpected(c.error());
    // The cap is tested before the next name is examined. The list is marked incomplete as soon as
    // another file directly inside the package follows a full list.
    if (out.ids.size() >= kMaxElementIds) {
      out.complete = false;
      break;
    }
    if (auto id = candidate(m, &parent)) out.ids.push_back(*id);
  }
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  return out;
}

// Returns the positions of catalog entries, not of members, whose package holds exactly one file
// for the identity. Models without a single package are passed over.
Result<std::vector<std::size_t>> element_models(const document::BimxDocument& doc, IdentityIndex& index,
                                                const vornet::model::ModelId& id, const CancelCheck& cancelled) {
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  std::vector<std::size_t> out;
  bool ambiguous = false;
  const auto& entries = doc.catalog().entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* model = std::get_if<catalog::Model>(&entries[i].kind);
    if (!model) continue;
    const auto package = model->mdp.single();
    if (!package) continue;
    if (auto c = operation::check_cancelled(cancelled, "Element model lookup canceled"); !c)
      return std::unexpected(c.error());
    auto member = indexed_metadata_member(doc, index, true, *package, id);
    if (member) out.push_back(i);
    else if (member.error().kind == IssueKind::Ambiguous) ambiguous = true;
    else if (member.error().kind != IssueKind::Missing) return std::unexpected(member.error());
  }
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  if (!out.empty()) return out;
  if (ambiguous) return fail(IssueKind::Ambiguous, fmt::format("Ambiguous model metadata XML for {}", id.to_string()));
  return fail(IssueKind::Missing, fmt::format("Element {} is not published in a 3D model", id.to_string()));
}

// Sorts a model's elements into rooms and glazing hosts by reading each element file. An entry
// that is no model or has no single package gives an empty result here, where model_package would
// give an error.
Result<vornet::model::SourceElementKinds> model_element_kinds(const document::BimxDocument& doc, IdentityIndex& index,
                                                      std::size_t occurrence, const CancelCheck& cancelled) {
  constexpr const char* kCanceled = "Element metadata scan canceled";
  vornet::model::SourceElementKinds out;
  const auto* model = model_of(doc, occurrence);
  if (!model) return out;
  const auto package = model->mdp.single();
  if (!package) return out;
  const auto& members = doc.catalog().members;
  if (*package >= members.size()) return fail(IssueKind::Malformed, "invalid catalog member");
  const Path& parent = members[*package].path;
  std::uint64_t budget = kKindsBudget;
  for (const Member& m : members) {
    if (!directly_inside(m, parent)) continue;
    if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
    const auto id = candidate(m, &parent);
    // A file above the size limit is skipped and costs no budget.
    if (!id || m.length > kElementLimit) continue;
    // Testing before subtracting keeps the unsigned budget from wrapping. Once a file no longer
    // fits, the scan ends and what was found so far is kept.
    if (budget < m.length) break;
    budget -= m.length;
    auto bytes = source::member(doc.source(), m, kElementLimit);
    if (!bytes) {
      // A changed source makes everything read so far doubtful and fails the call, while another
      // unreadable file costs just that element.
      if (bytes.error().kind == IssueKind::SourceChanged) return std::unexpected(bytes.error());
      continue;
    }
    const auto kind = zones::element_kind(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), *id);
    if (std::holds_alternative<std::monostate>(kind)) continue;
    // The lookup fails for an identity with two files in the package, so such an element is left
    // out instead of being classified by one of them.
    if (!indexed_metadata_member(doc, index, true, *package, *id)) continue;
    if (std::holds_alternative<zones::Zone>(kind)) out.rooms.insert(*id);
    else out.glazing_hosts[*id] = std::get<vornet::model::GlazingHost>(kind);
  }
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
  return out;
}

}  // namespace vornet::bimx::metadata::model_metadata

namespace vornet::bimx::metadata::zones {

// Classifies an element file by its type attribute. The empty Kind covers unparsable text, another
// root, an unknown type, and an id that differs from the identity in the file name.
Kind element_kind(std::string_view bytes, const vornet::model::ModelId& expected) {
  auto doc = xml::bounded(bytes, vornet::xml::kSmall);
  if (!doc) return {};
  const auto root = doc->root();
  if (!detail::plain(root, "Elem")) return {};
  const auto id = detail::parse_id(xml::attribute(root, "id"));
  if (!id || *id != expected) return {};
  const auto type = xml::attribute(root, "type").value_or("");
  if (type == "ROOM") return Zone{};
  if (type == "WIND" || type == "DOOR") return vornet::model::GlazingHost::WindowOrDoor;
  if (type == "CWAL") return vornet::model::GlazingHost::CurtainWall;
  if (type == "WAL2" || type == "CEIL") return vornet::model::GlazingHost::WallOrCeiling;
  return {};
}

}  // namespace vornet::bimx::metadata::zones

namespace vornet::bimx::metadata {

// Finds the level of a story by its number in the model's own XML.
Result<double> story_level(const document::BimxDocument& doc, IdentityIndex& index, std::size_t occurrence,
                           std::int32_t number) {
  auto xml_bytes = model_metadata::model_xml(doc, index, occurrence);
  if (!xml_bytes) return std::unexpected(xml_bytes.error());
  auto parsed = xml::bounded(
      std::string_view(reinterpret_cast<const char*>(xml_bytes->bytes.data()), xml_bytes->bytes.size()),
      vornet::xml::kStandard);
  if (!parsed) return std::unexpected(parsed.error());
  std::optional<xml::Node> match;
  for (const auto& stories : detail::local_children(parsed->root(), "Stories"))
    for (const auto& story : detail::local_children(stories, "Story")) {
      const auto n = detail::parse_i32(xml::attribute(story, "number").value_or(""));
      // Stories with an unreadable number are passed over, so they do not block the one asked for.
      if (!n || *n != number) continue;
      // The search goes on through all Stories elements after a match, because a repeated number
      // leaves the level undecided.
      if (match) return detail::fail(IssueKind::Unsupported, "Ambiguous drawing story number");
      match = story;
    }
  if (!match) return detail::fail(IssueKind::Unsupported, "Missing drawing story number");
  const auto level = detail::parse_f64(xml::attribute(*match, "level").value_or(""));
  if (!level || !std::isfinite(*level) || std::fabs(*level) > 1e12)
    return detail::fail(IssueKind::Unsupported, "Invalid drawing story level");
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  return *level;
}

}  // namespace vornet::bimx::metadata
