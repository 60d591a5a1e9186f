#include "vornet-control/sources.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornet::control::sources {

std::expected<void, std::string> check(std::string_view path) {
  if (!path.empty() && path.front() == '/') return {};
  return std::unexpected("Use an absolute path; " + std::string(path) + " is relative");
}

std::expected<int, std::string> open(std::string_view path) {
  if (auto c = check(path); !c) return std::unexpected(c.error());
  const std::string p(path);
  // The system reads a path up to its first NUL: with one inside, the file
  // opened would not be the file named.
  if (p.find('\0') != std::string::npos) return std::unexpected("Cannot open " + p + ": " + std::string(kNulInPath));
  // Non-blocking so that a named pipe without a writer cannot hold us up; the
  // type is then read from the descriptor itself.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected("Cannot open " + p + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return std::unexpected(why);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("Choose a regular local source file"));
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace vornet::control::sources
