/*
 * Turns one catalog entry for a model into one or two entries with payload references, a selected
 * payload kind and the issues found. models resolves four extensions under the entry's id, and
 * diagnose compares each found member with the signature expected for it. A separate function
 * builds the catalog for a source that is itself a single legacy model.
 */
#include <fmt/core.h>

#include "vornet-bimx/catalog/catalog.hpp"

namespace vornet::bimx::catalog {

namespace models {

namespace {
const Path kIndex{"index.xml"};
}  // namespace

// Adds at most one issue. A single member of the expected kind adds none, and neither does an
// index beyond the member list.
void diagnose(Entry& entry, ByteRange range, const std::vector<Member>& members, const Reference& reference,
              std::string_view label, MemberKind expected) {
  if (std::holds_alternative<Reference::Missing>(reference.value)) {
    entry.issues.push_back(issue(IssueKind::Missing, kIndex, range, fmt::format("missing {} member", label)));
  } else if (const auto* many = std::get_if<Reference::Ambiguous>(&reference.value)) {
    entry.issues.push_back(issue(IssueKind::Ambiguous, kIndex, range,
                                 fmt::format("ambiguous {}: {} members; no candidate selected", label,
                                             many->members ? many->members->size() : 0)));
  } else if (const auto index = reference.single(); index && *index < members.size()) {
    const Member& member = members[*index];
    if (member.kind != expected)
      entry.issues.push_back(issue(IssueKind::Unsupported, member.path, std::nullopt,
                                   fmt::format("{} does not have the expected {} signature; payload not validated",
                                               label, kind_text(expected))));
  }
}

std::vector<Entry> models(Entry entry, ByteRange range, const ReferenceMap& map, const std::vector<Member>& members) {
  Model model;
  model.sda = resolve(entry.model_id, "sda", map);
  model.legacy = resolve(entry.model_id, "bimx", map);
  model.mdp = resolve(entry.model_id, "mdp", map);
  model.preview = resolve(entry.model_id, "png", map);
  const bool sda = !std::holds_alternative<Reference::Missing>(model.sda.value);
  const bool legacy = !std::holds_alternative<Reference::Missing>(model.legacy.value);
  // The test is for "not missing", so an ambiguous SDA is still selected ahead of a clear legacy
  // file and is then reported as ambiguous.
  model.selected = sda ? PayloadKind::Sda : legacy ? PayloadKind::Legacy : PayloadKind::None;
  entry.kind = model;

  std::vector<Entry> out{std::move(entry)};
  if (sda && legacy) {
    // The copy is taken before any issue is added, so the SDA entry and the legacy entry each
    // collect their own. It is a separate object because push_back may move the vector's elements.
    Entry copy = out.front();
    std::get<Model>(copy.kind).selected = PayloadKind::Legacy;
    out.push_back(std::move(copy));
  }
  for (Entry& e : out) {
    const Model& m = std::get<Model>(e.kind);
    auto payload = selected_payload(m, members);
    if (!payload) {
      Issue problem = std::move(payload.error());
      // selected_payload knows no range, so issues that point at index.xml get the range of this
      // entry here.
      if (problem.path == kIndex) problem.range = range;
      e.issues.push_back(std::move(problem));
    } else if (payload->kind == PayloadKind::Legacy) {
      const Member& member = members[payload->member];
      // Both outcomes are reported as Unsupported; the signature only decides the wording.
      const bool known = member.kind == MemberKind::Zres || member.kind == MemberKind::Qlz;
      e.issues.push_back(issue(IssueKind::Unsupported, member.path, std::nullopt,
                               known ? "Legacy ZRES/QLZ model detected; use model_geometry for the supported legacy "
                                       "profiles"
                                     : "Unrecognized legacy model .bimx signature; expected ZRES/QLZ; payload not "
                                       "decoded"));
    }
    // Runs only for a single SDA member, because selected_payload has already reported a missing
    // or ambiguous one and it would appear twice.
    if (m.selected == PayloadKind::Sda && m.sda.single()) diagnose(e, range, members, m.sda, "model SDA", MemberKind::Sda);
    diagnose(e, range, members, m.mdp, "model MDP", MemberKind::Bxpk);
    diagnose(e, range, members, m.preview, "model preview (optional)", MemberKind::Png);
    e.issues.push_back(issue(IssueKind::Unsupported, kIndex, range, kNotice));
  }
  return out;
}

}  // namespace models

namespace standalone {

// Builds one member spanning the whole length and one entry whose legacy reference is index 0,
// that member. The kind is set to Zres without looking at any bytes, so the caller has to know the
// format beforehand.
Catalog catalog(std::uint64_t length) {
  Catalog out;
  Member member;
  member.path = {"standalone.bimx"};
  member.storage = Storage::Direct;
  member.offset = 0;
  member.length = length;
  member.kind = MemberKind::Zres;
  out.members.push_back(std::move(member));
  Entry entry;
  Model model;
  model.legacy = Reference::one(0);
  model.selected = PayloadKind::Legacy;
  entry.kind = model;
  entry.title = "Standalone model";
  // An empty range, as no index.xml stands behind this entry.
  entry.range = ByteRange{0, 0};
  out.entries.push_back(std::move(entry));
  out.form = form::Standalone{};
  return out;
}

}  // namespace standalone

}  // namespace vornet::bimx::catalog
