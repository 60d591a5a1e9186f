#include "host/startup_trace.hpp"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "vornet-base/log.hpp"

namespace vornet::host::startup_trace {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock's reading at the process's start: the boot clock now,
// less the process's start in ticks since boot, carried over to the steady clock.
Clock::time_point process_start() {
  const auto now = Clock::now();
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are plain numbers.
  const auto close = text.rfind(')');
  timespec boot{};
  const long ticks = sysconf(_SC_CLK_TCK);
  if (close == std::string::npos || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return now;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // After the name: state is field 3, the start time field 22.
  unsigned long long started = 0;
  for (int index = 3; index <= 22 && fields >> field; ++index)
    if (index == 22 && std::from_chars(field.data(), field.data() + field.size(), started).ec != std::errc()) return now;
  const double boot_s = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) * 1e-9;
  const double age_s = boot_s - static_cast<double>(started) / static_cast<double>(ticks);
  if (age_s < 0) return now;
  return now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(age_s));
}

}  // namespace

namespace {

double ms_since_process_start(Clock::time_point at) {
  static const Clock::time_point start = process_start();
  return std::chrono::duration<double, std::milli>(at - start).count();
}

}  // namespace

double since_process_start_ms() { return ms_since_process_start(Clock::now()); }

void mark_at(std::string_view stage, Clock::time_point at) {
  if (log_level() > LogLevel::Debug) return;
  log_event(LogLevel::Debug, "Window start-up stage",
            {{"target", "vornet::host::startup"},
             {"stage", std::string(stage)},
             {"since_process_start_ms", fmt::format("{:.1f}", ms_since_process_start(at))}});
}

void mark(std::string_view stage) { mark_at(stage, Clock::now()); }

}  // namespace vornet::host::startup_trace
