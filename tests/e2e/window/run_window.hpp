#pragma once
// Runs the real window for a whole-program check. A window that cannot be made
// here (no display, no GL) asks the test to be skipped (exit 77), except under
// CI (CI=true), where the display and GL the harness provides are part of the
// check and their absence fails it; any other failure fails it (exit 1). None
// when the window ran to its end.
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "host/host.hpp"
#include "json_value.hpp"

// Whether a missing display or GL context is a fault here rather than a reason to skip.
inline bool window_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (std::string_view(ci) == "true" || std::string_view(ci) == "1");
}

inline std::optional<int> run_window(const vornet::cli::LaunchOptions& options, const vornet::host::HostHooks& hooks) {
  auto ran = vornet::host::run(options, hooks);
  if (ran) return std::nullopt;
  std::fprintf(stderr, "window: %s\n", ran.error().text.c_str());
  const bool unavailable = ran.error().display_unavailable;
  if (unavailable && window_required()) std::fprintf(stderr, "window: required under CI, so the check fails\n");
  return unavailable && !window_required() ? 77 : 1;
}

// Runs the window as run_window does and, once it ran to its end, prints what
// the program saw as its one JSON line.
inline std::optional<int> run_reported(const vornet::cli::LaunchOptions& options, const vornet::host::HostHooks& hooks,
                                       const drive_json::Json& report) {
  if (auto ran = run_window(options, hooks)) return ran;
  std::printf("%s\n", report.dump().c_str());
  return std::nullopt;
}

// The launch of a program called with `arguments` arguments, the first the
// file it opens. Else the code to exit with: 2 for a wrong call (after its
// usage, `usage`), 77 when the file is not here (a missing sample skips the
// check).
inline std::expected<vornet::cli::LaunchOptions, int> file_launch(int argc, char** argv, const char* usage,
                                                                  int arguments = 1) {
  if (argc != arguments + 1) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return std::unexpected(2);
  }
  std::error_code missing;
  if (!std::filesystem::exists(argv[1], missing)) {
    std::fprintf(stderr, "skipped: no %s\n", argv[1]);
    return std::unexpected(77);
  }
  vornet::cli::LaunchOptions options;
  options.project = argv[1];
  return options;
}
