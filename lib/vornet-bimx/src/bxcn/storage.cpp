/*
 * Resolves the paged streams of a BXCN container to plain byte ranges and reads index data under
 * limits. A reference names a page map and a length; page_data() collects the map along its chain
 * of pages, and stream() accepts it only if the listed pages are consecutive. The Archive
 * remembers claimed ranges and what is left of two budgets across calls, so overlaps and total
 * cost are caught over several streams. Member payloads go through payload_range(), which uses the
 * same path for paged members.
 */
#include "vornet-bimx/bxcn/storage.hpp"

#include <unordered_set>

#include "../bytes.hpp"

namespace vornet::bimx::bxcn {

namespace {
Issue malformed(std::string message) { return error::make(IssueKind::Malformed, std::move(message)); }
}  // namespace

// Page 0 is claimed from the start, so no stream or page map can overlap it.
Archive::Archive(source::ReadAt& source, std::uint64_t page_size) : source_(&source), page_size_(page_size) {
  claims_.emplace(0, page_size);
}

// The zero test comes first because 0 would pass the bit test. 4096 & 4095 is 0, while 6144 & 6143
// leaves 4096 and is refused. A file length that is a multiple of the page size means a page
// starting inside the file also ends inside it.
Result<Archive> Archive::open(source::ReadAt& source, std::uint64_t page_size) {
  const bool power = page_size != 0 && (page_size & (page_size - 1)) == 0;
  if (!power || page_size < kMinPageSize || page_size > kMaxPageSize || source.length() % page_size != 0)
    return error::fail(IssueKind::Unsupported, "unsupported BXCN page size or file alignment");
  return Archive(source, page_size);
}

// A refused charge leaves the budget as it was.
Status Archive::spend_decoded(std::uint64_t bytes) {
  if (bytes > decoded_budget_)
    return error::fail(IssueKind::ResourceLimit, "aggregate BXCN decoded metadata limit exceeded");
  decoded_budget_ -= bytes;
  return {};
}

Result<std::uint64_t> Archive::page_offset(std::uint64_t page) const {
  // Dividing first keeps the multiplication that follows from wrapping.
  if (page == 0 || page > UINT64_MAX / page_size_ || page * page_size_ >= source_->length())
    return std::unexpected(malformed("BXCN page outside source"));
  return page * page_size_;
}

// Held claims never overlap, so only the last one starting before `end` can collide. With [0,
// 4096) and [8192, 12288) held, [4096, 8192) is accepted because ranges may touch, while [4096,
// 8193) meets the second claim and is refused.
Status Archive::claim(std::uint64_t start, std::uint64_t end) {
  auto next = claims_.lower_bound(end);
  if (next != claims_.begin()) {
    auto prev = std::prev(next);
    if (prev->first < end && prev->second > start)
      return std::unexpected(malformed("overlapping BXCN streams or page maps"));
  }
  claims_.emplace(start, end);
  return {};
}

Result<source::Bytes> Archive::read_index(std::uint64_t start, std::uint64_t end) {
  if (end < start) return std::unexpected(malformed("BXCN range overflow"));
  if (end - start > index_budget_)
    return error::fail(IssueKind::ResourceLimit, "aggregate BXCN index byte limit exceeded");
  // Charged before reading, so a read that fails still uses up budget.
  index_budget_ -= end - start;
  return source::read(*source_, start, end, kIndexBudget);
}

// The first page has a 13-byte head (version, map length, next page) and later pages a 4-byte
// link. With 4096-byte pages a map of 5000 bytes takes 4083 from the first page and 917 from the
// second.
Result<source::Bytes> Archive::page_data(std::uint64_t first_page, std::uint64_t count) {
  auto offset = page_offset(first_page);
  if (!offset) return std::unexpected(offset.error());
  // Claims the whole page, even if the map fills only part of it.
  if (auto ok = claim(*offset, *offset + page_size_); !ok) return std::unexpected(ok.error());
  auto head = read_index(*offset, *offset + 13);
  if (!head) return std::unexpected(head.error());
  if ((*head)[0] != 1) return error::fail(IssueKind::Unsupported, "unsupported BXCN page-map version");
  if (le64(*head, 1) != count) return std::unexpected(malformed("BXCN page-map length mismatch"));
  std::uint64_t next = le32(*head, 9);
  std::unordered_set<std::uint64_t> visited{first_page};
  source::Bytes out;
  if (count > 0) {
    auto piece = read_index(*offset + 13, *offset + 13 + std::min(page_size_ - 13, count));
    if (!piece) return std::unexpected(piece.error());
    out = std::move(*piece);
  }
  while (out.size() < count) {
    const std::uint64_t page = next;
    // Tested before the claim, which would also refuse a page seen twice but report it as an
    // overlap.
    if (!visited.insert(page).second) return std::unexpected(malformed("cyclic BXCN page map"));
    auto at = page_offset(page);
    if (!at) return std::unexpected(at.error());
    if (auto ok = claim(*at, *at + page_size_); !ok) return std::unexpected(ok.error());
    auto link = read_index(*at, *at + 4);
    if (!link) return std::unexpected(link.error());
    next = le32(*link, 0);
    const std::uint64_t missing = count - out.size();
    auto piece = read_index(*at + 4, *at + 4 + std::min(page_size_ - 4, missing));
    if (!piece) return std::unexpected(piece.error());
    out.insert(out.end(), piece->begin(), piece->end());
  }
  // The chain must stop exactly where the map is complete; a further link is an error.
  if (next != 0) return std::unexpected(malformed("excess BXCN page-map chain"));
  return out;
}

Result<ByteRange> Archive::stream(std::span<const std::uint8_t> reference) {
  if (reference.size() < 4) return std::unexpected(malformed("truncated BXCN integer"));
  if (reference.size() < kReferenceSize) return std::unexpected(malformed("truncated BXCN length"));
  const std::uint32_t map_page = le32(reference, 0);
  const std::uint64_t length = le64(reference, 4);
  // Rounds up without the overflow that adding to `length` first could cause: 10000 bytes in
  // 4096-byte pages need 3 pages, hence a 12-byte map.
  const std::uint64_t pages = length / page_size_ + (length % page_size_ != 0);
  // Refuses an empty stream, so entry 0 of the map exists below, and keeps 4 * pages within the
  // index budget.
  if (pages == 0 || pages > kIndexBudget / 4)
    return error::fail(IssueKind::ResourceLimit, "BXCN stream page-map limit exceeded");
  auto map = page_data(map_page, 4 * pages);
  if (!map) return std::unexpected(map.error());
  const std::uint64_t first = le32(*map, 0);
  for (std::uint64_t i = 0; i < pages; ++i) {
    const std::uint64_t page = le32(*map, static_cast<std::size_t>(4 * i));
    if (page == 0 || page > UINT64_MAX / page_size_ || page * page_size_ >= source_->length())
      return std::unexpected(malformed("BXCN page outside source"));
    if (page == map_page) return std::unexpected(malformed("BXCN stream overlaps its page map"));
    // Consecutive pages are what lets a stream be returned as a single range.
    if (page != first + i) return error::fail(IssueKind::Unsupported, "fragmented BXCN streams are unsupported");
  }
  auto offset = page_offset(first);
  if (!offset) return std::unexpected(offset.error());
  if (*offset > UINT64_MAX - length || *offset + length > source_->length())
    return std::unexpected(malformed("BXCN stream outside source"));
  // Claims the exact length, not the unused rest of the last page.
  if (auto ok = claim(*offset, *offset + length); !ok) return std::unexpected(ok.error());
  return ByteRange{*offset, *offset + length};
}

namespace storage {

// Checked here because a subspan beyond the end is undefined.
Result<std::span<const std::uint8_t>> field(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end) {
  if (end > bytes.size() || start > end) return std::unexpected(malformed("truncated BXCN field"));
  return bytes.subspan(start, end - start);
}

Result<std::uint32_t> integer(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Compares the remainder instead of offset + 4, which could wrap for a huge offset.
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::unexpected(malformed("truncated BXCN integer"));
  return le32(bytes, offset);
}

}  // namespace storage

// A direct member's own range is returned without a check against the file length. A paged one is
// resolved through a new Archive on each call, so its claims and budgets don't mix with those of
// the catalog scan.
Result<ByteRange> payload_range(source::ReadAt& source, const Member& member) {
  if (member.storage == Storage::Direct) {
    if (member.offset > UINT64_MAX - member.length) return std::unexpected(malformed("member range overflow"));
    return ByteRange{member.offset, member.offset + member.length};
  }
  auto archive = Archive::open(source, member.page_size);
  if (!archive) return std::unexpected(archive.error());
  return archive->stream(member.stream_reference);
}

}  // namespace vornet::bimx::bxcn

namespace vornet::bimx::source {

// Errors from both steps get the member's path, since the lower layers know only offsets.
Result<Bytes> member(ReadAt& source, const Member& m, std::uint64_t limit) {
  auto range = bxcn::payload_range(source, m);
  if (!range) {
    Issue issue = std::move(range.error());
    issue.path = m.path;
    return std::unexpected(std::move(issue));
  }
  auto bytes = read(source, range->start, range->end, limit);
  if (!bytes) {
    Issue issue = std::move(bytes.error());
    issue.path = m.path;
    return std::unexpected(std::move(issue));
  }
  return bytes;
}

}  // namespace vornet::bimx::source
