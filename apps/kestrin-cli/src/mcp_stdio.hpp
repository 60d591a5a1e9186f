#pragma once
// The MCP server's side of the agent's pipes: message lines read from its
// input while its output is watched too, so that an agent that stops
// reading ends the server even when it keeps the input open and sends
// nothing more.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace kestrin_cli::mcp {

enum class Stop {
  End,   // the input ended or failed
  Gone,  // nobody reads the output any more, or `leave` was called
};

class Intake {
 public:
  Intake(int in, int out);
  ~Intake();
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  // Bytes up to and including the next line feed, but never more than `max`;
  // a last line without its line feed as it is.
  std::expected<std::string, Stop> read(std::size_t max);
  // From any thread: the next read (or the one waiting) stops with Gone.
  void leave();

 private:
  int in_;
  int out_;
  int wake_[2] = {-1, -1};
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace kestrin_cli::mcp
