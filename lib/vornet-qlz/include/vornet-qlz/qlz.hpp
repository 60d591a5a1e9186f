#pragma once
// Decoder for QuickLZ 1.5 blocks at compression level 3 without a streaming
// buffer. Every size in a block is checked against the bytes present and the
// caller's ceiling before anything is allocated; a malformed block ends in an
// error value, never in an out-of-range access.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vornet::qlz {

enum class ErrorKind : std::uint8_t { Malformed, Unsupported, ResourceLimit };

struct Error {
  ErrorKind kind = ErrorKind::Malformed;
  std::string message;  // also the error's display text
};

using Bytes = std::span<const std::uint8_t>;

struct Header {
  std::uint64_t decoded_size = 0;
  std::uint8_t flags = 0;
  std::size_t length = 0;  // 3 or 9
  Bytes payload;           // everything after the header
};

inline constexpr std::size_t kWindow = 65'536;        // streaming output window
inline constexpr std::size_t kHistory = 131'072;      // streaming history ring
inline constexpr std::size_t kCheckEvery = 4'096;     // output bytes between checks

// Checks the header of a block whose stored size must equal `expected_stored`.
[[nodiscard]] std::expected<Header, Error> header(Bytes block, std::uint64_t expected_stored,
                                                  std::uint64_t ceiling);
[[nodiscard]] std::expected<std::uint64_t, Error> decoded_size(Bytes block, std::uint64_t expected_stored,
                                                               std::uint64_t ceiling);

// A new buffer of exactly the decoded size.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, Error> decode(Bytes block, std::uint64_t ceiling);

// Decodes into `out`, which is emptied first and grown (never shrunk) to the
// decoded size; its capacity is kept for the next block.
[[nodiscard]] std::expected<void, Error> decode_into(Bytes block, std::uint64_t ceiling,
                                                     std::vector<std::uint8_t>& out);

namespace detail {
// The shared core. `check` returns false to stop; the caller then holds the reason.
// On a stop the result is an error with no value (std::nullopt).
using Check = std::function<bool()>;
[[nodiscard]] std::expected<void, std::optional<Error>> decode_core(Bytes block, std::uint64_t ceiling,
                                                                    std::vector<std::uint8_t>& out,
                                                                    const Check* check);
using Read = std::function<bool(std::span<std::uint8_t>)>;
using Write = std::function<bool(Bytes)>;
[[nodiscard]] std::expected<std::uint64_t, std::optional<Error>> stream_core(std::uint64_t input_length,
                                                                             std::uint64_t ceiling,
                                                                             const Read& read,
                                                                             const Write& write,
                                                                             const Check& check);
}  // namespace detail

// As `decode`, polling `check` (a callable returning std::expected<void, E>)
// before the header, at least once per 4,096 output bytes and after success.
// Decoder errors become E through `convert` (a callable taking const Error&).
template <class E, class CheckFn, class Convert>
[[nodiscard]] std::expected<std::vector<std::uint8_t>, E> decode_checked(Bytes block, std::uint64_t ceiling,
                                                                         CheckFn&& check, Convert&& convert) {
  std::optional<E> stopped;
  detail::Check poll = [&]() -> bool {
    auto r = check();
    if (r) return true;
    stopped.emplace(std::move(r.error()));
    return false;
  };
  std::vector<std::uint8_t> out;
  auto r = detail::decode_core(block, ceiling, out, &poll);
  if (!r) {
    if (r.error()) return std::unexpected(convert(*r.error()));
    return std::unexpected(std::move(*stopped));
  }
  return out;
}

namespace stream {

// Decodes a block of exactly `input_length` bytes pulled from `read` (fills the
// whole given buffer with the next bytes, returning std::expected<void, E>)
// and pushes the output to `write` (takes Bytes, returns std::expected<void, E>)
// in windows of 65,536 bytes (4,096-byte chunks for a stored block), holding at
// most a 128 KiB history. Returns the decoded size.
template <class E, class ReadFn, class WriteFn, class CheckFn, class Convert>
[[nodiscard]] std::expected<std::uint64_t, E> decode_to(std::uint64_t input_length, std::uint64_t ceiling,
                                                        ReadFn&& read, WriteFn&& write, CheckFn&& check,
                                                        Convert&& convert) {
  std::optional<E> stopped;
  auto keep = [&](auto r) -> bool {
    if (r) return true;
    if (!stopped) stopped.emplace(std::move(r.error()));
    return false;
  };
  detail::Read r = [&](std::span<std::uint8_t> buffer) { return keep(read(buffer)); };
  detail::Write w = [&](Bytes bytes) { return keep(write(bytes)); };
  detail::Check c = [&]() { return keep(check()); };
  auto result = detail::stream_core(input_length, ceiling, r, w, c);
  if (!result) {
    if (result.error()) return std::unexpected(convert(*result.error()));
    return std::unexpected(std::move(*stopped));
  }
  return *result;
}

}  // namespace stream

}  // namespace vornet::qlz
