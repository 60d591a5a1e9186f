#pragma once
// Errors of the decoded-value layer: number conversion, record decoding.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vornet_skp::decoded {

enum class ErrorKind : std::uint8_t {
  OutOfRange = 0,
  Overflow = 1,
  Runtime = 2,
  ResourceLimit = 3,
  Cancelled = 4,
};

std::string_view kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Runtime;
  std::string message;

  // Display form: the message alone.
  [[nodiscard]] const std::string& display() const { return message; }
  // Debug form: Error { kind: ..., message: "..." }.
  [[nodiscard]] std::string debug() const;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace vornet_skp::decoded
