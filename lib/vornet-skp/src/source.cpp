#include "vornet-skp/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace vornet_skp::source {

SkpResult<ByteBuf> read_prefix(const ReadAt& source, std::uint64_t limit) {
  if (auto ok = source.validate(); !ok) return std::unexpected(ok.error());
  const std::uint64_t count = std::min(source.length(), limit);
  ByteBuf buffer;
  try {
    buffer.resize(count);
  } catch (const std::exception& e) {
    return std::unexpected(SkpError{fmt::format("cannot allocate {} source bytes: {}", count, e.what()),
                                    SkpErrorKind::ResourceLimit});
  }
  if (auto ok = source.read_exact_at(0, buffer); !ok) return std::unexpected(ok.error());
  if (auto ok = source.validate(); !ok) return std::unexpected(ok.error());
  return buffer;
}

std::expected<void, SkpError> BytesSource::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset) {
    return std::unexpected(SkpError{"read past the end of the source", SkpErrorKind::Io});
  }
  if (!buffer.empty()) std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
  return {};
}

}  // namespace vornet_skp::source
