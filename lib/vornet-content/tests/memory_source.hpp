/*
 * Serves reads from a vector and, because the flag is checked before the bounds and the copy,
 * fails every read once a test that kept its handle on the shared flag sets it.
 */
#pragma once
// A content source over bytes in memory that can be told it changed.
#include <cstring>
#include <memory>
#include <vector>

#include "vornet-content/source.hpp"

namespace content_test {

using namespace vornet::content;

class MemorySource final : public source::ReadAt {
 public:
  // The default argument is made anew for each call, so two sources never share a flag by
  // accident.
  explicit MemorySource(std::vector<std::uint8_t> bytes, std::shared_ptr<bool> changed = std::make_shared<bool>(false))
      : bytes_(std::move(bytes)), changed_(std::move(changed)) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
  Status validate() override {
    if (*changed_) {
      return std::unexpected(Error(ErrorKind::SourceChanged, "Project file changed while open; reopen the project"));
    }
    return {};
  }
  Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (auto v = validate(); !v) return v;
    if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) {
      return std::unexpected(Error(ErrorKind::Io, "read past the end"));
    }
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return {};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::shared_ptr<bool> changed_;
};

// No handle on the flag is kept, so this source never reports a change.
inline std::unique_ptr<source::ReadAt> memory(std::vector<std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace content_test
