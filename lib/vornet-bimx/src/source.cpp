/*
 * Reads byte ranges or a whole source, checking the source's validity before the first read and
 * after each one, so that bytes from a source that fails its check are reported as an error.
 * Single ranges go through a caller's buffer or a new one, and full passes reuse one chunk buffer.
 */
#include "vornet-bimx/source.hpp"

#include <new>
#include <string>

namespace vornet::bimx::source {

// Leaves the check before the read to the caller, so consecutive chunks share one check between
// them.
Status ReadAt::read_between_checks(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (auto ok = read_exact_at(offset, buffer); !ok) return ok;
  return validate();
}

Status read_into(ReadAt& source, std::uint64_t start, std::uint64_t end, std::uint64_t limit, Bytes& buffer) {
  buffer.clear();
  if (auto ok = source.validate(); !ok) return ok;
  // The order test must come before the subtraction below, which is unsigned and would wrap.
  if (end < start || end > source.length()) return error::fail(IssueKind::Malformed, "source range outside input");
  if (end - start > limit) return error::fail(IssueKind::ResourceLimit, "source range exceeds byte input budget");
  try {
    buffer.resize(static_cast<std::size_t>(end - start));
  } catch (const std::exception& e) {
    return error::fail(IssueKind::ResourceLimit, std::string("cannot allocate source range: ") + e.what());
  }
  if (auto ok = source.read_between_checks(start, buffer); !ok) {
    // The buffer may already hold data that failed the check, so it is emptied before the error
    // goes out.
    buffer.clear();
    return ok;
  }
  return {};
}

Result<Bytes> read(ReadAt& source, std::uint64_t start, std::uint64_t end, std::uint64_t limit) {
  Bytes buffer;
  if (auto ok = read_into(source, start, end, limit, buffer); !ok) return std::unexpected(std::move(ok.error()));
  return buffer;
}

Status visit_bytes(ReadAt& source, const Visit& visit, const CancelCheck& cancelled) {
  static constexpr const char* kCanceled = "Source fingerprint canceled";
  if (auto ok = source.validate(); !ok) return ok;
  Bytes chunk;
  try {
    chunk.resize(kChunk);
  } catch (const std::exception& e) {
    return error::fail(IssueKind::ResourceLimit, e.what());
  }
  const std::uint64_t length = source.length();
  for (std::uint64_t offset = 0; offset < length; offset += kChunk) {
    if (auto ok = operation::check_cancelled(cancelled, kCanceled); !ok) return ok;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - offset));
    const std::span<std::uint8_t> piece(chunk.data(), n);
    // The source was checked last, at the start or after the previous chunk.
    if (auto ok = source.read_between_checks(offset, piece); !ok) return ok;
    if (auto ok = visit(piece); !ok) return ok;
  }
  // The last visit ran after the last check, so the source is checked once more before success is
  // reported.
  if (auto ok = source.validate(); !ok) return ok;
  return operation::check_cancelled(cancelled, kCanceled);
}

}  // namespace vornet::bimx::source
