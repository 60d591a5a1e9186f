#pragma once
// The random-access byte source every ZRES read goes through, and the bounded,
// validated, cancellable range reads built on it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vornet-zres/error.hpp"

namespace vornet::zres::source {

using Bytes = std::span<const std::uint8_t>;

class ReadAt {
 public:
  virtual ~ReadAt() = default;
  [[nodiscard]] virtual std::uint64_t length() const = 0;
  virtual Status validate() = 0;
  // A view of [start, end) without copying, when the source can lend it.
  [[nodiscard]] virtual std::optional<Bytes> borrow_range(std::uint64_t, std::uint64_t) { return std::nullopt; }
  virtual Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;

 protected:
  ReadAt() = default;
  ReadAt(const ReadAt&) = default;
  ReadAt& operator=(const ReadAt&) = default;
};

// An in-memory byte buffer that lends its bytes.
class Memory final : public ReadAt {
 public:
  explicit Memory(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
  Status validate() override { return {}; }
  [[nodiscard]] std::optional<Bytes> borrow_range(std::uint64_t start, std::uint64_t end) override;
  Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

inline constexpr std::uint64_t kChunk = 65'536;
inline constexpr std::uint64_t kHardInput = 134'217'728;

// Either a lent view or an owned copy.
struct Window {
  std::vector<std::uint8_t> owned;
  std::optional<Bytes> lent;
  [[nodiscard]] Bytes bytes() const { return lent ? *lent : Bytes(owned); }
  [[nodiscard]] std::size_t size() const { return bytes().size(); }
};

Status cancel(const Cancel& cancel);
Status check(ReadAt& source, const Cancel& cancel);
Result<std::vector<std::uint8_t>> read(ReadAt& source, std::uint64_t start, std::uint64_t end, const Cancel& cancel);
Result<Window> window(ReadAt& source, std::uint64_t start, std::uint64_t end, const Cancel& cancel);

}  // namespace vornet::zres::source
