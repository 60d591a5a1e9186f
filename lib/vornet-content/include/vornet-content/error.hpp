#pragma once
// The one error value of the content library: a kind and a readable sentence.
// Every content operation (the session and the document adapters behind it)
// reports failure this way; the application turns it into its own failure code.
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vornet-base/cancel.hpp"

namespace vornet::content {

// One byte; the values are fixed because other layers store and compare them.
enum class ErrorKind : std::uint8_t {
  Cancelled = 0,
  Io = 1,
  SourceChanged = 2,
  Missing = 3,
  Ambiguous = 4,
  Malformed = 5,
  Unsupported = 6,
  WorkLimit = 7,
  ResourceLimit = 8,
  PasswordRequired = 9,
  EngineUnavailable = 10,
  Internal = 11,
};

inline constexpr std::size_t kErrorKindCount = 12;

// The kind's name exactly as written in code ("SourceChanged").
std::string_view to_string(ErrorKind kind);

struct Error {
  ErrorKind kind;
  std::string detail;

  Error(ErrorKind k, std::string d) : kind(k), detail(std::move(d)) {}

  // "<Kind>: <detail>", the text users and logs see.
  [[nodiscard]] std::string display() const;
  // Error { kind: <Kind>, detail: "<escaped detail>" }, for diagnostics.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline constexpr std::string_view kCancelledDetail = "content preparation canceled";

// The error a long operation returns once its caller asked it to stop.
Error cancelled_error();

// Succeeds while `cancel` answers false; otherwise the Cancelled error. Any
// callable predicate serves; the text is built only when cancelling.
template <typename F>
  requires std::predicate<F&> && (!std::same_as<std::remove_cvref_t<F>, CancelCheck>)
Status check_cancel(F&& cancel) {
  if (!cancel()) return {};
  return std::unexpected(cancelled_error());
}

// The shared form of a cancellation check: an empty check never cancels.
inline Status check_cancel(const CancelCheck& cancel) {
  if (!cancelled(cancel)) return {};
  return std::unexpected(cancelled_error());
}

}  // namespace vornet::content
