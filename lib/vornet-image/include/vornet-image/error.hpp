#pragma once
// The image library's error: a kind and one English sentence. Readers that have
// their own error model (package issues, texture errors) keep the kind and the
// message as they are, so the texts shown to users stay the same everywhere.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace vornet::image {

enum class ErrorKind : std::uint8_t { Malformed, Unsupported, ResourceLimit };

struct Error {
  ErrorKind kind;
  std::string message;

  [[nodiscard]] const std::string& text() const { return message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace vornet::image
