#pragma once
// The random-access source that the package readers read through, and the
// bounded read every reader uses: the range and a byte limit are checked before
// anything is allocated, and the source is validated before and after.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vornet-bimx/issue.hpp"
#include "vornet-bimx/member.hpp"

namespace vornet::bimx::source {

class ReadAt {
 public:
  virtual ~ReadAt() = default;
  // The length in bytes, fixed for the life of the source.
  [[nodiscard]] virtual std::uint64_t length() const = 0;
  // Success while the source is still the one that was opened (SourceChanged or Io otherwise).
  virtual Status validate() = 0;
  // Fills the whole buffer from `offset`; a short read is a failure.
  virtual Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
  // A read made right after a successful validate(), followed by validate()
  // again. A source whose reads check the source themselves overrides it to
  // fold the checks into the read, so each is made once.
  virtual Status read_between_checks(std::uint64_t offset, std::span<std::uint8_t> buffer);

 protected:
  ReadAt() = default;
  ReadAt(const ReadAt&) = default;
  ReadAt& operator=(const ReadAt&) = default;
};

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kChunk = 65'536;

// Exactly the bytes [start, end), refused when the range lies outside the source
// or is longer than `limit`.
[[nodiscard]] Result<Bytes> read(ReadAt& source, std::uint64_t start, std::uint64_t end, std::uint64_t limit);
// The same into `buffer`, whose storage is reused: on success it holds exactly
// the bytes [start, end); on failure it is left empty.
[[nodiscard]] Status read_into(ReadAt& source, std::uint64_t start, std::uint64_t end, std::uint64_t limit,
                               Bytes& buffer);

// The payload bytes of a container member (either storage) under `limit`; any
// failure names the member's path.
[[nodiscard]] Result<Bytes> member(ReadAt& source, const Member& member, std::uint64_t limit);

using Visit = std::function<Status(std::span<const std::uint8_t>)>;

// The whole source in order, in chunks of at most 64 KiB, through one buffer.
[[nodiscard]] Status visit_bytes(ReadAt& source, const Visit& visit, const CancelCheck& cancelled);

}  // namespace vornet::bimx::source
