#include "kit/mem_source.hpp"

#include <algorithm>

namespace kit {

using vornet::bimx::IssueKind;
namespace error = vornet::bimx::error;

vornet::bimx::Status MemSource::validate() {
  ++validations;
  if (change_after_ && validations > *change_after_) return error::fail(IssueKind::SourceChanged, "source changed");
  return {};
}

vornet::bimx::Status MemSource::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  ++reads;
  if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset)
    return error::fail(IssueKind::Io, "read past the end of the source");
  if (fail_at_ && *fail_at_ >= offset && *fail_at_ < offset + buffer.size())
    return error::fail(IssueKind::Io, "injected read failure");
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
  bytes_read += buffer.size();
  return {};
}

}  // namespace kit
