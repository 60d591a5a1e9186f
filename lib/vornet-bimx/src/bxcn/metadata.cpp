/*
 * Decodes a BXCN metadata stream into a title and, for streams that carry them, a list of
 * resolutions and a canvas size. read() drives the steps: pool() unpacks the compressed block at
 * the front, strings() and resolutions() parse the decoded bytes one after the other, and
 * records() splits the bytes behind the block. The sizes of the first nine records act as a
 * profile that must match before fields are taken from fixed offsets.
 */
#include "vornet-bimx/bxcn/metadata.hpp"

#include <algorithm>
#include <cmath>

#include "../bytes.hpp"
#include "../text.hpp"
#include "vornet-qlz/qlz.hpp"
#include "vornet-base/utf8.hpp"

namespace vornet::bimx::bxcn::metadata {

namespace {

std::unexpected<Issue> malformed(const char* message) { return error::fail(IssueKind::Malformed, message); }

}  // namespace

// Finds the block's end from its own header: bit 2 of the flags selects a four-byte size at offset
// 5, otherwise one byte is used. The size counts from the flags byte, so with 20 bytes and a size
// of 12 the block is bytes 4 to 15 and the records start at 16.
Result<Pool> pool(std::span<const std::uint8_t> stream) {
  // stream[0..4) is the wrapper version, checked by the caller.
  const std::size_t length = stream.size();
  if (length == 4) return malformed("missing BXCN metadata pool");
  const std::uint8_t flags = stream[4];
  const bool wide = (flags & 2) != 0;
  if (wide && length <= 8) return malformed("truncated BXCN integer");
  if (!wide && length == 5) return malformed("truncated BXCN pool");
  const std::uint64_t c = wide ? le32(stream, 5) : stream[5];
  // The subtraction cannot wrap, because the checks above leave at least six bytes.
  if (c > length - 4) return malformed("truncated BXCN metadata pool");
  auto decoded = qlz::decode(stream.subspan(4, static_cast<std::size_t>(c)), kPoolLimit);
  if (!decoded) return error::fail(IssueKind::Malformed, "BXCN metadata: " + decoded.error().message);
  return Pool{std::move(*decoded), stream.subspan(4 + static_cast<std::size_t>(c))};
}

// Each string is a zero marker, a four-byte length and the text, so a three-byte string advances
// `at` by 8. The first non-zero marker ends the table, and `end` tells resolutions() where to go
// on.
Result<Strings> strings(std::span<const std::uint8_t> pool) {
  Strings out;
  std::size_t at = 0;
  while (at < pool.size() && pool[at] == 0) {
    if (out.table.size() >= kMaxStrings)
      return error::fail(IssueKind::ResourceLimit, "BXCN metadata string count exceeded");
    // Must precede the length test, which subtracts 5 from the same remainder.
    if (pool.size() - at < 5) return malformed("truncated BXCN integer");
    const std::uint64_t n = le32(pool, at + 1);
    if (n > pool.size() - at - 5) return malformed("truncated BXCN metadata string");
    const std::string_view text(reinterpret_cast<const char*>(pool.data() + at + 5), static_cast<std::size_t>(n));
    if (!vornet::is_valid_utf8(text)) return malformed("invalid BXCN metadata UTF-8");
    out.table.emplace_back(text);
    at += 5 + static_cast<std::size_t>(n);
  }
  out.end = at;
  return out;
}

// References count from one: 1 is table[0], and 0 stands for an empty string.
Result<std::string> string(const std::vector<std::string>& table, std::uint32_t reference) {
  if (reference == 0) return std::string();
  if (reference - 1 >= table.size()) return malformed("invalid BXCN string reference");
  return table[reference - 1];
}

// A marker other than 2, or the end of the pool, means there is no array, which is not an error.
Result<std::optional<std::vector<double>>> resolutions(std::span<const std::uint8_t> pool, std::size_t at) {
  if (at >= pool.size() || pool[at] != 2) return std::optional<std::vector<double>>();
  if (pool.size() - at - 1 < 4) return malformed("truncated BXCN integer");
  const std::uint64_t count = le32(pool, at + 1);
  // The count is in bytes, so 8 to 128 allows 1 to 16 doubles. The array must also end the pool
  // exactly: 24 means three values and nothing after them.
  if (count % 8 != 0 || count < 8 || count > 128 || pool.size() - at - 5 != count)
    return error::fail(IssueKind::Unsupported, "unsupported BXCN sheet resolution array");
  std::vector<double> values;
  for (std::size_t i = 0; i < count / 8; ++i) {
    const double d = lef64(pool, at + 5 + 8 * i);
    if (!std::isfinite(d) || d < 1 || d > 9600 || std::find(values.begin(), values.end(), d) != values.end())
      return malformed("invalid or duplicate BXCN DPI");
    values.push_back(d);
  }
  return std::optional<std::vector<double>>(std::move(values));
}

// The spans point into `area`, so its buffer must outlive them. A zero length is valid and yields
// an empty record, which keeps later record numbers in place.
Result<std::vector<std::span<const std::uint8_t>>> records(std::span<const std::uint8_t> area) {
  std::vector<std::span<const std::uint8_t>> out;
  std::size_t at = 0;
  while (at < area.size()) {
    if (out.size() >= kMaxRecords) return error::fail(IssueKind::ResourceLimit, "BXCN metadata record count exceeded");
    if (area.size() - at == 1) return malformed("truncated BXCN record size");
    const std::size_t n = le16(area, at);
    if (n > area.size() - at - 2) return malformed("truncated BXCN metadata record");
    out.push_back(area.subspan(at + 2, n));
    at += 2 + n;
  }
  return out;
}

Result<Metadata> read(Archive& archive, std::uint64_t start, std::uint64_t end) {
  auto bytes = archive.read_index(start, end);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() < 4) return malformed("truncated BXCN integer");
  if (le32(*bytes, 0) != 1) return error::fail(IssueKind::Unsupported, "unsupported BXCN metadata compression");
  auto p = pool(*bytes);
  if (!p) return std::unexpected(p.error());
  // The pool limit bounds one stream; this charge bounds the sum over all metadata read through
  // the archive.
  if (auto ok = archive.spend_decoded(p->decoded.size()); !ok) return std::unexpected(ok.error());
  auto table = strings(p->decoded);
  if (!table) return std::unexpected(table.error());
  auto dpi = resolutions(p->decoded, table->end);
  if (!dpi) return std::unexpected(dpi.error());
  auto recs = records(p->records);
  if (!recs) return std::unexpected(recs.error());
  const auto& r = *recs;
  if (r.size() < 9) return malformed("missing BXCN publishing record");
  // These sizes are what keeps the fixed reads below in bounds: record 8 has at least 36 bytes,
  // and the fields at 16 and 20 end at byte 24.
  bool profile = (r[0].size() == 83 || r[0].size() == 47) && r[1].size() == 36 &&
                 (r[8].size() == 84 || r[8].size() == 36);
  for (std::size_t i = 2; i <= 7; ++i) profile = profile && r[i].size() == 4;
  if (!profile) return error::fail(IssueKind::Unsupported, "unsupported BXCN item record profile");
  auto second = string(table->table, le32(r[8], 16));
  if (!second) return std::unexpected(second.error());
  auto first = string(table->table, le32(r[8], 20));
  if (!first) return std::unexpected(first.error());
  Metadata m;
  // The reference at offset 20 comes first in the title. Trimming removes the joining space when
  // either part is empty.
  m.title = std::string(trim_space(*first + " " + *second));
  m.resolutions = std::move(*dpi);
  if (m.resolutions) {
    // The canvas must be a record of its own: with exactly nine records the last is record 8,
    // whose size of 84 or 36 fails the test for 20.
    const auto& last = r.back();
    if (last.size() != 20) return error::fail(IssueKind::Unsupported, "unsupported BXCN canvas record");
    const double w = lef64(last, 0), h = lef64(last, 8);
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return malformed("invalid BXCN canvas dimensions");
    m.canvas = std::pair{w, h};
  }
  return m;
}

}  // namespace vornet::bimx::bxcn::metadata
