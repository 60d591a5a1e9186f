#include "vornet-base/huge_pages.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace vornet {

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

// The first line of a small file of the kernel's; empty when unreadable.
std::string first_line(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[256];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  if (got <= 0) return {};
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  return std::string(text.substr(0, text.find('\n')));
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

bool huge_pages_on_request(std::string_view setting) { return setting.find("[madvise]") != std::string_view::npos; }

void prefer_huge_pages(char** argv) {
  if (const char* caller = std::getenv(kCallerTunablesVariable)) {
    put_back(caller);
    return;
  }
  if (!huge_pages_on_request(first_line(kKernelSetting))) return;
  const char* caller = std::getenv(kTunablesVariable);
  const auto tunables = tunables_with_huge_pages(caller);
  if (!tunables) return;
  std::string saved;
  if (caller != nullptr) saved.append("=").append(caller);
  // The program's own file by name, so that the process keeps its name (a
  // start through /proc/self/exe would be called "exe" in every process list).
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return;
  self[length] = '\0';
  if (setenv(kCallerTunablesVariable, saved.c_str(), 1) != 0 || setenv(kTunablesVariable, tunables->c_str(), 1) != 0) {
    put_back(saved.c_str());
    return;
  }
  execv(self, argv);
  // Not started again (the file is gone, say): go on as we are.
  put_back(saved.c_str());
}

}  // namespace vornet
