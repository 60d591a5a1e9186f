/*
 * Lists the members of a BXPK container by reading it from the end: the trailer gives the index
 * size and member count, and the index gives names and ranges. Members that are BXPK themselves
 * are walked in turn right after their own entry, so the list is in depth-first order. One walk
 * and its nested walks share the member list, the current path, the budgets and the optional store
 * of kept XML payloads. A non-fatal failure in a nested container becomes an issue on its member,
 * while a fatal one ends the whole walk.
 */
#include "vornet-bimx/container.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "bytes.hpp"
#include "container_reads.hpp"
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
  // Reached only by a value outside the enumerators.
  return "opaque";
}

namespace container {

namespace {

using detail::EndReads;
using detail::Record;
using detail::Whole;

ParseError truncated() { return ParseError{"truncated binary field"}; }

// Parses the records of one index (the bytes before the trailer).
std::expected<std::vector<Record>, ParseError> records(Cursor index, std::uint32_t count, std::uint64_t payload) {
  std::vector<Record> out;
  out.reserve(count);  // count was checked against the index size
  // Holds views into the index bytes, which stay in place while the records are parsed, so no name
  // is copied for the check.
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
    // Besides the name, a record has 68 bytes: a 4-byte name length, 8 head bytes, 8-byte length,
    // 8-byte offset and 40 tail bytes. A five-byte name thus makes a 73-byte record. Head and tail
    // are carried along uninterpreted.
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
    // The first test keeps the sum from wrapping. With a payload of 100 bytes, offset 90 and
    // length 10 just fit, and length 11 fails.
    if (r.offset > UINT64_MAX - r.length || r.offset + r.length > payload)
      return std::unexpected(ParseError{"member " + debug_quote(r.name) + " extends outside payload"});
    out.push_back(std::move(r));
  }
  // The count and the index size must agree exactly; bytes left after the last record are an
  // error.
  if (!index.empty()) return std::unexpected(ParseError{"unconsumed BXPK index bytes"});
  return out;
}

// The bytes [from, to) of a container: from its whole bytes when it is held,
// else in a read of their own.
Result<source::Bytes> take_range(source::ReadAt& src, const Whole& whole, std::uint64_t from, std::uint64_t to,
                         std::uint64_t limit) {
  if (!whole.held) return source::read(src, from, to, limit);
  // from and to are absolute while the view begins at whole.start: with a start of 1000, the range
  // 1200 to 1212 is 12 bytes at position 200.
  const auto at = whole.view.subspan(from - whole.start, to - from);
  return source::Bytes(at.begin(), at.end());
}

// The budgets one walk shares with the walks of its nested containers.
struct Budgets {
  // Refers to the caller's counter, so index bytes stay spent even when the members of a nested
  // container are dropped again.
  std::uint64_t& index;
  std::uint64_t path;  // bytes of member path text still allowed
};

Status walk(source::ReadAt& src, std::uint64_t start, std::uint64_t end, Path& path, std::vector<Member>& members,
            Budgets& budgets, KeptPayloads* kept, std::optional<std::span<const std::uint8_t>> held);

std::uint64_t path_bytes(const Path& path) {
  std::uint64_t n = 0;
  for (const auto& name : path) n += name.size();
  return n;
}

}  // namespace

// Takes a little-endian 32-bit value off the front of the cursor. As in size and take, a short
// cursor is left as it was and gives the truncation error.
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

// The returned view shares the cursor's bytes, so it is valid only as long as the buffer behind
// them.
std::expected<Cursor, ParseError> take(Cursor& cursor, std::size_t n) {
  if (cursor.size() < n) return std::unexpected(truncated());
  const Cursor out = cursor.first(n);
  cursor = cursor.subspan(n);
  return out;
}

