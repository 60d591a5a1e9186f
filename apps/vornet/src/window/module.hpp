#pragma once
// The windowed viewer lives in a module of its own (kestrin-window.so beside
// the PDF helper), loaded only when a window opens: the window system, GL and
// the renderer's libraries then cost nothing to `--version`, `--help`,
// `--list` and the windowless session.
#include <expected>
#include <filesystem>
#include <string>

#include "cli.hpp"

namespace vornet::window_module {

// The name of the entry every window module exports, and its signature: it
// fills `error` with the sentence to print when the window could not run and
// returns 0 when the viewer ended normally.
inline constexpr const char* kEntry = "kestrin_window_run";
using Entry = int (*)(const cli::LaunchOptions* options, std::string* error);

// Where the module is looked for: beside the program, then in lib/kestrin
// next to its folder (the install and build trees both have that shape).
std::pair<std::filesystem::path, std::filesystem::path> candidates(const std::filesystem::path& executable);

// Loads the module next to the running program and runs the window with it.
std::expected<void, std::string> run(const cli::LaunchOptions& options);

}  // namespace vornet::window_module
