#pragma once
// The windowed viewer and the windowless agent session live in modules of
// their own (kestrin-window.so and kestrin-windowless.so beside the PDF
// helper), loaded only when one of them runs: the window system, GL, the
// renderer's and the interface's libraries then cost nothing to `--version`,
// `--help` and `--list`.
#include <expected>
#include <filesystem>
#include <string>

#include "cli.hpp"
#include "window/early_start.hpp"

namespace vornet::window_module {

// The entries the modules export, and their signatures: each fills `error`
// with the sentence to print when it could not run and returns 0 when the
// viewer ended normally.
// The window's entry takes over what `start_early` started (none: nothing).
inline constexpr const char* kWindowEntry = "kestrin_window_run";
using WindowEntry = int (*)(const cli::LaunchOptions* options, EarlyStart* early, std::string* error);
inline constexpr const char* kWindowlessEntry = "kestrin_windowless_run";
using WindowlessEntry = int (*)(std::string* error);

// Where the module is looked for: beside the program, then in lib/kestrin
// next to its folder (the install and build trees both have that shape).
std::pair<std::filesystem::path, std::filesystem::path> candidates(const std::filesystem::path& executable,
                                                                   const char* module_name);

// Loads the window module next to the running program and runs the window,
// which takes over what `start_early` started.
std::expected<void, std::string> run(const cli::LaunchOptions& options, EarlyStart early = {});

// Loads the windowless module and serves standard input and output with it.
std::expected<void, std::string> run_windowless();

}  // namespace vornet::window_module
