#pragma once
// The session's one source, seen through the package reader's read interface so
// that the recognisers and the BIMx reader all read the same way.
#include <memory>

#include "vornet-bimx/source.hpp"
#include "vornet-content/source.hpp"

namespace vornet::content::source {

class Reader final : public bimx::source::ReadAt {
 public:
  explicit Reader(std::unique_ptr<content::source::ReadAt> source) : source_(std::move(source)) {}

  [[nodiscard]] std::uint64_t length() const override { return source_->length(); }
  bimx::Status validate() override;
  bimx::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  bimx::Status read_between_checks(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

 private:
  std::unique_ptr<content::source::ReadAt> source_;
};

}  // namespace vornet::content::source
