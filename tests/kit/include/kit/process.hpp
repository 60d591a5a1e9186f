#pragma once
// Runs a program to its end for whole-program tests: arguments as a vector
// (never through a shell), optional standard input, captured output.
#include <chrono>
#include <string>
#include <vector>

namespace kit {

struct ProcessResult {
  int exit_code = -1;       // -1 when the program did not exit normally
  int signal = 0;           // the signal that ended it, if any
  bool timed_out = false;   // killed after the deadline
  std::string out;
  std::string err;
};

// With `stdout_file`, standard output goes to that file (opened for writing,
// as a shell's `>` would) instead of being captured: /dev/full tests how a
// program meets a failed write.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          std::chrono::milliseconds deadline = std::chrono::seconds(60),
                          const std::string& stdout_file = {});

}  // namespace kit
