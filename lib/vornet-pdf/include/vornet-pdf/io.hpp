#pragma once
// Byte streams and the I/O errors that travel through them. The helper
// conversation runs over pipes in production and over memory in tests, so the
// protocol code sees only these small interfaces.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vornet_pdf {

enum class IoErrorKind {
  InvalidData,    // the bytes arrived but do not form a valid message
  UnexpectedEof,  // the stream ended inside a message
  BrokenPipe,     // the other side is gone
  WriteZero,      // a write accepted no bytes
  Other,          // anything else, usually carrying an errno
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  int os_error = 0;  // the errno of a failed system call, 0 otherwise

  [[nodiscard]] const std::string& text() const noexcept { return message; }
  bool operator==(const IoError&) const = default;
};

IoError invalid_data(std::string_view message);
IoError unexpected_eof();
// The error of a failed system call, with the system's description of `err`.
IoError system_error(int err);

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads at most buffer.size() bytes; 0 means the stream has ended.
  virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes at most bytes.size() bytes and says how many were taken.
  virtual std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, IoError> flush() = 0;
  // Writes every byte of `head`, then of `body`; a write that takes none is an
  // error. Streams that can hand both to the system at once do so.
  virtual std::expected<void, IoError> write_all_of(std::span<const std::uint8_t> head,
                                                    std::span<const std::uint8_t> body);
  // Writes every byte, like write_all, but a writer may lend the caller's
  // pages to the reader instead of copying them: the memory must then stay
  // unchanged for as long as lends_unread_bytes() says so.
  virtual std::expected<void, IoError> write_all_lent(std::span<const std::uint8_t> bytes);
  // True while bytes given to write_all_lent may still be read from the
  // caller's memory. Writers that always copy never lend.
  [[nodiscard]] virtual bool lends_unread_bytes() { return false; }
};

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() noexcept;

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose both ends are close-on-exec.
std::expected<Pipe, IoError> make_pipe();

// Reads from a descriptor it owns; interrupted reads are repeated.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(UniqueFd fd) : fd_(std::move(fd)) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;

 private:
  UniqueFd fd_;
};

// Writes to a descriptor it owns, unbuffered; interrupted writes are repeated.
class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, IoError> flush() override { return {}; }
  std::expected<void, IoError> write_all_of(std::span<const std::uint8_t> head,
                                            std::span<const std::uint8_t> body) override;

 private:
  UniqueFd fd_;
};

// Reads through a small buffer of its own: the few bytes of a frame's head
// and a short frame come in one call to the stream beneath instead of one per
// field. A read at least as large as the buffer goes straight to the stream,
// so large bodies are never copied twice.
class BufferedReader final : public ByteReader {
 public:
  explicit BufferedReader(std::unique_ptr<ByteReader> inner) : inner_(std::move(inner)) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] ByteReader& inner() const { return *inner_; }

 private:
  static constexpr std::size_t kSize = 4096;
  std::unique_ptr<ByteReader> inner_;
  std::unique_ptr<std::uint8_t[]> buffer_ = std::make_unique<std::uint8_t[]>(kSize);
  std::size_t start_ = 0, end_ = 0;
};

// Fills the whole buffer. Ok(false) when the stream ended before the first byte;
// an unexpected-end error when it ended after some bytes.
std::expected<bool, IoError> read_exact_or_end(ByteReader& reader, std::span<std::uint8_t> buffer);

// Writes every byte; a write that takes none is an error.
std::expected<void, IoError> write_all(ByteWriter& writer, std::span<const std::uint8_t> bytes);

// Writing to a helper that has died must fail with a broken pipe instead of
// ending the process, so the first helper start ignores SIGPIPE process-wide.
void ignore_sigpipe();

}  // namespace vornet_pdf
