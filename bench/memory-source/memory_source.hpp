#pragma once
// A content source over bytes already in memory, shared between sessions so
// that repeated opens in a benchmark loop copy nothing.
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "vornet-content/source.hpp"

namespace bench {

class MemorySource final : public vornet::content::source::ReadAt {
 public:
  explicit MemorySource(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  explicit MemorySource(std::vector<std::uint8_t> bytes)
      : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

  [[nodiscard]] std::uint64_t length() const override { return bytes_->size(); }
  vornet::content::Status validate() override { return {}; }
  vornet::content::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (offset > bytes_->size() || buffer.size() > bytes_->size() - offset) {
      return std::unexpected(vornet::content::Error(vornet::content::ErrorKind::Io, "read past the end"));
    }
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes_->data() + offset, buffer.size());
    return {};
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace bench
