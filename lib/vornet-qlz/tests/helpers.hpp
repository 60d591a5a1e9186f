/*
 * Feeds a block to the callback-driven streaming decoder and gathers what happened into one result
 * that tests can compare with in-memory decoding. The reader, sink and check callbacks all update
 * that same local result, which is returned only if decoding succeeds.
 */
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vornet-qlz/qlz.hpp"

namespace qlz_test {

using Block = std::vector<std::uint8_t>;

struct StreamResult {
  std::vector<std::uint8_t> output;
  std::vector<std::size_t> windows;  // sizes handed to the sink
  std::size_t checks = 0;
  std::size_t consumed = 0;          // input bytes read
};

// Runs the streaming decoder over an in-memory block; errors are the decoder's.
inline std::expected<StreamResult, vornet::qlz::Error> stream(const Block& block, std::uint64_t ceiling,
                                                              std::size_t fail_check_at = SIZE_MAX) {
  using vornet::qlz::Error;
  StreamResult r;
  auto got = vornet::qlz::stream::decode_to<Error>(
      block.size(), ceiling,
      [&](std::span<std::uint8_t> buffer) -> std::expected<void, Error> {
        // The consumed count doubles as the read position. A request past the end becomes an error
        // with its own text instead of an out-of-range copy.
        if (r.consumed + buffer.size() > block.size())
          return std::unexpected(Error{vornet::qlz::ErrorKind::Malformed, "reader overrun"});
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(r.consumed), buffer.size(), buffer.begin());
        r.consumed += buffer.size();
        return {};
      },
      [&](vornet::qlz::Bytes bytes) -> std::expected<void, Error> {
        r.windows.push_back(bytes.size());
        r.output.insert(r.output.end(), bytes.begin(), bytes.end());
        return {};
      },
      [&]() -> std::expected<void, Error> {
        // Counts from one: a value of 2 lets the first check pass and stops at the second. The
        // SIZE_MAX default is never reached in practice.
        if (++r.checks == fail_check_at) return std::unexpected(Error{vornet::qlz::ErrorKind::ResourceLimit, "stop"});
        return {};
      },
      [](const Error& e) { return e; });
  if (!got) return std::unexpected(got.error());
  // The decoder's reported size must equal the bytes the sink received.
  if (*got != r.output.size()) return std::unexpected(Error{vornet::qlz::ErrorKind::Malformed, "size differs"});
  return r;
}

}  // namespace qlz_test
