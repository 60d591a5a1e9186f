/*
 * Forwards validation and reads to the wrapped source and converts its errors with to_issue, so
 * callers meet content issues and no errors of the source's own type.
 */
#include "vornet-content/source_reader.hpp"

#include "vornet-content/issue.hpp"

namespace vornet::content::source {

bimx::Status Reader::validate() {
  if (auto r = source_->validate(); !r) return std::unexpected(to_issue(r.error()));
  return {};
}

bimx::Status Reader::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (auto r = source_->read_exact_at(offset, buffer); !r) return std::unexpected(to_issue(r.error()));
  return {};
}

// Goes through the source's read_checked_after, not its read_exact_at.
bimx::Status Reader::read_between_checks(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (auto r = source_->read_checked_after(offset, buffer); !r) return std::unexpected(to_issue(r.error()));
  return {};
}

}  // namespace vornet::content::source
