#pragma once
// The windowed viewer: `kestrin FILE` opens a window showing the file.
#include <expected>
#include <functional>
#include <string>

#include "cli.hpp"
#include "vornet-engine/app.hpp"

namespace vornet::host {

// What a whole-program test adds to the assembled app before the loop runs
// (for example a system that asks for a screenshot once the file is shown).
struct HostHooks {
  std::function<void(engine::App&)> before_run;
  // Called once the command line's file has started opening, before the
  // window is made.
  std::function<void()> opening_started;
};

// Why the window did not run to its end: `text` is the sentence the command
// line prints (a graphics failure, the renderer's installation refusal, or a
// window that could not be made). `display_unavailable` says the machine gave
// no window system, window or OpenGL 4.5 context at all, which checks that
// need a display take as a reason to skip rather than as a fault.
struct RunFailure {
  std::string text;
  bool display_unavailable = false;
};

// Builds the window, the renderer and the per-frame systems and runs the
// event loop until the viewer exits.
std::expected<void, RunFailure> run(const cli::LaunchOptions& options, const HostHooks& hooks = {});

}  // namespace vornet::host
