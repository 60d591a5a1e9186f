/*
 * Gives ZRES readers bounded, cancellable access to a byte source, either lent in place or copied
 * out. `window` tries the loan first and falls back to `read`, which copies chunk by chunk; both
 * go through `check`, which polls for cancellation before it asks the source to validate itself.
 */
#include "vornet-zres/source.hpp"

#include <algorithm>
#include <new>

namespace vornet::zres {

Error error::from_qlz(const qlz::Error& e) {
  switch (e.kind) {
    case qlz::ErrorKind::Malformed: return make(ErrorKind::Malformed, e.message);
    case qlz::ErrorKind::Unsupported: return make(ErrorKind::Unsupported, e.message);
    case qlz::ErrorKind::ResourceLimit: return make(ErrorKind::ResourceLimit, e.message);
  }
  return make(ErrorKind::Malformed, e.message);
}

namespace source {

std::optional<Bytes> Memory::borrow_range(std::uint64_t start, std::uint64_t end) {
  // Testing the order first keeps `end - start` from wrapping. An empty range, even one at the
  // very end, is lent as an empty span and not refused.
  if (start > end || end > bytes_.size()) return std::nullopt;
  return Bytes(bytes_).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

Status Memory::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // Without this test the sum below could wrap: offset UINT64_MAX with a 2-byte buffer would give
  // 1 and pass as in range.
  if (offset > UINT64_MAX - buffer.size()) return error::malformed("ZRES source range overflow");
  if (offset + buffer.size() > bytes_.size()) return error::malformed("ZRES source range outside input");
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
  return {};
}

Status cancel(const Cancel& c) {
  if (c && c()) return error::fail(ErrorKind::Cancelled, kCanceled);
  return {};
}

Status check(ReadAt& source, const Cancel& c) {
  if (auto ok = cancel(c); !ok) return ok;
  return source.validate();
}

Result<std::vector<std::uint8_t>> read(ReadAt& source, std::uint64_t start, std::uint64_t end, const Cancel& c) {
  if (auto ok = check(source, c); !ok) return std::unexpected(ok.error());
  if (end < start || end > source.length()) return error::malformed("ZRES source range outside input");
  const std::uint64_t n = end - start;
  // Tested before the allocation, so a huge declared range costs no memory.
  if (n > kHardInput) return error::limit("ZRES source range exceeds hard input budget");
  std::vector<std::uint8_t> out;
  try {
    out.assign(static_cast<std::size_t>(n), 0);
  } catch (const std::exception& e) {
    return error::limit(std::string("cannot allocate ZRES range: ") + e.what());
  }
  for (std::uint64_t at = 0; at < n; at += kChunk) {
    const std::uint64_t len = std::min(kChunk, n - at);
    if (auto ok = check(source, c); !ok) return std::unexpected(ok.error());
    if (auto ok = source.read_exact_at(start + at, std::span(out).subspan(at, len)); !ok)
      return std::unexpected(ok.error());
    // Checking after the copy too means that a cancel or failed validation during the last chunk
    // still discards the result.
    if (auto ok = check(source, c); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = check(source, c); !ok) return std::unexpected(ok.error());
  return out;
}

Result<Window> window(ReadAt& source, std::uint64_t start, std::uint64_t end, const Cancel& c) {
  // A refused loan is not an error yet: `Memory` also declines ranges out of bounds, and `read`
  // then reports them.
  if (auto lent = source.borrow_range(start, end)) {
    if (auto ok = check(source, c); !ok) return std::unexpected(ok.error());
    return Window{{}, lent};
  }
  auto bytes = read(source, start, end, c);
  if (!bytes) return std::unexpected(bytes.error());
  return Window{std::move(*bytes), std::nullopt};
}

}  // namespace source
}  // namespace vornet::zres
