/*
 * Finds the window module from the running program's own path, loads it and calls its entry with
 * the launch options. A failure at any step comes back as a sentence to print, either made here or
 * written by the entry itself.
 */
#include "window/module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace vornet::window_module {

namespace {

constexpr const char* kModuleName = "kestrin-window.so";

std::string path_text(const std::filesystem::path& p) { return p.string(); }

}  // namespace

// For /opt/k/bin/kestrin these are /opt/k/bin/kestrin-window.so and
// /opt/k/lib/kestrin/kestrin-window.so.
std::pair<std::filesystem::path, std::filesystem::path> candidates(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  return {folder / kModuleName, folder.parent_path() / "lib" / "kestrin" / kModuleName};
}

std::expected<void, std::string> run(const cli::LaunchOptions& options) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's own location could not be read: " + ec.message());
  const auto [beside, installed] = candidates(self);
  // An error while testing counts as absent, so the installed path is then tried and dlopen
  // reports what is wrong with it.
  const std::filesystem::path module = std::filesystem::exists(beside, ec) ? beside : installed;
  // Loaded once for the life of the process and never closed: the window's
  // libraries keep threads and handlers that outlive the call.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading dlerror clears its message, so it is called once and kept.
    const char* why = dlerror();
    return std::unexpected("the window module " + path_text(module) + " could not be loaded" +
                           (why != nullptr ? std::string(": ") + why : std::string()));
  }
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kEntry));
  if (entry == nullptr) return std::unexpected("the window module " + path_text(module) + " has no entry");
  std::string error;
  if (entry(&options, &error) == 0) return {};
  return std::unexpected(error.empty() ? std::string("the window ended with an unknown failure") : error);
}

}  // namespace vornet::window_module
