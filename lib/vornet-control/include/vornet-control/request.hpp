#pragma once
// The request envelope: the API number the sender speaks, the viewer
// instance and state revision it believes in, one command and an optional
// agent identity.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vornet-base/json.hpp"
#include "vornet-control/command.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control {

inline constexpr std::uint32_t api_version = 1;

struct Agent {
  std::string name;
  std::string session;
  bool operator==(const Agent&) const = default;

  // Each member must hold 1 to 64 characters, not all white space, none a
  // control character: "Agent name must be 1–64 printable characters".
  [[nodiscard]] std::expected<void, std::string> validate() const;
};

struct Request {
  std::uint32_t api = api_version;
  std::optional<std::string> instance;
  std::optional<std::uint64_t> revision;
  Command command;
  std::optional<Agent> agent;
  bool operator==(const Request&) const = default;
};

// Reads one request line: one object (or its positional array) and nothing
// but white space after it. The error's text() is the reader's message with
// its line and column, as agents receive it after "Invalid control request: ".
std::expected<Request, json::Error> read_request(std::string_view text);

void write(Writer& w, const Agent& v);
// "api", "instance" (null when absent), "revision" (null when absent),
// "command", then "agent" only when there is one.
void write(Writer& w, const Request& v);

}  // namespace vornet::control
