#pragma once
// The discovery folder ("kestrin" inside TMPDIR, owner-only) where the one
// window that lets AI agents in binds "agent.sock" and publishes the record
// "agent-endpoint.json" naming its API, instance, process and socket.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornet::control::endpoint::discovery {

struct Record {
  std::uint32_t api = 1;
  std::string instance;
  std::uint32_t pid = 0;
  std::string socket;
  bool operator==(const Record&) const = default;
};

inline constexpr std::string_view socket_name = "agent.sock";
inline constexpr std::string_view record_name = "agent-endpoint.json";
inline constexpr std::size_t max_record = 4096;

// TMPDIR/kestrin; TMPDIR must be set to an absolute path.
std::expected<std::filesystem::path, std::string> folder();
std::filesystem::path socket(const std::filesystem::path& folder);
// Creates the folder (mode 0700, parents not created) and checks that it is a
// real directory of ours without group or other permissions.
std::expected<void, std::string> prepare(const std::filesystem::path& folder);
// Refuses while a viewer answers on the socket; otherwise clears the stale
// socket and record.
std::expected<void, std::string> claim(const std::filesystem::path& folder);
// Writes the record atomically (temporary file, then rename).
std::expected<void, std::string> publish(const std::filesystem::path& folder, const Record& record);
// The record, nothing when there is none, or an error sentence.
std::expected<std::optional<Record>, std::string> read(const std::filesystem::path& folder);
// Removes the record when it names `instance`.
void withdraw(const std::filesystem::path& folder, std::string_view instance);

// The record's text as written: compact, members in declared order.
std::expected<std::string, std::string> encode(const Record& record);
std::expected<Record, std::string> decode(std::string_view text);

}  // namespace vornet::control::endpoint::discovery
