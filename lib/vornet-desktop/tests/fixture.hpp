#pragma once
// A windowless host for the desktop services: frames run poll and finish as
// the window host does, a parked model counts as presented at once, and fake
// desktop programs (dialogs, the opener) are small shell scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "kit/temp_env.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-desktop/services.hpp"

namespace runtime_test {

namespace fs = std::filesystem;
using namespace vornet;
using namespace std::chrono_literals;
using app::application::Application;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{}};
}

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An executable shell script.
inline fs::path script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A dialog program that answers `answer` (one line) every time it runs.
inline fs::path answering_dialog(const fs::path& folder, const std::string& name, const std::string& answer) {
  return script(folder / name, "printf '%s\\n' '" + answer + "'");
}

inline std::optional<fs::path> sample(const std::string& name) {
  const auto dir = kit::samples_dir();
  if (!dir || !fs::exists(*dir / name)) return std::nullopt;
  return *dir / name;
}

inline Application make_app() { return Application(app::application::State{}); }

// One frame of the windowless host.
inline desktop::services::Frame frame(desktop::Desktop& desktop, Application& app,
                                      desktop::services::Host& host,
                                      std::optional<desktop::FileAction> action = std::nullopt) {
  desktop::services::Frame f;
  f.renderer_ready = true;
  f.renderer_generation = app.state().reader.generation();
  desktop::services::poll(desktop, app, f, host);
  if (app.state().reader.model_parked()) app.model_presented(app.state().reader.generation(), std::nullopt);
  f.requests.file_action = std::move(action);
  desktop::services::finish(desktop, app, f, host, [] {});
  return f;
}

// Frames until `done` holds; false when `limit` passed first.
inline bool run_until(desktop::Desktop& desktop, Application& app, const std::function<bool()>& done,
                      std::chrono::seconds limit = 60s) {
  desktop::services::Host host;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    frame(desktop, app, host);
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Nothing reading, presenting or writing.
inline bool settled(desktop::Desktop& desktop, Application& app) {
  return app.state().reader.idle() && !desktop.persistence.busy() && !desktop.dialog_open();
}

inline desktop::Tools quiet_tools() {
  desktop::Tools tools;
  tools.probe = false;
  return tools;
}

}  // namespace runtime_test