namespace {

// The walk of one container; `held` is its whole bytes when a read of the
// container around it holds them.
Status walk(source::ReadAt& src, std::uint64_t start, std::uint64_t end, Path& path, std::vector<Member>& members,
            Budgets& budgets, KeptPayloads* kept, std::optional<std::span<const std::uint8_t>> held) {
  std::uint64_t& index_budget = budgets.index;
  auto fail = [](IssueKind kind, std::string message) { return error::fail(kind, std::move(message)); };
  // The path length equals the nesting depth, so this also bounds the recursion.
  if (path.size() >= kMaxPathNames) return fail(IssueKind::ResourceLimit, "BXPK nesting resource limit exceeded");
  // The first comparison keeps the subtraction from wrapping; the second makes sure the trailer
  // does not begin before the container.
  if (end < kTrailerSize || end - kTrailerSize < start) return fail(IssueKind::Malformed, "truncated BXPK trailer");
  // A small nested container (a sheet package of few tiles) is read whole:
  // its trailer, index and member ends then cost one read instead of three,
  // and none when it lay inside a read of the container around it.
  Whole whole;
  whole.start = start;
  if (held) {
    whole.held = true;
    whole.view = *held;
  } else if (!path.empty() && end - start <= kEndsWindow) {
    auto bytes = source::read(src, start, end, kEndsWindow);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    whole.owned = std::move(*bytes);
    whole.held = true;
    whole.view = whole.owned;
  }
  auto trailer = take_range(src, whole, end - kTrailerSize, end, kTrailerSize);
  if (!trailer) return std::unexpected(std::move(trailer.error()));
  const std::uint64_t index_size = le32(*trailer, 4);
  if (index_size > kMaxIndexSize) return fail(IssueKind::ResourceLimit, "BXPK index resource limit exceeded");
  if (index_size > index_budget) return fail(IssueKind::ResourceLimit, "aggregate BXPK index resource limit exceeded");
  // Charged before the index is parsed, so a nested container that turns out malformed has still
  // used up its share.
  index_budget -= index_size;
  const std::uint64_t trailer_at = end - kTrailerSize;
  // With a container start of 1000 and the trailer at 1200, an index of 200 bytes fits exactly and
  // one of 201 is refused.
  if (trailer_at < index_size || trailer_at - index_size < start) return fail(IssueKind::Malformed, "index outside input");
  const std::uint64_t index_at = trailer_at - index_size;
  // Room for the trailer behind the index from the start (index_size is within
  // its limit here), so that appending it moves nothing.
  source::Bytes index;
  index.reserve(static_cast<std::size_t>(index_size + kTrailerSize));
  if (whole.held) {
    const auto bytes = whole.view.subspan(index_at - start, index_size);
    index.assign(bytes.begin(), bytes.end());
  } else if (auto ok = source::read_into(src, index_at, trailer_at, kMaxIndexSize, index); !ok) {
    return ok;
  }
  index.insert(index.end(), trailer->begin(), trailer->end());

  const Cursor all(index);
  const Cursor tail = all.last(kTrailerSize);
  // The trailer holds the member count at 0, the index size at 4, the tag at 8 and the letters
  // KPXB at 12.
  const std::uint32_t member_count = le32(tail, 0);
  if (le32(tail, 8) != 1 || !equals(tail.subspan(12), "KPXB"))
    return fail(IssueKind::Unsupported, "unsupported container: need BXPK trailer tag 1 / KPXB");
  if (member_count > kMaxMembersPerContainer || le32(tail, 4) > kMaxIndexSize)
    return fail(IssueKind::ResourceLimit, "BXPK member/index resource limit exceeded");
  // Limits the count by the bytes present before records reserves memory for it.
  if (member_count > index_size / kRecordMin) return fail(IssueKind::Malformed, "member count cannot fit in index");

  // Member offsets count from the container's start, and the members must end where the index
  // begins.
  const std::uint64_t payload = index_at - start;
  auto parsed = records(all.first(all.size() - kTrailerSize), member_count, payload);
  if (!parsed) return std::unexpected(parsed.error().issue());

  // Empty members occupy no bytes, so their offsets may fall inside another member without
  // counting as overlap.
  std::vector<const Record*> by_offset;
  for (const auto& r : *parsed)
    if (r.length > 0) by_offset.push_back(&r);
  std::sort(by_offset.begin(), by_offset.end(), [](const Record* a, const Record* b) { return a->offset < b->offset; });
  // After sorting, comparing neighbours is enough. A member at 0 with length 10 allows the next at
  // 10 but not at 8. The sum cannot wrap, since records bounded it by the payload.
  for (std::size_t i = 1; i < by_offset.size(); ++i)
    if (by_offset[i]->offset < by_offset[i - 1]->offset + by_offset[i - 1]->length)
      return fail(IssueKind::Malformed, "overlapping BXPK members");

  EndReads reads(src, start, *parsed, whole, kept != nullptr);
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const Record& r = (*parsed)[i];
    if (members.size() >= kMaxMembers) return fail(IssueKind::ResourceLimit, "total member resource limit exceeded");
    if (start > UINT64_MAX - r.offset) return fail(IssueKind::Malformed, "absolute offset overflow");
    const std::uint64_t at = start + r.offset;
    if (at > UINT64_MAX - r.length) return fail(IssueKind::Malformed, "absolute end overflow");
    const std::uint64_t stop = at + r.length;
    // For each member need comes first, then payload and kind, and done last. The nested walk
    // borrows the payload view, so done must wait until it has returned.
    if (auto ok = reads.need(i); !ok) return ok;
    const auto payload = reads.payload(i, at, r.length);

    path.push_back(r.name);
    // A member is charged for its full path: "pkg" costs 3 bytes and "x.png" inside it 8, because
    // the outer name is stored again.
    const std::uint64_t used = path_bytes(path);
    if (used > budgets.path) {
      path.pop_back();
      return fail(IssueKind::ResourceLimit, "total member resource limit exceeded");
    }
    budgets.path -= used;
    Member m;
    m.path = path;
    m.storage = Storage::Direct;
    m.offset = at;
    m.length = r.length;
    m.reserved_head = r.head;
    m.reserved_tail = r.tail;
    m.kind = reads.kind(i);
    members.push_back(std::move(m));
    // An index is kept because nested walks append to the vector and may move its elements.
    const std::size_t own = members.size() - 1;
    // The subtraction relies on kept->bytes never exceeding kKeptBytes, which this same test
    // maintains. XML that does not fit, or whose payload is not at hand, is simply not kept.
    if (kept && payload && members.back().kind == MemberKind::Xml && payload->size() <= kKeptBytes - kept->bytes) {
      kept->bytes += payload->size();
      // own grows with every member, so by_member stays sorted by index, as take and drop_from
      // require.
      kept->by_member.emplace_back(own, source::Bytes(payload->begin(), payload->end()));
    }
    if (members.back().kind == MemberKind::Bxpk) {
      const std::uint64_t path_before = budgets.path;
      auto nested = walk(src, at, stop, path, members, budgets, kept, payload);
      if (!nested) {
        if (is_fatal(nested.error().kind)) {
          path.pop_back();
          return nested;
        }
        // Keeps the container's own entry and drops what the failed walk added: if own is 4 and
        // members 5 to 7 were appended, 5 elements remain. Kept payloads are cut at the same
        // index, or they would later be matched with other members.
        members.resize(own + 1);
        budgets.path = path_before;  // the paths of the dropped members are given back
        if (kept) kept->drop_from(own + 1);
        Issue issue = std::move(nested.error());
        // The nested walk removes each name it pushed, so path names this container again.
        issue.path = path;
        members[own].issues.push_back(std::move(issue));
      }
    }
    reads.done(i);
    // Undoes the push for this member so that the next one starts from the container's path.
    path.pop_back();
  }
  return {};
}

}  // namespace

