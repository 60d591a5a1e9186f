/*
 * Runs a program with both its output streams on one pipe and gathers the timings it prints. Bytes
 * from the pipe pile up in a string that is cut at newlines, and each whole line goes through the
 * parser, whose result enters the map unless that name is already there. The wait ends at the
 * wanted name, the time limit or the end of the output; the program is then ended and reaped in
 * each case.
 */
#include "stages.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace host_bench {

namespace {

using Clock = std::chrono::steady_clock;

// One stage of a line, or none.
std::optional<std::pair<std::string, double>> stage_of(const std::string& line) {
  if (line.find("Window start-up stage") != std::string::npos) {
    const auto name = line.find("stage=\"");
    const auto ms = line.find("since_process_start_ms=");
    if (name == std::string::npos || ms == std::string::npos) return std::nullopt;
    const auto end = line.find('"', name + 7);
    if (end == std::string::npos) return std::nullopt;
    return std::pair{line.substr(name + 7, end - name - 7), std::atof(line.c_str() + ms + 23)};
  }
  // The bare window: "  NAME: MS ms".
  const auto colon = line.rfind(": ");
  // Two leading spaces put the colon at index 2 or later, so `colon - 2` below cannot wrap. For "
  // shown: 12.5 ms" the colon is at 7: the name is the 5 characters from 2, and atof reads 12.5
  // from 9, stopping at the space.
  if (line.rfind("  ", 0) != 0 || colon == std::string::npos || !line.ends_with(" ms")) return std::nullopt;
  return std::pair{line.substr(2, colon - 2), std::atof(line.c_str() + colon + 2)};
}

}  // namespace

std::map<std::string, double> run_for_stages(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                             const std::string& last, double limit_ms) {
  std::map<std::string, double> seen;
  int out[2];
  // Both ends close at exec; the copies dup2 makes do not carry the flag, so the program keeps
  // only its two streams.
  if (pipe2(out, O_CLOEXEC) != 0) return seen;
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return seen;
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    for (const auto& entry : env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held this end, read would never report the end of the output after the
  // program exits.
  close(out[1]);
  const auto start = Clock::now();
  std::string pending;
  char buffer[4096];
  for (;;) {
    const double left = limit_ms - std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (left <= 0 || seen.contains(last)) break;
    pollfd p{out[0], POLLIN, 0};
    // Rounded up, so that a last 0.4 ms waits 1 ms instead of spinning on a zero timeout.
    if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      if (auto s = stage_of(pending.substr(0, nl)); s && !seen.contains(s->first)) seen.insert(*s);
      pending.erase(0, nl + 1);
    }
  }
  kill(pid, SIGTERM);
  // Its last words are read and dropped, so that it never waits on a full pipe.
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  for (int i = 0; i < 100; ++i) {
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      close(out[0]);
      return seen;
    }
    usleep(20'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  return seen;
}

}  // namespace host_bench
