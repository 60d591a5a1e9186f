#pragma once
// Runs the real window for a whole-program check. A window that cannot be made
// here (no display, no GL) asks the test to be skipped (exit 77), except under
// CI (CI=true), where the display and GL the harness provides are part of the
// check and their absence fails it; any other failure fails it (exit 1). None
// when the window ran to its end.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"

// Whether a missing display or GL context is a fault here rather than a reason to skip.
inline bool window_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

inline std::optional<int> run_window(const vornet::cli::LaunchOptions& options, const vornet::host::HostHooks& hooks) {
  auto ran = vornet::host::run(options, hooks);
  if (ran) return std::nullopt;
  std::fprintf(stderr, "window: %s\n", ran.error().c_str());
  const bool unavailable = ran.error().find("could not") != std::string::npos;
  if (unavailable && window_required()) std::fprintf(stderr, "window: required under CI, so the check fails\n");
  return unavailable && !window_required() ? 77 : 1;
}
