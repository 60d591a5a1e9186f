#pragma once
// The ZRES reader's error: a kind and an owned English message (its display).
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "vornet-qlz/qlz.hpp"

namespace vornet::zres {

enum class ErrorKind : std::uint8_t { Missing, Malformed, Unsupported, ResourceLimit, Cancelled, Io, SourceChanged };

struct Error {
  ErrorKind kind = ErrorKind::Malformed;
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Answers true once the operation is to stop.
using Cancel = std::function<bool()>;

inline constexpr const char* kCanceled = "ZRES loading canceled";
// A legacy geometry, material or settings record shorter than its layout.
inline constexpr const char* kTruncated = "truncated legacy geometry record";

namespace error {
[[nodiscard]] inline Error make(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }
[[nodiscard]] inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}
[[nodiscard]] inline std::unexpected<Error> malformed(std::string message) {
  return fail(ErrorKind::Malformed, std::move(message));
}
[[nodiscard]] inline std::unexpected<Error> limit(std::string message) {
  return fail(ErrorKind::ResourceLimit, std::move(message));
}
// QuickLZ errors keep their kind.
[[nodiscard]] Error from_qlz(const qlz::Error& e);
}  // namespace error

}  // namespace vornet::zres
