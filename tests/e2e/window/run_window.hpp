#pragma once
// Runs the real window for a whole-program check. A window that cannot be made
// here (no display, no GL) asks the test to be skipped (exit 77); any other
// failure fails it (exit 1). None when the window ran to its end.
#include <cstdio>
#include <optional>
#include <string>

#include "host/host.hpp"

inline std::optional<int> run_window(const vornet::cli::LaunchOptions& options, const vornet::host::HostHooks& hooks) {
  auto ran = vornet::host::run(options, hooks);
  if (ran) return std::nullopt;
  std::fprintf(stderr, "window: %s\n", ran.error().c_str());
  return ran.error().find("could not") != std::string::npos ? 77 : 1;
}
