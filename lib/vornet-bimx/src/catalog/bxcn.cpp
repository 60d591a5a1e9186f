// The catalog of a BXCN paged archive: the publication index and the item
// directory of its header put the items in publication order; each item
// becomes an entry, or an unavailable entry carrying the reason.
#include <map>

#include "../bytes.hpp"
#include "vornet-bimx/bxcn/entry.hpp"
#include "vornet-bimx/bxcn/storage.hpp"
#include "vornet-bimx/catalog/catalog.hpp"

namespace vornet::bimx::catalog {

namespace {
constexpr std::uint64_t kRecord = vornet::bimx::bxcn::kPublicationRecordSize;  // 68
// Each directory record holds a 16-byte identity, then a little-endian 32-bit position in the
// publication order.
constexpr std::uint64_t kOrderRecord = 20;
// An exclusive bound equal to 4097 records of 68 bytes, so the longest index that passes has 4096
// records (278,528 bytes).
constexpr std::uint64_t kMaxIndex = 278'596;
}  // namespace

// Joins two tables on the item identity: the directory says which position an identity takes, the
// index holds the record for that identity. A fault in either table fails the whole catalog, while
// a non-fatal fault in one item costs only that item.
Result<Catalog> inspect_bxcn(source::ReadAt& source) {
  namespace bx = vornet::bimx::bxcn;
  auto header = source::read(source, 0, bx::kHeaderSize, bx::kHeaderSize);
  if (!header) return std::unexpected(std::move(header.error()));
  if (!starts_with(*header, "BXCN") || (*header)[4] != 1)
    return error::fail(IssueKind::Unsupported, "unsupported BXCN version");
  auto archive = bx::Archive::open(source, le32(*header, bx::kHeaderPageSizeAt));
  if (!archive) return std::unexpected(std::move(archive.error()));

  const std::span<const std::uint8_t> head(*header);
  auto index_range = archive->stream(head.subspan(bx::kHeaderIndexAt, bx::kReferenceSize));
  if (!index_range) return std::unexpected(std::move(index_range.error()));
  const std::uint64_t index_length = index_range->end - index_range->start;
  // The length must be a nonzero multiple of 68, which makes the division below exact: 136 bytes
  // give 2 items.
  if (index_length == 0 || index_length % kRecord != 0 || index_length >= kMaxIndex)
    return error::fail(IssueKind::ResourceLimit, "BXCN publication index limit exceeded");
  auto index = archive->read_index(index_range->start, index_range->end);
  if (!index) return std::unexpected(std::move(index.error()));
  const std::uint64_t count = index_length / kRecord;

  // The directory is read with the count taken from the index, so both tables cover the same
  // number of items.
  auto directory = archive->page_data(le32(*header, bx::kHeaderDirectoryAt), kOrderRecord * count);
  if (!directory) return std::unexpected(std::move(directory.error()));
  using Identity = std::array<std::uint8_t, 16>;
  std::map<Identity, std::uint32_t> order_of;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto record = std::span<const std::uint8_t>(*directory).subspan(i * kOrderRecord, kOrderRecord);
    Identity id{};
    std::copy_n(record.begin(), 16, id.begin());
    if (!order_of.emplace(id, le32(record, 16)).second)
      return error::fail(IssueKind::Ambiguous, "duplicate BXCN item identity");
  }
  if (order_of.size() * kRecord != index_length)
    return error::fail(IssueKind::Malformed, "BXCN item directory count mismatch");

  // Slot p receives the index record number of the item published at position p. Since count
  // records each claim a different slot below count, every slot is filled when the loop ends, and
  // the later *slot relies on that.
  std::vector<std::optional<std::size_t>> by_order(order_of.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    Identity id{};
    std::copy_n(index->begin() + static_cast<std::ptrdiff_t>(i * kRecord), 16, id.begin());
    auto found = order_of.find(id);
    if (found == order_of.end()) return error::fail(IssueKind::Missing, "BXCN item absent from publication order");
    // With 3 items, position 3 is out of range, and a second item at position 1 finds its slot
    // taken.
    if (found->second >= by_order.size() || by_order[found->second])
      return error::fail(IssueKind::Ambiguous, "duplicate or invalid BXCN publication order");
    by_order[found->second] = i;
  }

  Catalog catalog;
  catalog.form = form::Bxcn{};
  for (const auto& slot : by_order) {
    const auto record = std::span<const std::uint8_t>(*index).subspan(*slot * kRecord, kRecord);
    auto entry = bx::entry(*archive, record, catalog.members);
    if (!entry) {
      // A fatal kind ends the catalog; other kinds are moved into a placeholder entry built from
      // the same record, so the item keeps its place in the order.
      if (is_fatal(entry.error().kind)) return std::unexpected(std::move(entry.error()));
      entry = bx::unavailable(record, std::move(entry.error()));
      if (!entry) return std::unexpected(std::move(entry.error()));
    }
    catalog.entries.push_back(std::move(*entry));
  }
  // Validation comes after the last read, so it covers the source as used for all entries.
  if (auto ok = source.validate(); !ok) return std::unexpected(std::move(ok.error()));
  return catalog;
}

}  // namespace vornet::bimx::catalog
