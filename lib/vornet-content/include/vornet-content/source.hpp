#pragma once
// The content side's view of a random-access source: the opened project file or
// a spooled copy of it. Implementations belong to the desktop library; the
// content session owns exactly one and uses it from one thread at a time.
#include <cstdint>
#include <span>

#include "vornet-content/error.hpp"

namespace vornet::content::source {

class ReadAt {
 public:
  virtual ~ReadAt() = default;

  // Total length in bytes; cheap and infallible.
  [[nodiscard]] virtual std::uint64_t length() const = 0;

  // Success while the source is still what was opened; otherwise an error
  // (SourceChanged for a project file that changed, for example).
  virtual Status validate() = 0;

  // Fills the whole of `buffer` from `offset`. Reading past the end is an
  // error, never a short read.
  virtual Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;

  // A read whose caller has just validated the source, followed by validate()
  // again. A source that checks itself around every read skips its own check
  // before the bytes here, as the caller's stands in for it.
  virtual Status read_checked_after(std::uint64_t offset, std::span<std::uint8_t> buffer) {
    if (auto r = read_exact_at(offset, buffer); !r) return r;
    return validate();
  }

 protected:
  ReadAt() = default;
  ReadAt(const ReadAt&) = default;
  ReadAt& operator=(const ReadAt&) = default;
  ReadAt(ReadAt&&) = default;
  ReadAt& operator=(ReadAt&&) = default;
};

}  // namespace vornet::content::source
