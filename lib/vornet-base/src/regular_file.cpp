#include "vornet-base/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vornet::regular_file {

namespace {

ReadError from_errno(Refusal refusal, int error) {
  return ReadError{refusal, error, std::generic_category().message(error)};
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, ReadError> read(const std::filesystem::path& path, std::uint64_t limit, Links links) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0);
  Descriptor file{::open(path.c_str(), flags)};
  if (file.fd < 0) {
    const int error = errno;
    return std::unexpected(from_errno(error == ENOENT || error == ENOTDIR ? Refusal::Missing : Refusal::Unopenable,
                                      error));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(from_errno(Refusal::Unreadable, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(from_errno(Refusal::NotRegular, EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{Refusal::NotRegular, 0, kNotRegularText});
  // Sized by the file as it is now, so a small file costs a small buffer; a
  // file that grows meanwhile is read on to the limit.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(st.st_size) + 1)));
  std::size_t filled = 0;
  while (filled < limit) {
    if (filled == bytes.size())
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::uint64_t{bytes.size()} * 2 + 4096)));
    const ssize_t n = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(from_errno(Refusal::Unreadable, errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace vornet::regular_file
