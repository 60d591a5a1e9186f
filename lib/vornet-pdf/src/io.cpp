/*
 * Moves bytes through descriptors and streams, handing failures back as IoError values. FdReader
 * and FdWriter retry a call cut short by a signal, but a single read or write may still move fewer
 * bytes than asked. read_exact_or_end and write_all loop over such partial transfers until the
 * whole span is done. A read count of 0 means end of stream for a non-empty buffer, and
 * BufferedReader passes it on unchanged.
 */
#include "vornet-pdf/io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace vornet_pdf {

IoError invalid_data(std::string_view message) { return IoError{IoErrorKind::InvalidData, std::string(message)}; }

IoError unexpected_eof() { return IoError{IoErrorKind::UnexpectedEof, "unexpected end of stream"}; }

IoError system_error(int err) {
  IoErrorKind kind = err == EPIPE ? IoErrorKind::BrokenPipe : IoErrorKind::Other;
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be our buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return IoError{kind, std::string(text) + " (os error " + std::to_string(err) + ")", err};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the very descriptor it should keep.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<Pipe, IoError> make_pipe() {
  int fds[2];
  // Close-on-exec keeps both ends out of programs started later; a stray copy of the write end
  // would stop the reader from ever seeing end of stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<std::size_t, IoError> FdReader::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
}

std::expected<std::size_t, IoError> FdWriter::write(std::span<const std::uint8_t> bytes) {
  for (;;) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
}

std::expected<void, IoError> ByteWriter::write_all_of(std::span<const std::uint8_t> head,
                                                      std::span<const std::uint8_t> body) {
  if (auto r = write_all(*this, head); !r) return r;
  return write_all(*this, body);
}

std::expected<void, IoError> ByteWriter::write_all_lent(std::span<const std::uint8_t> bytes) {
  return write_all(*this, bytes);
}

std::expected<void, IoError> FdWriter::write_all_of(std::span<const std::uint8_t> head,
                                                    std::span<const std::uint8_t> body) {
  while (!head.empty() || !body.empty()) {
    iovec parts[2];
    int count = 0;
    for (std::span<const std::uint8_t> part : {head, body}) {
      // Skipping empty parts leaves one or two entries, since the loop condition rules out both
      // being empty.
      if (part.empty()) continue;
      parts[count].iov_base = const_cast<std::uint8_t*>(part.data());
      parts[count].iov_len = part.size();
      ++count;
    }
    ssize_t n = ::writev(fd_.get(), parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (n == 0) return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write whole buffer"});
    auto taken = static_cast<std::size_t>(n);
    // A short write uses up the head first. With a 5-byte head and a 100-byte body, 30 bytes taken
    // drop the whole head and 25 of the body; 3 taken leave 2 head bytes and the full body.
    const std::size_t from_head = std::min(taken, head.size());
    head = head.subspan(from_head);
    body = body.subspan(std::min(taken - from_head, body.size()));
  }
  return {};
}

std::expected<std::size_t, IoError> BufferedReader::read(std::span<std::uint8_t> buffer) {
  if (start_ == end_ && !buffer.empty()) {
    // Large reads skip the extra copy. This keeps the byte order only because nothing is buffered
    // at this point.
    if (buffer.size() >= kSize) return inner_->read(buffer);
    auto n = inner_->read(std::span(buffer_.get(), kSize));
    // On failure or end the two offsets stay equal, so the next call asks the inner reader again.
    if (!n || *n == 0) return n;
    start_ = 0;
    end_ = *n;
  }
  const std::size_t n = std::min(buffer.size(), end_ - start_);
  if (n > 0) std::memcpy(buffer.data(), buffer_.get() + start_, n);
  start_ += n;
  return n;
}

std::expected<bool, IoError> read_exact_or_end(ByteReader& reader, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = reader.read(buffer.subspan(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      // Only an end before the first byte is clean: 2 bytes of a 4-byte length followed by the end
      // is an error. An empty buffer yields true without reading.
      if (done == 0) return false;
      return std::unexpected(unexpected_eof());
    }
    done += *n;
  }
  return true;
}

std::expected<void, IoError> write_all(ByteWriter& writer, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = writer.write(bytes);
    if (!n) return std::unexpected(n.error());
    // Without this a writer that takes nothing would loop forever.
    if (*n == 0) return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write whole buffer"});
    bytes = bytes.subspan(*n);
  }
  return {};
}

void ignore_sigpipe() {
  static std::once_flag once;
  // The default action would kill the process; ignored, a write to a closed pipe fails with EPIPE,
  // which system_error turns into BrokenPipe.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace vornet_pdf
