#pragma once
// The texture library's error: a kind and an owned English message, shown as
// the message alone. Layout builders report bare messages; callers choose the kind.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace vornet::texture {

enum class ErrorKind : std::uint8_t { Cancelled, Malformed, Unsupported, ResourceLimit };

struct Error {
  ErrorKind kind;
  std::string message;

  [[nodiscard]] const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// A bare message, for the builders whose caller decides the kind.
template <class T>
using Checked = std::expected<T, std::string>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

inline std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace vornet::texture
