#include "vornet-bimx/container.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "bytes.hpp"
#include "vornet-base/text.hpp"
#include "vornet-base/utf8.hpp"

namespace vornet::bimx {

const char* kind_text(MemberKind kind) {
  switch (kind) {
    case MemberKind::Bxpk: return "BXPK";
    case MemberKind::Xml: return "XML";
    case MemberKind::Png: return "PNG";
    case MemberKind::Sda: return "SDA (opaque)";
    case MemberKind::Zres: return "ZRES (unsupported)";
    case MemberKind::Qlz: return "QLZ (unsupported)";
    case MemberKind::Opaque: return "opaque";
  }
  return "opaque";
}

namespace container {

namespace {

ParseError truncated() { return ParseError{"truncated binary field"}; }

struct Record {
  std::string name;
  std::array<std::uint8_t, 8> head{};
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  std::array<std::uint8_t, 40> tail{};
};

MemberKind sniff(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  static constexpr std::uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (equals(tail, "KPXB")) return MemberKind::Bxpk;
  if (head.size() >= 5 && starts_with(head, "<?xml")) return MemberKind::Xml;
  if (head.size() == 8 && std::equal(head.begin(), head.end(), kPng)) return MemberKind::Png;
  if (head.size() >= 4 && starts_with(head, "ADS.")) return MemberKind::Sda;
  if (equals(tail, "ZRES")) return MemberKind::Zres;
  if (head.size() >= 3 && starts_with(head, "QLZ")) return MemberKind::Qlz;
  return MemberKind::Opaque;
}

// Parses the records of one index (the bytes before the trailer).
std::expected<std::vector<Record>, ParseError> records(Cursor index, std::uint32_t count, std::uint64_t payload) {
  std::vector<Record> out;
  out.reserve(count);  // count was checked against the index size
  std::unordered_set<std::string_view> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto name_len = number(index);
    if (!name_len) return std::unexpected(name_len.error());
    if (*name_len < 1 || *name_len > kMaxNameLength) return std::unexpected(ParseError{"empty or oversized member name"});
    auto name = take(index, *name_len);
    if (!name) return std::unexpected(name.error());
    const std::string_view text(reinterpret_cast<const char*>(name->data()), name->size());
    if (!vornet::is_valid_utf8(text)) return std::unexpected(ParseError{"member name is not UTF-8"});
    if (!seen.insert(text).second) return std::unexpected(ParseError{"duplicate member name"});
    Record r;
    r.name = text;
    auto head = take(index, 8);
    if (!head) return std::unexpected(head.error());
    std::copy(head->begin(), head->end(), r.head.begin());
    auto length = size(index);
    if (!length) return std::unexpected(length.error());
    auto offset = size(index);
    if (!offset) return std::unexpected(offset.error());
    auto tail = take(index, 40);
    if (!tail) return std::unexpected(tail.error());
    std::copy(tail->begin(), tail->end(), r.tail.begin());
    r.length = *length;
    r.offset = *offset;
    if (r.offset > UINT64_MAX - r.length || r.offset + r.length > payload)
      return std::unexpected(ParseError{"member " + debug_quote(r.name) + " extends outside payload"});
    out.push_back(std::move(r));
  }
  if (!index.empty()) return std::unexpected(ParseError{"unconsumed BXPK index bytes"});
  return out;
}

// The first eight and last four bytes of every member, which tell its kind.
struct Ends {
  std::array<std::uint8_t, 8> head{};
  std::array<std::uint8_t, 4> last{};
  std::uint8_t head_size = 0;
  std::uint8_t last_size = 0;
};

// Most bytes one read may span. Neighbouring small members share one read of
// up to this size (checked against the source before and after, as every
// read is), where one read per member end would cost a system call each.
constexpr std::uint64_t kEndsWindow = 65'536;

// A container small enough to be read whole in one bounded read, or nothing.
struct Whole {
  std::uint64_t start = 0;
  std::optional<source::Bytes> bytes;
};

// The bytes [from, to) of a container: from its whole bytes when it was read
// whole, else in a read of their own.
Result<source::Bytes> take_range(source::ReadAt& src, const Whole& whole, std::uint64_t from, std::uint64_t to,
                         std::uint64_t limit) {
  if (!whole.bytes) return source::read(src, from, to, limit);
  const auto at = whole.bytes->begin() + static_cast<std::ptrdiff_t>(from - whole.start);
  return source::Bytes(at, at + static_cast<std::ptrdiff_t>(to - from));
}

// Reads the ends of the members of one container, whose payload begins at
// `start`, in as few bounded reads as their placement allows.
Result<std::vector<Ends>> member_ends(source::ReadAt& src, std::uint64_t start, const std::vector<Record>& parsed,
                                      const Whole& whole) {
  struct Want {
    std::uint64_t from, to;
    std::uint32_t member;
    bool head;
  };
  std::vector<Want> wants;
  wants.reserve(2 * parsed.size());
  for (std::uint32_t i = 0; i < parsed.size(); ++i) {
    const Record& r = parsed[i];
    if (r.length == 0) continue;
    // In range: each member lies inside the payload, which ends before the index.
    const std::uint64_t at = start + r.offset, stop = at + r.length;
    wants.push_back({at, at + std::min<std::uint64_t>(r.length, 8), i, true});
    wants.push_back({stop - std::min<std::uint64_t>(r.length, 4), stop, i, false});
  }
  std::sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) { return a.from < b.from; });
  std::vector<Ends> ends(parsed.size());
  for (std::size_t first = 0; first < wants.size();) {
    std::size_t past = first + 1;
    std::uint64_t to = wants[first].to;
    while (past < wants.size() && std::max(to, wants[past].to) - wants[first].from <= kEndsWindow) {
      to = std::max(to, wants[past].to);
      ++past;
    }
    auto bytes = take_range(src, whole, wants[first].from, to, kEndsWindow);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    for (std::size_t k = first; k < past; ++k) {
      const Want& w = wants[k];
      const auto n = static_cast<std::uint8_t>(w.to - w.from);
      const std::uint8_t* from = bytes->data() + (w.from - wants[first].from);
      Ends& e = ends[w.member];
      if (w.head) {
        std::copy(from, from + n, e.head.begin());
        e.head_size = n;
      } else {
        std::copy(from, from + n, e.last.begin());
        e.last_size = n;
      }
    }
    first = past;
  }
  return ends;
}

}  // namespace

