#pragma once
// Reading the small files the viewer keeps for itself (state, caches, records)
// at paths where anything may stand: a folder, a FIFO, a device, a link. The
// file is opened without blocking (a FIFO with no writer would hold the reader
// for good), checked on its open descriptor to be a regular file, and read to
// a bound; anything else is refused before a byte is read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vornet::regular_file {

enum class Refusal : std::uint8_t {
  Missing,     // nothing at the path (or a folder on the way is missing)
  Unopenable,  // there, but it cannot be opened (permissions, a loop of links...)
  NotRegular,  // a folder, a FIFO, a socket, a device
  Unreadable,  // a read failed
};

struct ReadError {
  Refusal refusal = Refusal::Unreadable;
  int error = 0;     // the system's error number; for `NotRegular` EISDIR (a folder) or 0
  std::string text;  // the system's description, or "not a regular file"
};

inline constexpr const char* kNotRegularText = "not a regular file";

// Whether a final symbolic link is followed.
enum class Links : std::uint8_t { Follow, Refuse };

// The file's first `limit` bytes at most (a caller that must tell an oversized
// file passes one byte more than it accepts).
std::expected<std::string, ReadError> read(const std::filesystem::path& path, std::uint64_t limit,
                                           Links links = Links::Follow);

}  // namespace vornet::regular_file
