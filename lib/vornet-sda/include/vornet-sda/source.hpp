#pragma once
// The byte source the SDA library reads through, and the bounded range read.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vornet-sda/error.hpp"

namespace vornet::sda::source {

class ReadAt {
 public:
  virtual ~ReadAt() = default;
  [[nodiscard]] virtual std::uint64_t length() const = 0;
  virtual Status validate() = 0;
  virtual Status check_cancelled() = 0;
  virtual Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;

 protected:
  ReadAt() = default;
  ReadAt(const ReadAt&) = default;
  ReadAt& operator=(const ReadAt&) = default;
};

// An in-memory archive; cancellation answers the given check.
class Memory final : public ReadAt {
 public:
  explicit Memory(std::span<const std::uint8_t> bytes, std::function<bool()> cancelled = {})
      : bytes_(bytes), cancelled_(std::move(cancelled)) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
  Status validate() override { return {}; }
  Status check_cancelled() override;
  Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  std::uint64_t reads = 0;

 private:
  std::span<const std::uint8_t> bytes_;
  std::function<bool()> cancelled_;
};

// Source bytes [start, end) into `buffer` (emptied first, capacity kept).
Status read_into(ReadAt& source, std::uint64_t start, std::uint64_t end, std::uint64_t limit,
                 std::vector<std::uint8_t>& buffer);
Result<std::vector<std::uint8_t>> read(ReadAt& source, std::uint64_t start, std::uint64_t end, std::uint64_t limit);

}  // namespace vornet::sda::source
