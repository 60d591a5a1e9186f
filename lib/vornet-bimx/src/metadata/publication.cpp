// Publication facts of a model and the project's site and texts.
#include <fmt/core.h>

#include <cmath>

#include "common.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/metadata/published.hpp"
#include "vornet-bimx/model/legacy.hpp"

namespace vornet::bimx::metadata {

using namespace detail;

namespace publication {

namespace {

// Counted in bytes, not characters. It bounds the text gathered by scalar and the Converter
// version.
constexpr std::size_t kFieldLimit = 4096;

// Looks at direct children only. None gives an empty optional, a second match gives an Ambiguous
// error, so callers must test both the Result and the optional inside it.
Result<std::optional<xml::Node>> unique(const xml::Node& parent, std::string_view name) {
  std::optional<xml::Node> found;
  for (auto c = parent.first_child(); c; c = c->next_sibling()) {
    if (!plain(*c, name)) continue;
    if (found) return fail(IssueKind::Ambiguous, fmt::format("Ambiguous published {}", name));
    found = *c;
  }
  return found;
}

// Joins the direct text nodes of an element that may have no child elements. Other nodes, such as
// a comment between two pieces of text, are skipped and the pieces are joined without a gap.
Result<std::string> scalar(const xml::Node& element) {
  if (!element.elements().empty()) return fail(IssueKind::Malformed, "Expected scalar publication field");
  std::string out;
  for (auto c = element.first_child(); c; c = c->next_sibling()) {
    if (!c->is_text()) continue;
    // Tested before appending, so out does not grow past the limit: with 4000 bytes held, 96 more
    // fit and 97 fail.
    if (out.size() + c->text().size() > kFieldLimit)
      return fail(IssueKind::ResourceLimit, "Publication field exceeds 4096 UTF-8 bytes");
    out += c->text();
  }
  return out;
}

// Lenient by design of its loop: an entry whose number does not parse or whose name is absent
// after trimming is left out, and the rest are still read.
std::vector<Story> stories(const xml::Node& list) {
  std::vector<Story> out;
  for (const auto& story : plain_children(list, "Story")) {
    // Counts the stories kept, so skipped entries do not use up the 1024 places.
    if (out.size() >= 1024) break;
    const auto number = parse_i32(trim(xml::attribute(story, "number").value_or("")));
    if (!number) continue;
    auto name = trimmed(xml::attribute(story, "name"), 256);
    if (!name) continue;
    out.push_back({*number, std::move(*name)});
  }
  return out;
}

}  // namespace

// Expects the projected publication text, not necessarily a full metadata file. Repeated or
// malformed scalar fields fail the whole parse; fields that are absent leave the defaults of
// Publication in place.
Result<Publication> parse_selected(std::string_view text) {
  auto doc = xml::bounded(text, vornet::xml::kLarge);
  if (!doc) return std::unexpected(doc.error());
  const auto root = doc->root();
  // provenance::format would also accept a Metadata root, so the two roots allowed here have to be
  // checked first.
  if (!plain(root, "PublisherItem") && !plain(root, "bimx_metadata"))
    return fail(IssueKind::Unsupported, "Expected PublisherItem or bimx_metadata publication root");
  // Called for its version check alone; the format it returns is not kept.
  if (auto f = provenance::format(root); !f) return std::unexpected(f.error());
  Publication out;
  auto nav = unique(root, "RestrictedNavigation");
  if (!nav) return std::unexpected(nav.error());
  if (*nav) {
    auto value = scalar(**nav);
    if (!value) return std::unexpected(value.error());
    // Surrounding space is tolerated, so " 1 " means restricted, but a word such as "true" is
    // Malformed.
    const auto t = trim(*value);
    if (t == "0") out.restricted_navigation = false;
    else if (t == "1") out.restricted_navigation = true;
    else return fail(IssueKind::Malformed, "RestrictedNavigation must be 0 or 1");
  }
  auto converter = unique(root, "Converter");
  if (!converter) return std::unexpected(converter.error());
  if (*converter)
    if (const auto v = xml::attribute(**converter, "version")) {
      if (v->size() > kFieldLimit) return fail(IssueKind::ResourceLimit, "Publication field exceeds 4096 UTF-8 bytes");
      out.converter_version = std::string(*v);
    }
  auto ac = unique(root, "ACVersion");
  if (!ac) return std::unexpected(ac.error());
  if (*ac) {
    auto value = scalar(**ac);
    if (!value) return std::unexpected(value.error());
    // Stored as gathered, without the trimming applied to RestrictedNavigation.
    out.ac_version = std::move(*value);
  }
  // Unlike the fields above, an ambiguous Stories list does not fail the parse; stories then stays
  // as it was.
  if (auto list = unique(root, "Stories"); list && *list) out.stories = stories(**list);
  return out;
}

}  // namespace publication

// Chooses which metadata member describes a model. The occurrence must exist, be a model and have
// an identity, since the index lookup is by that identity.
Result<std::size_t> publication_member(const document::BimxDocument& doc, IdentityIndex& index, std::size_t occurrence) {
  const auto& entries = doc.catalog().entries;
  if (occurrence >= entries.size()) return fail(IssueKind::Missing, "Missing model occurrence");
  const auto* model = std::get_if<catalog::Model>(&entries[occurrence].kind);
  if (!model) return fail(IssueKind::Unsupported, "Not a model occurrence");
  const auto& id = entries[occurrence].model_id;
  if (!id) return fail(IssueKind::Missing, "Missing published model identity");
  // A model whose mdp reference is Missing has no package to look in, so the lookup runs with the
  // flag false and 0 in the package position. Otherwise model_package has to resolve first, and
  // its failure is returned.
  if (std::holds_alternative<catalog::Reference::Missing>(model->mdp.value))
    return model_metadata::indexed_metadata_member(doc, index, false, 0, *id);
  auto package = model_metadata::model_package(doc, occurrence);
  if (!package) return std::unexpected(package.error());
  return model_metadata::indexed_metadata_member(doc, index, true, *package, *id);
}

// Two routes lead to parse_selected: a standalone document supplies Metadata.xml from its archive,
// while other supported forms stream the indexed member. Both pass through the Publication
// projection first, and parse errors get the path of the XML they came from.
Result<publication::Publication> publication_metadata(const document::BimxDocument& doc, IdentityIndex& index,
                                                      std::size_t occurrence) {
  // The source is validated here and again after parsing, so a result is returned only when it
  // held on both sides of the read.
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  const auto& catalog = doc.catalog();
  if (occurrence >= catalog.entries.size()) return fail(IssueKind::Missing, "Missing model occurrence");
  if (!std::holds_alternative<catalog::Model>(catalog.entries[occurrence].kind))
    return fail(IssueKind::Unsupported, "Not a model occurrence");
  if (std::holds_alternative<catalog::form::Bxcn>(catalog.form))
    return fail(IssueKind::Unsupported,
                "BXCN binary publication fields are not interpreted; use producer_metadata for supported provenance");
  if (std::holds_alternative<catalog::form::Standalone>(catalog.form)) {
    auto xml_file = standalone_metadata_xml(doc, occurrence);
    if (!xml_file) return std::unexpected(xml_file.error());
    // A view into xml_file's bytes, which must stay alive until the projection is done.
    const std::string_view text(reinterpret_cast<const char*>(xml_file->bytes.data()), xml_file->bytes.size());
    auto projected = xml::stream::bytes(text, xml::stream::ProjectionKind::Publication);
    if (!projected) return std::unexpected(projected.error());
    auto parsed = publication::parse_selected(projected->text);
    if (!parsed) return std::unexpected(with_path(std::move(parsed.error()), xml_file->path));
    if (auto v = doc.validate_source(); !v) return std::unexpected(with_path(std::move(v.error()), xml_file->path));
    return parsed;
  }
  auto member = publication_member(doc, index, occurrence);
  if (!member) return std::unexpected(member.error());
  const Member& m = catalog.members[*member];
  // The function takes no cancel check of its own, so an empty one is passed.
  auto projected = xml::stream::member(doc.source(), m, xml::stream::ProjectionKind::Publication, CancelCheck{});
  if (!projected) return std::unexpected(projected.error());
  auto parsed = publication::parse_selected(projected->text);
  if (!parsed) return std::unexpected(with_path(std::move(parsed.error()), m.path));
  if (auto v = doc.validate_source(); !v) return std::unexpected(with_path(std::move(v.error()), m.path));
  return parsed;
}

// Reads the single resource Metadata.xml of a standalone model. A resource with no bytes is
// reported as Missing, just like one that is not there, so callers need not handle empty XML.
Result<StandaloneXml> standalone_metadata_xml(const document::BimxDocument& doc, std::size_t occurrence) {
  // 8 MiB (8 * 1024 * 1024), given for both limits that the archive read takes.
  constexpr std::uint64_t kBudget = 8'388'608;
  const CancelCheck never = [] { return false; };
  auto read = bimx::model::legacy::zres_read(doc, occurrence, {"Metadata.xml"}, never, kBudget, kBudget);
  // The archive reader reports a name it does not hold as Missing.
  if (!read && read.error().kind == IssueKind::Missing) return fail(IssueKind::Missing, "Missing legacy metadata resource");
  if (!read) return std::unexpected(read.error());
  if (read->resources.empty() || read->resources.front().bytes.empty()) {
    return fail(IssueKind::Missing, "Missing legacy metadata resource");
  }
  const bimx::model::legacy::Resource& resource = read->resources.front();
  // resource.member is an index into read->members and is checked before the name is looked up for
  // the path.
  if (resource.member >= read->members.size()) return fail(IssueKind::Malformed, "Invalid legacy metadata resource");
  // The first path part is a fixed label, not the name of the opened file; the second is the
  // member's name in the archive.
  return StandaloneXml{resource.bytes, Path{"standalone.bimx", read->members[resource.member].name}};
}

namespace {

constexpr const char* kIndexXml = "index.xml";

// Builds an issue located in index.xml. With an element it also carries that element's byte range;
// without one the range is left unset.
Issue diagnostic(IssueKind kind, const std::optional<xml::Node>& element, std::string message) {
  Issue issue = error::make(kind, std::move(message));
  issue.path = {kIndexXml};
  if (element) issue.range = ByteRange{element->range().start, element->range().end};
  return issue;
}

// Differs from publication::unique in that it does not fail: zero matches add a Missing issue,
// several add an Ambiguous one, and the caller carries on without the element. The range is that
// of the parent, as there is no single child to point at.
std::optional<xml::Node> unique_place(const xml::Node& parent, std::string_view name, std::vector<Issue>& issues) {
  const auto list = plain_children(parent, name);
  if (list.size() == 1) return list.front();
  const std::string parent_name(parent.is_element() ? parent.name() : "");
  issues.push_back(diagnostic(list.empty() ? IssueKind::Missing : IssueKind::Ambiguous, parent,
                              fmt::format("Need one published {}/{} for project location", parent_name, name)));
  return std::nullopt;
}

}  // namespace

// Fails only when the index XML does not parse or its root is not Metadata. Beyond that each bad
// field stays unset and leaves a note, and the other fields are still read. A catalog without an
// index form gives a default location with no notes.
Result<vornet::model::ProjectLocation> project_location(const catalog::Catalog& catalog) {
  vornet::model::ProjectLocation location;
  const auto* index = std::get_if<catalog::form::Index>(&catalog.form);
  if (!index) return location;
  auto doc = xml::bounded(index->text, vornet::xml::kSmall);
  if (!doc) return std::unexpected(with_path(std::move(doc.error()), {kIndexXml}));
  const auto root = doc->root();
  if (!plain(root, "Metadata"))
    return std::unexpected(diagnostic(IssueKind::Unsupported, root, "Need Metadata XML root for project location"));
  std::vector<Issue> issues;
  // The nesting means a missing ProjectInfo adds one issue; Place is then not looked for and adds
  // no second one.
  if (auto info = unique_place(root, "ProjectInfo", issues))
    if (auto place = unique_place(*info, "Place", issues)) {
      location.date_time = published_time::project_calendar(*place, issues);
      location.ordinal_date = published_time::project_ordinal(*place, issues);
      auto invalid = [&](std::string_view name) {
        issues.push_back(diagnostic(IssueKind::Malformed, place, fmt::format("Invalid published Place/@{}", name)));
      };
      // An absent attribute gives nullopt and is passed over silently below; one that is present
      // but unusable is reported through invalid.
      auto attr = [&](std::string_view name) -> std::optional<std::string_view> {
        if (auto v = xml::attribute(*place, name)) return trim(*v);
        return std::nullopt;
      };
      // Number parsing may yield infinity or NaN, which must not reach the range tests or the
      // stored altitude.
      auto finite = [](std::string_view t) -> std::optional<double> {
        const auto v = parse_f64(t);
        if (!v || !std::isfinite(*v)) return std::nullopt;
        return v;
      };
      if (const auto t = attr("coordinates")) {
        // Split at the first comma with each side trimmed, latitude first: "47.5, 19.05" gives
        // 47.5 and 19.05. "147, 19" is rejected because 147 exceeds the latitude bound of 90.
        // Without a comma both stay empty and the value is invalid.
        const auto comma = t->find(',');
        std::optional<double> lat, lon;
        if (comma != std::string_view::npos) {
          lat = finite(trim(t->substr(0, comma)));
          lon = finite(trim(t->substr(comma + 1)));
        }
        if (lat && lon && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180) location.coordinates = {{*lat, *lon}};
        else invalid("coordinates");
      }
      if (const auto t = attr("northDirection")) {
        const auto v = finite(*t);
        // Both ends are accepted, and 360 is stored as 360 rather than folded to 0.
        if (v && *v >= 0 && *v <= 360) location.north = *v;
        else invalid("northDirection");
      }
      if (const auto t = attr("timeZone")) {
        const auto v = parse_i32(*t);
        // The bounds are inclusive, so -1439 and 1439 are kept while -1440 and 1440 are reported.
        if (v && *v >= -1439 && *v <= 1439) location.utc_offset = *v;
        else invalid("timeZone");
      }
      if (const auto t = attr("summerTime")) {
        // The match is exact after trimming: "True" or "1" is invalid here, although
        // published_time::flag takes 0 and 1.
        if (*t == "true") location.summer_time = true;
        else if (*t == "false") location.summer_time = false;
        else invalid("summerTime");
      }
      if (const auto t = attr("altitude")) {
        if (const auto v = finite(*t)) location.altitude = *v;
        else invalid("altitude");
      }
      // An empty city is skipped without a note, and a long one is cut to the 256 limit instead of
      // being refused.
      if (const auto t = attr("city"); t && !t->empty()) location.city = cut_chars(*t, 256);
    }
  // Notes keep just the message; the kind, path and range of each issue are dropped here.
  for (const auto& i : issues) location.notes.push_back(i.message);
  return location;
}

// More forgiving than project_location: the root's name is not checked, repeated elements are not
// reported and a missing one leaves its field empty. Only XML that does not parse is an error.
Result<vornet::document::ProjectMetadata> project_metadata(const catalog::Catalog& catalog) {
  vornet::document::ProjectMetadata out;
  const auto* index = std::get_if<catalog::form::Index>(&catalog.form);
  if (!index) return out;
  auto doc = xml::bounded(index->text, vornet::xml::kSmall);
  if (!doc) return std::unexpected(doc.error());
  const auto root = doc->root();
  // The first match wins, where unique_place would refuse several.
  auto first = [](const xml::Node& parent, std::string_view name) -> std::optional<xml::Node> {
    for (auto c = parent.first_child(); c; c = c->next_sibling())
      if (plain(*c, name)) return *c;
    return std::nullopt;
  };
  auto text = [&](const std::optional<xml::Node>& node) -> std::optional<std::string> {
    if (!node) return std::nullopt;
    // Returns at the first text node, so text after a child node is not added, even when the first
    // piece trims to nothing.
    for (auto c = node->first_child(); c; c = c->next_sibling())
      if (c->is_text()) return trimmed(c->text(), 256);
    return std::nullopt;
  };
  out.title = text(first(root, "HyperModel"));
  if (const auto info = first(root, "ProjectInfo")) {
    out.project = text(first(*info, "Project"));
    out.author = text(first(*info, "Author"));
  }
  return out;
}

}  // namespace vornet::bimx::metadata
