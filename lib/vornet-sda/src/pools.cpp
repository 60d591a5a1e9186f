/*
 * Turns the pool directory of an SDA member into a list of byte ranges and serves decoded windows
 * out of them. The directory reader refuses a layout that doesn't exactly fill the space between
 * header and table; from_table then works out where the compressed blocks lie and sorts the pools
 * for lookup. A window comes straight from storage for a plain pool, or from decoding the blocks
 * it touches. The last decoded block stays in a scratch buffer shared by later reads, so reading
 * changes the reader.
 */
#include "vornet-sda/pools.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "vornet-qlz/qlz.hpp"

namespace vornet::sda::pools {

namespace {
Error from_qlz(const qlz::Error& e) {
  switch (e.kind) {
    case qlz::ErrorKind::Malformed: return Error{ErrorKind::Malformed, e.message};
    case qlz::ErrorKind::Unsupported: return Error{ErrorKind::Unsupported, e.message};
    case qlz::ErrorKind::ResourceLimit: return Error{ErrorKind::ResourceLimit, e.message};
  }
  return Error{ErrorKind::Malformed, e.message};
}
}  // namespace

// Leaves the cursor just past the directory, so the caller can parse on from there.
Result<std::vector<directory::Descriptor>> directory::read(binary::Cursor& c, std::uint64_t table_offset,
                                                           const Check& check) {
  auto n = binary::count(c);
  if (!n) return std::unexpected(n.error());
  std::vector<Descriptor> out;
  std::set<data::Id> seen;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (std::uint64_t i = 0; i < *n; ++i) {
    if (check)
      if (auto ok = check(); !ok) return std::unexpected(ok.error());
    auto id = binary::read_id(c);
    if (!id) return std::unexpected(id.error());
    if (!seen.insert(*id).second) return malformed("duplicate SDA pool identity");
    auto codec = binary::byte(c);
    if (!codec) return std::unexpected(codec.error());
    auto offset = binary::size(c);
    if (!offset) return std::unexpected(offset.error());
    auto size = binary::size(c);
    if (!size) return std::unexpected(size.error());
    // Must come before the sum below is used, since a wrapped sum could pass the table_offset
    // test.
    if (*offset > UINT64_MAX - *size) return malformed("SDA range overflow");
    if (*offset < kHeader) return malformed("SDA pool overlaps header");
    if (*offset + *size > table_offset) return malformed("SDA pool range outside payload");
    spans.emplace_back(*offset, *offset + *size);
    Descriptor d{*id, std::nullopt, *offset, *size};
    if (*codec == 2) {
      auto bc = binary::byte(c);
      if (!bc) return std::unexpected(bc.error());
      if (*bc != 2) return unsupported("unsupported SDA block codec");
      auto bs = binary::size(c);
      if (!bs) return std::unexpected(bs.error());
      if (*bs != kBlock) return unsupported("unsupported SDA block size");
      auto count = binary::count(c);
      if (!count) return std::unexpected(count.error());
      // Dividing the bytes left avoids overflow in count * 4. With 10 bytes left two lengths fit,
      // so a count of 3 is refused.
      if (c.left() / 4 < *count) return malformed("truncated binary field");
      auto lengths = binary::take(c, static_cast<std::size_t>(*count * 4));
      std::uint64_t sum = 0;
      for (std::uint64_t k = 0; k < *count; ++k) {
        const std::uint8_t* p = lengths->data() + 4 * k;
        // Lengths are little-endian: 2C 01 00 00 reads as 300. The top byte is widened before the
        // shift so that it can't land in the sign bit of an int.
        const std::uint64_t len = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint64_t>(p[3]) << 24;
        if (len > kMaxBlockBytes) return limit("SDA encoded block resource limit exceeded");
        sum += len;
      }
      if (sum != *size) return malformed("SDA block length mismatch; unconsumed pool bytes");
      d.blocks = *lengths;
    } else if (*codec != 0) {
      return unsupported("unsupported SDA pool codec");
    }
    out.push_back(d);
  }
  // Sorted ranges must join end to end: with the header ending at 16 and the table at 50, 16-40
  // and 40-50 pass, while 16-40 and 41-50 leave a gap. An empty pool fits at a joint without
  // moving expected.
  std::sort(spans.begin(), spans.end());
  std::uint64_t expected = kHeader;
  for (const auto& [s, e] : spans) {
    if (s != expected) return malformed("gap or overlap in SDA storage pools");
    expected = e;
  }
  if (expected != table_offset) return malformed("unaccounted SDA body bytes");
  return out;
}

Status Storage::read_into(std::uint64_t offset, std::uint64_t length, std::uint64_t limit_bytes,
                          std::vector<std::uint8_t>& out) const {
  if (offset > UINT64_MAX - length) return malformed("SDA range overflow");
  if (offset < kHeader) return malformed("SDA pool overlaps header");
  if (offset + length > body_end_) return malformed("SDA range outside payload");
  return source::read_into(*source_, start_ + offset, start_ + offset + length, limit_bytes, out);
}

Result<std::vector<std::uint8_t>> Storage::read(std::uint64_t offset, std::uint64_t length,
                                                std::uint64_t limit_bytes) const {
  std::vector<std::uint8_t> out;
  if (auto ok = read_into(offset, length, limit_bytes, out); !ok) return std::unexpected(ok.error());
  return out;
}

// Appends the part of the window [start, end) that falls in block index. For 4095 to 4097 with
// 4096-byte blocks, block 0 gives its last byte and block 1 its first. The block must begin before
// end, or end - s wraps.
Status append_block(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> block, std::uint64_t start,
                    std::uint64_t end, std::uint64_t index) {
  const std::uint64_t s = index * kBlock;
  const std::uint64_t from = start > s ? start - s : 0;
  const std::uint64_t to = std::min(end - s, kBlock);
  if (block.size() < to || from > to) return malformed("SDA window beyond final block");
  out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(from), block.begin() + static_cast<std::ptrdiff_t>(to));
  return {};
}

