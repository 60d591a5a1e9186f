#pragma once
// The client side of the control transport: one request line out, one reply
// line back, over a viewer's Unix socket (one connection per request) or over
// a windowless viewer child's pipes. Failures are sentences; those that begin
// "Unknown dispatch outcome" mean the request may have reached the viewer.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vornet-control/line_io.hpp"
#include "vornet-control/request.hpp"

namespace vornet::control::client {

inline constexpr std::size_t max_request_line = 65536;
inline constexpr std::size_t max_reply_line = 25165824;  // 24 MiB, line feed included

using Result = std::expected<nlohmann::json, std::string>;

// The request line with its line feed.
std::expected<std::string, std::string> encode(const Request& request);
Result decode(std::string_view bytes, std::size_t bound);

// Blocking socket exchange: 35 s read and 2 s write timeouts.
Result send(const std::filesystem::path& socket, const Request& request);
// The same, bounded as a whole by `deadline`; nothing when it passes first
// (the connection is dropped).
std::optional<Result> send_until(const std::filesystem::path& socket, const Request& request,
                                 std::chrono::steady_clock::time_point deadline);
// Over a windowless child's standard input and the kept reader of its output.
Result exchange(int child_stdin, io::LineReader& child_stdout, const Request& request);

}  // namespace vornet::control::client
