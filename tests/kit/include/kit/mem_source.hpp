#pragma once
// An in-memory package source with fault injection and read counters.
#include <cstdint>
#include <optional>
#include <vector>

#include "vornet-bimx/source.hpp"

namespace kit {

class MemSource : public vornet::bimx::source::ReadAt {
 public:
  explicit MemSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
  vornet::bimx::Status validate() override;
  vornet::bimx::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

  // Faults: a read that touches `offset` fails with Io; validation number n + 1
  // and every later one fails with SourceChanged.
  void fail_read_at(std::uint64_t offset) { fail_at_ = offset; }
  void change_after_validations(std::uint64_t n) { change_after_ = n; }

  std::uint64_t reads = 0;
  std::uint64_t validations = 0;
  std::uint64_t bytes_read = 0;
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<std::uint64_t> fail_at_;
  std::optional<std::uint64_t> change_after_;
};

}  // namespace kit