Result<PoolReader> PoolReader::from_table(source::ReadAt& src, std::uint64_t member_start, std::uint64_t table_offset,
                                          binary::Cursor& table) {
  auto descriptors = directory::read(table, table_offset, [&]() { return src.check_cancelled(); });
  if (!descriptors) return std::unexpected(descriptors.error());
  std::vector<PoolSpan> spans;
  for (const auto& d : *descriptors) {
    PoolSpan span{d.pool, d.offset, d.size, {}, d.blocks.has_value()};
    if (d.blocks) {
      const std::size_t n = d.blocks->size() / 4;
      span.blocks.reserve(n);
      std::uint64_t at = d.offset;
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t* p = d.blocks->data() + 4 * k;
        const std::uint64_t len = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint64_t>(p[3]) << 24;
        span.blocks.emplace_back(at, at + len);
        at += len;
      }
      // An upper bound, since the last block may decode short: 12,388 bytes in 4 blocks count as
      // 16,384. The true end shows when that block is decoded.
      span.decoded = n * kBlock;
    }
    spans.push_back(std::move(span));
  }
  // PoolReader::read finds pools by binary search in this order.
  std::sort(spans.begin(), spans.end(), [](const PoolSpan& a, const PoolSpan& b) { return a.pool < b.pool; });
  return PoolReader(std::move(spans), Storage(src, member_start, table_offset));
}

catalog::Pools PoolReader::pools() const {
  catalog::Pools out;
  out.reserve(spans_.size());
  for (const auto& s : spans_) out.emplace_back(s.pool, s.decoded);
  return out;
}

