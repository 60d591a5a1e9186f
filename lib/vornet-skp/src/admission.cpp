#include "vornet-skp/admission.hpp"

#include <fmt/format.h>

#include "vornet-skp/header.hpp"
#include "vornet-skp/source.hpp"

namespace vornet_skp {

namespace {
SkpError cancelled_error() { return SkpError{std::string(kReadingCancelled), SkpErrorKind::Cancelled}; }
}  // namespace

SkpResult<ByteBuf> admit(const source::ReadAt& source, const SkpLimits& limits, const Cancel& cancel) {
  if (cancelled(cancel)) return std::unexpected(cancelled_error());
  if (auto signature = signature::detect(source); !signature) return std::unexpected(signature.error());
  const std::uint64_t length = source.length();
  if (length > limits.file_bytes) {
    return std::unexpected(SkpError{
        fmt::format("SketchUp file has {} bytes; the budget is {} bytes", length, limits.file_bytes),
        SkpErrorKind::ResourceLimit});
  }
  if (cancelled(cancel)) return std::unexpected(cancelled_error());
  auto bytes = source::read_prefix(source, length);
  if (!bytes) return std::unexpected(bytes.error());
  if (cancelled(cancel)) return std::unexpected(cancelled_error());
  return bytes;
}

SkpError parse_failure(const header::Header& header, const SkpParseError& error) {
  SkpError result{fmt::format("SketchUp {}: {}", header.version, error.display()),
                  header.major >= 27 ? SkpErrorKind::Unsupported : SkpErrorKind::Malformed};
  if (const auto& cause = error->cause) {
    if (const auto* zip_error = std::get_if<zip::ZipError>(cause.get())) {
      if (*zip_error == zip::ZipError::OutputLimit) result.kind = SkpErrorKind::ResourceLimit;
      if (*zip_error == zip::ZipError::Cancelled) result.kind = SkpErrorKind::Cancelled;
    } else if (const auto* decoded_error = std::get_if<decoded::Error>(cause.get())) {
      if (decoded_error->kind == decoded::ErrorKind::ResourceLimit) result.kind = SkpErrorKind::ResourceLimit;
      if (decoded_error->kind == decoded::ErrorKind::Cancelled) result.kind = SkpErrorKind::Cancelled;
    }
  }
  return result;
}

}  // namespace vornet_skp
