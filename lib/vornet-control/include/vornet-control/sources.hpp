#pragma once
// The checks on the local path an `open` request names: it must be absolute
// and name a regular file, and the file tested is the very file handed on.
#include <expected>
#include <string>
#include <string_view>

namespace vornet::control::sources {

// "Use an absolute path; {} is relative" for a path not starting with "/".
std::expected<void, std::string> check(std::string_view path);

// The system's reason for a path holding a NUL character, which no file name can.
inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// An open read-only descriptor (close-on-exec) that the caller owns and
// closes. Named pipes and devices are opened without waiting and refused
// with "Choose a regular local source file"; a path holding a NUL is refused
// with "Cannot open {}: " and `kNulInPath`.
std::expected<int, std::string> open(std::string_view path);

}  // namespace vornet::control::sources
