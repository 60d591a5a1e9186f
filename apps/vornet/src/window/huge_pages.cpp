#include "window/huge_pages.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace vornet::window_module {

namespace {

constexpr std::string_view kHugePagesName = "glibc.malloc.hugetlb";
constexpr const char* kKernelSetting = "/sys/kernel/mm/transparent_hugepage/enabled";

void put_back(const char* caller) {
  // The saved value is "=" followed by the caller's, or empty when the
  // caller had no such variable.
  if (caller != nullptr && caller[0] == '=') setenv(kTunablesVariable, caller + 1, 1);
  else unsetenv(kTunablesVariable);
  unsetenv(kCallerTunablesVariable);
}

}  // namespace

std::optional<std::string> tunables_with_huge_pages(const char* caller) {
  if (caller == nullptr || caller[0] == '\0') return std::string(kHugePagesTunable);
  const std::string_view given(caller);
  // The caller's choice stands, whatever it is.
  for (std::size_t at = 0; at <= given.size();) {
    const std::size_t end = std::min(given.find(':', at), given.size());
    const std::string_view entry = given.substr(at, end - at);
    if (entry.substr(0, entry.find('=')) == kHugePagesName) return std::nullopt;
    at = end + 1;
  }
  return std::string(given) + ":" + kHugePagesTunable;
}

bool huge_pages_on_request(const std::string& setting) { return setting.find("[madvise]") != std::string::npos; }

void prefer_huge_pages(char** argv) {
  if (const char* caller = std::getenv(kCallerTunablesVariable)) {
    put_back(caller);
    return;
  }
  std::ifstream in(kKernelSetting);
  std::string setting;
  if (!std::getline(in, setting) || !huge_pages_on_request(setting)) return;
  const char* caller = std::getenv(kTunablesVariable);
  const auto tunables = tunables_with_huge_pages(caller);
  if (!tunables) return;
  const std::string saved = caller != nullptr ? "=" + std::string(caller) : std::string();
  if (setenv(kCallerTunablesVariable, saved.c_str(), 1) != 0 || setenv(kTunablesVariable, tunables->c_str(), 1) != 0) {
    put_back(saved.c_str());
    return;
  }
  // The program's own file by name, so that the process keeps its name (a
  // start through /proc/self/exe would be called "exe" in every process list).
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) execv(self.c_str(), argv);
  // Not started again (no /proc, or the file is gone): go on as we are.
  put_back(saved.c_str());
}

}  // namespace vornet::window_module