std::expected<std::uint32_t, ParseError> number(Cursor& cursor) {
  if (cursor.size() < 4) return std::unexpected(truncated());
  const auto v = le32(cursor, 0);
  cursor = cursor.subspan(4);
  return v;
}

std::expected<std::uint64_t, ParseError> size(Cursor& cursor) {
  if (cursor.size() < 8) return std::unexpected(truncated());
  const auto v = le64(cursor, 0);
  cursor = cursor.subspan(8);
  return v;
}

std::expected<Cursor, ParseError> take(Cursor& cursor, std::size_t n) {
  if (cursor.size() < n) return std::unexpected(truncated());
  const Cursor out = cursor.first(n);
  cursor = cursor.subspan(n);
  return out;
}

Status visit(source::ReadAt& src, std::uint64_t start, std::uint64_t end, Path& path, std::vector<Member>& members,
             std::uint64_t& index_budget) {
  auto fail = [](IssueKind kind, std::string message) { return error::fail(kind, std::move(message)); };
  if (path.size() >= kMaxPathNames) return fail(IssueKind::ResourceLimit, "BXPK nesting resource limit exceeded");
  if (end < kTrailerSize || end - kTrailerSize < start) return fail(IssueKind::Malformed, "truncated BXPK trailer");
  // A small nested container (a sheet package of few tiles) is read whole:
  // its trailer, index and member ends then cost one read instead of three.
  Whole whole;
  if (!path.empty() && end - start <= kEndsWindow) {
    auto bytes = source::read(src, start, end, kEndsWindow);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    whole = {start, std::move(*bytes)};
  }
  auto trailer = take_range(src, whole, end - kTrailerSize, end, kTrailerSize);
  if (!trailer) return std::unexpected(std::move(trailer.error()));
  const std::uint64_t index_size = le32(*trailer, 4);
  if (index_size > kMaxIndexSize) return fail(IssueKind::ResourceLimit, "BXPK index resource limit exceeded");
  if (index_size > index_budget) return fail(IssueKind::ResourceLimit, "aggregate BXPK index resource limit exceeded");
  index_budget -= index_size;
  const std::uint64_t trailer_at = end - kTrailerSize;
  if (trailer_at < index_size || trailer_at - index_size < start) return fail(IssueKind::Malformed, "index outside input");
  const std::uint64_t index_at = trailer_at - index_size;
  auto index = take_range(src, whole, index_at, trailer_at, kMaxIndexSize);
  if (!index) return std::unexpected(std::move(index.error()));
  index->insert(index->end(), trailer->begin(), trailer->end());

  const Cursor all(*index);
  const Cursor tail = all.last(kTrailerSize);
  const std::uint32_t member_count = le32(tail, 0);
  if (le32(tail, 8) != 1 || !equals(tail.subspan(12), "KPXB"))
    return fail(IssueKind::Unsupported, "unsupported container: need BXPK trailer tag 1 / KPXB");
  if (member_count > kMaxMembersPerContainer || le32(tail, 4) > kMaxIndexSize)
    return fail(IssueKind::ResourceLimit, "BXPK member/index resource limit exceeded");
  if (member_count > index_size / kRecordMin) return fail(IssueKind::Malformed, "member count cannot fit in index");

  const std::uint64_t payload = index_at - start;
  auto parsed = records(all.first(all.size() - kTrailerSize), member_count, payload);
  if (!parsed) return std::unexpected(parsed.error().issue());

  std::vector<const Record*> by_offset;
  for (const auto& r : *parsed)
    if (r.length > 0) by_offset.push_back(&r);
  std::sort(by_offset.begin(), by_offset.end(), [](const Record* a, const Record* b) { return a->offset < b->offset; });
  for (std::size_t i = 1; i < by_offset.size(); ++i)
    if (by_offset[i]->offset < by_offset[i - 1]->offset + by_offset[i - 1]->length)
      return fail(IssueKind::Malformed, "overlapping BXPK members");

  auto ends = member_ends(src, start, *parsed, whole);
  if (!ends) return std::unexpected(std::move(ends.error()));
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const Record& r = (*parsed)[i];
    if (members.size() >= kMaxMembers) return fail(IssueKind::ResourceLimit, "total member resource limit exceeded");
    if (start > UINT64_MAX - r.offset) return fail(IssueKind::Malformed, "absolute offset overflow");
    const std::uint64_t at = start + r.offset;
    if (at > UINT64_MAX - r.length) return fail(IssueKind::Malformed, "absolute end overflow");
    const std::uint64_t stop = at + r.length;
    const Ends& e = (*ends)[i];
    const std::span<const std::uint8_t> head(e.head.data(), e.head_size);
    const std::span<const std::uint8_t> last(e.last.data(), e.last_size);

    path.push_back(r.name);
    Member m;
    m.path = path;
    m.storage = Storage::Direct;
    m.offset = at;
    m.length = r.length;
    m.reserved_head = r.head;
    m.reserved_tail = r.tail;
    m.kind = sniff(head, last);
    members.push_back(std::move(m));
    if (members.back().kind == MemberKind::Bxpk) {
      const std::size_t own = members.size() - 1;
      auto nested = visit(src, at, stop, path, members, index_budget);
      if (!nested) {
        if (is_fatal(nested.error().kind)) {
          path.pop_back();
          return nested;
        }
        members.resize(own + 1);
        Issue issue = std::move(nested.error());
        issue.path = path;
        members[own].issues.push_back(std::move(issue));
      }
    }
    path.pop_back();
  }
  return {};
}

Result<std::vector<Member>> inspect_source(source::ReadAt& src) {
  std::vector<Member> members;
  Path path;
  std::uint64_t budget = kIndexBudget;
  if (auto ok = visit(src, 0, src.length(), path, members, budget); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = src.validate(); !ok) return std::unexpected(std::move(ok.error()));
  return members;
}

}  // namespace container
}  // namespace vornet::bimx
