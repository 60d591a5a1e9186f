/*
 * Failures travel as values: a step returns either its result or an Error, and callers pass that
 * error up. The helpers build the failing half for three of the kinds; Io and SourceChanged have
 * no helper of their own and need fail.
 */
#pragma once
// The SDA reader's error: a kind and an owned English message.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace vornet::sda {

enum class ErrorKind : std::uint8_t { Malformed = 0, Unsupported = 1, ResourceLimit = 2, Io = 3, SourceChanged = 4 };

struct Error {
  ErrorKind kind = ErrorKind::Malformed;
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The std::unexpected converts to a Result of whatever value type and to Status alike, so the same
// return statement works in both.
[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}
[[nodiscard]] inline std::unexpected<Error> malformed(std::string message) {
  return fail(ErrorKind::Malformed, std::move(message));
}
[[nodiscard]] inline std::unexpected<Error> unsupported(std::string message) {
  return fail(ErrorKind::Unsupported, std::move(message));
}
[[nodiscard]] inline std::unexpected<Error> limit(std::string message) {
  return fail(ErrorKind::ResourceLimit, std::move(message));
}
// A failed memory reservation.
[[nodiscard]] std::unexpected<Error> allocation(const std::exception& e);

}  // namespace vornet::sda
