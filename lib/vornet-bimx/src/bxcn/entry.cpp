/*
 * Turns one record of a BXCN container into a catalog entry plus the members behind it, and
 * computes a sheet's pixel sizes from its metadata member. entry() resolves the record's stream
 * directory through the Archive, appends one member for the directory and one for each accepted
 * tag, then classifies the entry by the tags it found. Trouble in a single stream becomes an issue
 * on the entry, while a broken directory or a fatal error kind fails the call. The Archive carries
 * its claims and budgets from one call to the next, so entries read through the same one share
 * them.
 */
#include "vornet-bimx/bxcn/entry.hpp"

#include <cmath>
#include <map>
#include <set>

#include "../bytes.hpp"

namespace vornet::bimx {

namespace bxcn {

namespace {

// Copies 16 bytes unchecked, so callers must first prove that the record is that long.
model::ModelId identity_of(std::span<const std::uint8_t> record) {
  model::ModelId id;
  std::copy_n(record.begin(), 16, id.bytes.begin());
  return id;
}

bool alnum(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Overwrites whatever path the issue had with identity and tag, and derives the concern from the
// tag, so a failure deep in a stream still points at its owner.
void stream_issue(std::vector<Issue>& issues, const std::string& identity, const std::string& tag, Issue issue) {
  issue.path = {identity, tag};
  issue.concern = tag == "PRV" ? IssueConcern::Preview : tag == "MTD" ? IssueConcern::Layout : IssueConcern::General;
  issues.push_back(std::move(issue));
}

// Appends to `members` as it goes, so after an error return the vector may already hold the
// directory and some streams of this entry.
Result<catalog::Entry> entry(Archive& archive, std::span<const std::uint8_t> record, std::vector<Member>& members) {
  // Asking for bytes 16 to 28 also proves that the record has the 16 identity bytes copied next.
  auto reference = storage::field(record, 16, 28);
  if (!reference) return std::unexpected(reference.error());
  const model::ModelId id = identity_of(record);
  const std::string id_text = id.to_string();

  auto directory = archive.stream(*reference);
  if (!directory) return std::unexpected(directory.error());
  // Taken before the push, so it is the index of the directory member; a sheet later uses it as
  // its package.
  const std::size_t directory_member = members.size();
  {
    Member m;
    m.path = {id_text};
    m.storage = Storage::Direct;
    m.offset = directory->start;
    m.length = directory->end - directory->start;
    m.kind = MemberKind::Opaque;
    members.push_back(std::move(m));
  }
  auto bytes = archive.read_index(directory->start, directory->end);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() % kDirectoryRecordSize != 0 || bytes->size() > kMaxDirectoryBytes)
    return error::fail(IssueKind::Unsupported, "unsupported BXCN stream directory");

  std::vector<Issue> issues;
  // Holds skipped tags too: a tag repeated after an unsupported version is still ambiguous,
  // although it never reached `tags`.
  std::set<std::string> seen;
  std::map<std::string, std::size_t> tags;  // accepted tag -> member index
  for (std::size_t i = 0; i < bytes->size() / kDirectoryRecordSize; ++i) {
    const auto rec = std::span<const std::uint8_t>(*bytes).subspan(i * kDirectoryRecordSize, kDirectoryRecordSize);
    if (!alnum(rec[0]) || !alnum(rec[1]) || !alnum(rec[2]))
      return error::fail(IssueKind::Unsupported, "unsupported BXCN stream tag");
    const std::string tag(rec.begin(), rec.begin() + 3);
    if (!seen.insert(tag).second) return error::fail(IssueKind::Ambiguous, "duplicate BXCN stream tag");
    // Another version costs only this stream; the remaining records are still read.
    if (rec[3] != 1) {
      stream_issue(issues, id_text, tag, error::make(IssueKind::Unsupported, "unsupported BXCN stream version"));
      continue;
    }
    Member m;
    m.path = {id_text, tag};
    m.kind = tag == "3DM" ? MemberKind::Sda : tag == "PRV" ? MemberKind::Png : MemberKind::Opaque;
    if (tag == "MTD") {
      // Metadata is resolved at once because it is read below. Other streams just keep their
      // reference, which payload_range() resolves when the payload is wanted.
      auto range = archive.stream(rec.subspan(4, kReferenceSize));
      if (!range) {
        if (is_fatal(range.error().kind)) return std::unexpected(range.error());
        stream_issue(issues, id_text, tag, range.error());
        continue;
      }
      m.storage = Storage::Direct;
      m.offset = range->start;
      m.length = range->end - range->start;
    } else {
      m.storage = Storage::BxcnStream;
      std::copy_n(rec.begin() + 4, kReferenceSize, m.stream_reference.begin());
      m.page_size = archive.page_size();
      // Offset and length describe the stored reference, not the payload. For the first record
      // that is directory start + 4, just behind the three tag bytes and the version byte.
      m.offset = directory->start + kDirectoryRecordSize * i + 4;
      m.length = kReferenceSize;
    }
    tags[tag] = members.size();
    members.push_back(std::move(m));
  }

  std::optional<metadata::Metadata> meta;
  {
    std::optional<Issue> problem;
    // A metadata stream skipped above is absent from `tags`, so its entry carries this issue in
    // addition to the earlier one.
    if (auto mtd = tags.find("MTD"); mtd == tags.end()) {
      problem = error::make(IssueKind::Missing, "missing BXCN item metadata");
    } else {
      const Member& m = members[mtd->second];
      auto read = metadata::read(archive, m.offset, m.offset + m.length);
      if (read) {
        meta = std::move(*read);
      } else {
        if (is_fatal(read.error().kind)) return std::unexpected(read.error());
        problem = std::move(read.error());
      }
    }
    if (problem) {
      problem->path = {id_text, "MTD"};
      problem->concern = IssueConcern::Layout;
      issues.push_back(std::move(*problem));
    }
  }

  auto ref = [&](const char* tag) {
    auto it = tags.find(tag);
    return it == tags.end() ? catalog::Reference::missing() : catalog::Reference::one(it->second);
  };
  catalog::Entry e;
  // Order matters: a 3DM stream makes the entry a model even if TL streams are present as well.
  if (tags.contains("3DM")) {
    catalog::Model model;
    model.sda = ref("3DM");
    model.preview = ref("PRV");
    model.selected = catalog::PayloadKind::Sda;
    e.kind = model;
  } else if (std::any_of(tags.begin(), tags.end(), [](const auto& t) { return t.first.starts_with("TL"); })) {
    catalog::Sheet sheet;
    sheet.package = catalog::Reference::one(directory_member);
    sheet.preview = ref("PRV");
    sheet.page = 1;
    sheet.pages = 1;
    sheet.tileset = true;
    e.kind = sheet;
  } else {
    e.kind = catalog::Unsupported{};
  }
  e.issues = std::move(issues);
  e.id = id_text;
  // Falls back to the identity only when metadata could not be read; a title that decoded as empty
  // stays empty.
  e.title = meta ? meta->title : id_text;
  e.range = ByteRange{0, 0};
  e.model_id = id;
  return e;
}

// Keeps a record visible as an unsupported entry that carries the given issue, with the identity
// doubling as title.
Result<catalog::Entry> unavailable(std::span<const std::uint8_t> record, Issue issue) {
  if (record.size() < 16) return error::fail(IssueKind::Malformed, "truncated BXCN field");
  const model::ModelId id = identity_of(record);
  const std::string text = id.to_string();
  issue.path = {text};
  catalog::Entry e;
  e.kind = catalog::Unsupported{};
  e.issues.push_back(std::move(issue));
  e.id = text;
  e.title = text;
  e.model_id = id;
  return e;
}

// Opens its own Archive from the page size in the file header, so it starts with fresh claims and
// budgets. The member's offset and length must be the direct range of the metadata.
Result<SheetProfile> sheet_profile(source::ReadAt& source, const Member& metadata_member) {
  auto head = source::read(source, 0, 9, 9);
  if (!head) return std::unexpected(head.error());
  auto archive = Archive::open(source, le32(*head, kHeaderPageSizeAt));
  if (!archive) return std::unexpected(archive.error());
  if (metadata_member.offset > UINT64_MAX - metadata_member.length)
    return error::fail(IssueKind::Malformed, "member range overflow");
  auto meta = metadata::read(*archive, metadata_member.offset, metadata_member.offset + metadata_member.length);
  if (!meta) return std::unexpected(meta.error());
  if (!meta->resolutions) return error::fail(IssueKind::Unsupported, "missing BXCN sheet resolutions");
  if (!meta->canvas) return error::fail(IssueKind::Unsupported, "missing BXCN canvas dimensions");
  SheetProfile profile;
  profile.width = meta->canvas->first;
  profile.height = meta->canvas->second;
  for (std::size_t i = 0; i < meta->resolutions->size(); ++i) {
    // Each level is the canvas scaled by one resolution and rounded down: a 10.5 by 8 canvas at 72
    // gives 756 by 576.
    const double d = (*meta->resolutions)[i];
    const double w = std::floor(profile.width * d), h = std::floor(profile.height * d);
    // Tested while still a double, since converting a value outside the 32-bit range would be
    // undefined. One edge that doesn't fit fails the whole profile.
    auto fits = [](double v) { return std::isfinite(v) && v >= 1 && v <= 4'294'967'295.0; };
    if (!fits(w) || !fits(h))
      return error::fail(IssueKind::ResourceLimit, "sheet edge exceeds coordinate range or is below one pixel");
    profile.levels.push_back(vornet::document::Level{i, d, {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)}});
  }
  return profile;
}

}  // namespace bxcn
}  // namespace vornet::bimx