Result<std::vector<std::uint8_t>> PoolReader::read(const data::Id& pool, std::uint64_t start, std::uint64_t end,
                                                   std::uint64_t allowance) {
  auto it = std::lower_bound(spans_.begin(), spans_.end(), pool,
                             [](const PoolSpan& s, const data::Id& id) { return s.pool < id; });
  if (it == spans_.end() || it->pool != pool) return malformed("missing SDA pool reference");
  const PoolSpan& span = *it;
  if (end < start || end > span.decoded) return malformed("SDA window outside decoded pool");
  const std::uint64_t length = end - start;
  const std::uint64_t cap = std::min(allowance, kWindowLimit);
  if (length > cap) return limit("SDA window exceeds working allowance");
  if (!span.compressed)
    return storage_.read(span.offset + start, length, cap);
  std::vector<std::uint8_t> out;
  try {
    out.reserve(static_cast<std::size_t>(length));
  } catch (const std::exception& e) {
    return allocation(e);
  }
  // An empty window decodes nothing, yet the source is still validated, as it is when the kept
  // block is used.
  if (length == 0) {
    if (auto ok = storage_.source().validate(); !ok) return std::unexpected(ok.error());
    return out;
  }
  std::uint64_t block = start / kBlock;
  // Rounds up to one past the last touched block: end 4096 gives 1, end 4097 gives 2.
  const std::uint64_t end_block = (end + kBlock - 1) / kBlock;
  // Just the first block of the window is compared with the kept one, which suits reads that move
  // forward. No storage read happens here, so the source is validated separately.
  if (scratch_.valid && scratch_.pool == pool && scratch_.block == block) {
    if (auto ok = storage_.source().validate(); !ok) return std::unexpected(ok.error());
    if (auto ok = append_block(out, scratch_.decoded, start, end, block); !ok) return std::unexpected(ok.error());
    ++block;
  }
  while (block < end_block) {
    const std::uint64_t first = span.blocks[block].first;
    // Grows a run of neighbouring blocks while their encoded bytes fit in kBatch, so one storage
    // read covers them. The first block is taken whatever its size.
    std::uint64_t last = block;
    while (last + 1 < end_block && span.blocks[last + 1].second - first <= kBatch) ++last;
    const std::uint64_t batch_end = span.blocks[last].second;
    if (auto ok = storage_.read_into(first, batch_end - first, kBatch, scratch_.batch); !ok)
      return std::unexpected(ok.error());
    for (std::uint64_t k = block; k <= last; ++k) {
      if (auto ok = storage_.source().check_cancelled(); !ok) return std::unexpected(ok.error());
      // Cleared before the buffer is overwritten and set again after the block was decoded,
      // checked and copied, so a failure in between can't leave bad bytes under a valid key.
      scratch_.valid = false;
      const auto encoded = std::span<const std::uint8_t>(scratch_.batch)
                               .subspan(static_cast<std::size_t>(span.blocks[k].first - first),
                                        static_cast<std::size_t>(span.blocks[k].second - span.blocks[k].first));
      if (auto ok = qlz::decode_into(encoded, kBlock, scratch_.decoded); !ok) return std::unexpected(from_qlz(ok.error()));
      // Window positions assume block k starts at k * kBlock; a short block before the last would
      // shift what follows.
      if (k + 1 < span.blocks.size() && scratch_.decoded.size() != kBlock) return malformed("short interior SDA block");
      if (auto ok = append_block(out, scratch_.decoded, start, end, k); !ok) return std::unexpected(ok.error());
      scratch_.valid = true;
      scratch_.pool = pool;
      scratch_.block = k;
    }
    block = last + 1;
  }
  return out;
}

// Sizes the range from the descriptor, reads it as one window and decodes it. The budgets start
// full on each call, so they limit one mesh and don't add up over several.
Result<data::Mesh> PoolReader::read_mesh(MeshDescriptor descriptor, std::uint64_t allowance, bool keep_lines) {
  auto n = descriptor.source_bytes();
  if (!n) return std::unexpected(n.error());
  if (descriptor.offset > UINT64_MAX - *n) return limit("SDA mesh range overflow");
  auto bytes = read(descriptor.pool, descriptor.offset, descriptor.offset + *n, allowance);
  if (!bytes) return std::unexpected(bytes.error());
  std::uint64_t vertices = kMaxVertices;
  std::uint64_t aggregate = kAggregateBytes;
  return mesh::decode_mesh_bytes(std::move(descriptor), *bytes, vertices, aggregate, keep_lines,
                                 [&]() { return storage_.source().check_cancelled(); });
}

}  // namespace vornet::sda::pools
