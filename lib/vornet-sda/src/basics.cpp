/*
 * Implements the low-level steps under the catalog parser: identities, little-endian fields and
 * bounded source reads. The field readers all go through take, the one place where a cursor is
 * checked and advanced, so the truncation rule lives there alone. A source read checks the range
 * and the budget before it allocates, and validates the source both before and after copying.
 */
#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "vornet-sda/binary.hpp"
#include "vornet-sda/source.hpp"

namespace vornet::sda {

std::unexpected<Error> allocation(const std::exception& e) {
  return limit(std::string("cannot allocate SDA data: ") + e.what());
}

namespace data {

Id Id::from_archive(const std::uint8_t* p) {
  Id id;
  // Reversal turns the archive's little-endian order into most significant first: archive byte 15
  // becomes bytes[0].
  for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = p[15 - i];
  return id;
}

std::string Id::text() const {
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

bool Id::zero() const {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

}  // namespace data

namespace binary {

namespace {
constexpr const char* kTruncated = "truncated binary field";
// Starts at the last, most significant byte: 34 12 in hexadecimal gives 0x12, then 0x12 << 8 |
// 0x34 = 0x1234. n may be at most 8.
std::uint64_t le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
}  // namespace

// On failure the cursor stays where it was. The result is a view into the cursor's bytes, valid
// only as long as they are.
Result<std::span<const std::uint8_t>> take(Cursor& c, std::size_t n) {
  if (c.rest.size() < n) return malformed(kTruncated);
  auto out = c.rest.first(n);
  c.rest = c.rest.subspan(n);
  return out;
}

Result<std::uint8_t> byte(Cursor& c) {
  auto b = take(c, 1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}
Result<std::uint16_t> u16_value(Cursor& c) {
  auto b = take(c, 2);
  if (!b) return std::unexpected(b.error());
  return static_cast<std::uint16_t>(le(b->data(), 2));
}
Result<std::uint32_t> u32_value(Cursor& c) {
  auto b = take(c, 4);
  if (!b) return std::unexpected(b.error());
  return static_cast<std::uint32_t>(le(b->data(), 4));
}
Result<std::uint64_t> size(Cursor& c) {
  auto b = take(c, 8);
  if (!b) return std::unexpected(b.error());
  return le(b->data(), 8);
}
Result<std::uint64_t> count(Cursor& c) {
  auto n = size(c);
  // The eight bytes are already consumed when this limit fails, so the cursor can't be reused to
  // read the count again.
  if (n && *n > kMaxCount) return limit("SDA record resource limit exceeded");
  return n;
}
Result<data::Id> read_id(Cursor& c) {
  auto b = take(c, 16);
  if (!b) return std::unexpected(b.error());
  return data::Id::from_archive(b->data());
}

template <std::size_t N>
Result<std::array<float, N>> floats(Cursor& c) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto v = u32_value(c);
    if (!v) return std::unexpected(v.error());
    // Copies the bit pattern; a cast would convert the integer's numeric value instead.
    std::memcpy(&out[i], &*v, 4);
    if (!std::isfinite(out[i])) return malformed("non-finite SDA coordinate/attribute");
  }
  return out;
}
// The template body is visible only in this source file, so another array length needs its own
// instantiation here or callers won't link.
template Result<std::array<float, 3>> floats<3>(Cursor&);
template Result<std::array<float, 6>> floats<6>(Cursor&);
template Result<std::array<float, 11>> floats<11>(Cursor&);
template Result<std::array<float, 14>> floats<14>(Cursor&);

}  // namespace binary

namespace source {

Status Memory::check_cancelled() {
  // An empty function means no cancellation, and calling it would throw, hence the first test.
  if (cancelled_ && cancelled_()) return fail(ErrorKind::Io, "Model loading canceled");
  return {};
}

Status Memory::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  ++reads;
  // Comparing with the remaining size avoids offset + size, which could wrap around for a large
  // offset.
  if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) return fail(ErrorKind::Io, "read past end");
  if (!buffer.empty()) std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
  return {};
}

// The name limit_bytes, unlike the header's limit, keeps the limit() error helper reachable in
// this body.
Status read_into(ReadAt& src, std::uint64_t start, std::uint64_t end, std::uint64_t limit_bytes,
                 std::vector<std::uint8_t>& buffer) {
  if (auto ok = src.validate(); !ok) return ok;
  if (end < start || end > src.length()) return malformed("source range outside input");
  const std::uint64_t n = end - start;
  if (n > limit_bytes) return limit("source range exceeds byte input budget");
  buffer.clear();
  try {
    buffer.resize(static_cast<std::size_t>(n));
  } catch (const std::exception& e) {
    return allocation(e);
  }
  if (auto ok = src.read_exact_at(start, buffer); !ok) return ok;
  // A source that became invalid during the copy is reported here, so its bytes don't count as a
  // successful read.
  return src.validate();
}

Result<std::vector<std::uint8_t>> read(ReadAt& src, std::uint64_t start, std::uint64_t end, std::uint64_t limit_bytes) {
  std::vector<std::uint8_t> out;
  if (auto ok = read_into(src, start, end, limit_bytes, out); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace source
}  // namespace vornet::sda