// Hands a payload over once. The emptied entry stays in place, which keeps the order for the
// binary search, and a second call for the same index finds it empty and returns nothing.
std::optional<source::Bytes> KeptPayloads::take(std::size_t index) {
  const auto it = std::lower_bound(by_member.begin(), by_member.end(), index,
                                   [](const auto& entry, std::size_t i) { return entry.first < i; });
  if (it == by_member.end() || it->first != index || it->second.empty()) return std::nullopt;
  bytes -= it->second.size();
  return std::exchange(it->second, {});
}

void KeptPayloads::drop_from(std::size_t index) {
  // Entries are sorted by index, so all those to be dropped stand at the back.
  while (!by_member.empty() && by_member.back().first >= index) {
    bytes -= by_member.back().second.size();
    by_member.pop_back();
  }
}

Status visit(source::ReadAt& src, std::uint64_t start, std::uint64_t end, Path& path, std::vector<Member>& members,
             std::uint64_t& index_budget, KeptPayloads* kept) {
  Budgets budgets{index_budget, kPathBudget};
  // Charges the paths already in the list, so repeated calls on one list share a single allowance.
  // The min stops the budget at 0 instead of letting it wrap.
  for (const auto& m : members) budgets.path -= std::min(budgets.path, path_bytes(m.path));
  return walk(src, start, end, path, members, budgets, kept, std::nullopt);
}

Result<std::vector<Member>> inspect_source(source::ReadAt& src, KeptPayloads* kept) {
  std::vector<Member> members;
  Path path;
  std::uint64_t budget = kIndexBudget;
  if (auto ok = visit(src, 0, src.length(), path, members, budget, kept); !ok) {
    // Kept payloads refer to member indices, which mean nothing once the member list is discarded.
    if (kept) *kept = {};
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = src.validate(); !ok) return std::unexpected(std::move(ok.error()));
  return members;
}

}  // namespace container
}  // namespace vornet::bimx
