#include "window/module.hpp"

#include <dlfcn.h>

#include <system_error>

namespace vornet::window_module {

namespace {

// The named entry of the named module beside the running program. Loaded once
// for the life of the process and never closed: the libraries inside keep
// threads and handlers that outlive the call.
std::expected<void*, std::string> entry_of(const char* module_name, const char* entry) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's own location could not be read: " + ec.message());
  const auto [beside, installed] = candidates(self, module_name);
  const std::filesystem::path module = std::filesystem::exists(beside, ec) ? beside : installed;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::unexpected("the module " + module.string() + " could not be loaded" +
                           (why != nullptr ? std::string(": ") + why : std::string()));
  }
  void* found = dlsym(handle, entry);
  if (found == nullptr) return std::unexpected("the module " + module.string() + " has no entry " + entry);
  return found;
}

std::expected<void, std::string> outcome(int code, const std::string& error) {
  if (code == 0) return {};
  return std::unexpected(error.empty() ? std::string("the viewer ended with an unknown failure") : error);
}

}  // namespace

std::pair<std::filesystem::path, std::filesystem::path> candidates(const std::filesystem::path& executable,
                                                                   const char* module_name) {
  const std::filesystem::path folder = executable.parent_path();
  return {folder / module_name, folder.parent_path() / "lib" / "kestrin" / module_name};
}

std::expected<void, std::string> run(const cli::LaunchOptions& options, EarlyStart early) {
  auto entry = entry_of("kestrin-window.so", kWindowEntry);
  if (!entry) return std::unexpected(entry.error());
  std::string error;
  const int code = reinterpret_cast<WindowEntry>(*entry)(&options, &early, &error);
  return outcome(code, error);
}

std::expected<void, std::string> run_windowless() {
  auto entry = entry_of("kestrin-windowless.so", kWindowlessEntry);
  if (!entry) return std::unexpected(entry.error());
  std::string error;
  const int code = reinterpret_cast<WindowlessEntry>(*entry)(&error);
  return outcome(code, error);
}

}  // namespace vornet::window_module
