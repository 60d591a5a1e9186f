#pragma once
// Errors of the decoded-value layer: number conversion, record decoding.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  Error() = default;
  Error(ErrorKind kind, std::string message) : kind(kind), message(std::move(message)) {}

  ErrorKind kind = ErrorKind::Runtime;
  std::string message;
  // Where a legacy stream read stopped: the class of the innermost record whose
  // body failed (or the list the walk was reading) and the byte offset reached.
  // Neither is part of the display or debug forms.
  std::optional<std::string> record;
  std::optional<std::uint64_t> offset;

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
