#pragma once
// The random-access source the reader takes every byte from. The content layer
// implements it over the opened file; BytesSource serves tools and tests.
#include <cstdint>

#include "vornet-skp/error.hpp"

namespace vornet_skp::source {

class ReadAt {
 public:
  virtual ~ReadAt() = default;
  [[nodiscard]] virtual std::uint64_t length() const = 0;
  // Confirms the source is still the file that was opened.
  [[nodiscard]] virtual std::expected<void, SkpError> validate() const = 0;
  // Fills the whole buffer from `offset`; a short read fails.
  [[nodiscard]] virtual std::expected<void, SkpError> read_exact_at(std::uint64_t offset,
                                                                    std::span<std::uint8_t> buffer) const = 0;
};

// Reads the first min(length, limit) bytes into a new buffer, validating before and after.
SkpResult<ByteBuf> read_prefix(const ReadAt& source, std::uint64_t limit);

// A source over bytes held in memory.
class BytesSource final : public ReadAt {
 public:
  explicit BytesSource(ByteBuf bytes) : bytes_(std::move(bytes)) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
  [[nodiscard]] std::expected<void, SkpError> validate() const override { return {}; }
  [[nodiscard]] std::expected<void, SkpError> read_exact_at(std::uint64_t offset,
                                                            std::span<std::uint8_t> buffer) const override;

 private:
  ByteBuf bytes_;
};

}  // namespace vornet_skp::source
