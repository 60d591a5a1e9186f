#pragma once
// Where an export's bytes go: a hidden temporary file beside the destination,
// written through a small buffer, synced, and published by one rename that
// never replaces a file which appeared meanwhile. Anything else removes the
// temporary, so a failed or cancelled export leaves no file behind. The
// desktop library's export destinations (save dialog, chosen files, agents' paths)
// are built from these pieces.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vornet::content::exporting {

enum class IoKind { Other, Interrupted, InvalidData, Full, Gone };

struct IoError {
  IoKind kind = IoKind::Other;
  std::string text;
};

// A byte sink.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) = 0;
};

// "<path> already exists; Kestrin never overwrites files, choose another name".
std::string already_exists(const std::filesystem::path& path);
// Refuses a relative path and a path where anything exists already.
std::expected<void, IoError> check_new(const std::filesystem::path& path);

// The hidden temporary of one export, ".kestrin-export-<pid>-<n>.tmp" in the
// destination's folder, created exclusive with mode 0600. Dropping it closes
// the file and deletes the name unless it was published.
class Temporary {
 public:
  static std::expected<Temporary, IoError> create(const std::filesystem::path& folder);
  Temporary(Temporary&& other) noexcept;
  Temporary& operator=(Temporary&&) = delete;
  Temporary(const Temporary&) = delete;
  ~Temporary();

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] int fd() const noexcept { return fd_; }
  // Flushes the file to stable storage and closes it.
  std::expected<void, IoError> finish();
  // Moves the finished file to `target`; never replaces anything there.
  std::expected<void, IoError> publish_new(const std::filesystem::path& target);
  // Moves the finished file over `target` (a file the user chose to replace).
  std::expected<void, IoError> replace(const std::filesystem::path& target);
  void discard();

 private:
  Temporary(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// Writes into an open file through an 8,192-byte buffer.
class FileOutput final : public Output {
 public:
  explicit FileOutput(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }
  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, IoError> write(std::string_view bytes) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  std::expected<void, IoError> flush();

 private:
  static constexpr std::size_t kCapacity = 8192;
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

// A new file at an absolute path where nothing exists yet.
class NewFile final : public Output {
 public:
  static std::expected<NewFile, IoError> create(const std::filesystem::path& path);
  NewFile(NewFile&& other) noexcept = default;
  NewFile& operator=(NewFile&&) = delete;

  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override;
  // Flushes, syncs and moves the temporary into place without replacing
  // anything that appeared meanwhile.
  std::expected<void, IoError> publish();
  // Removes the temporary (also done when dropped unpublished).
  void discard() { temporary_.discard(); }
  [[nodiscard]] const std::filesystem::path& temporary() const { return temporary_.path(); }

 private:
  NewFile(std::filesystem::path path, Temporary temporary)
      : path_(std::move(path)), temporary_(std::move(temporary)), out_(temporary_.fd()) {}
  std::filesystem::path path_;
  Temporary temporary_;
  FileOutput out_;
};

}  // namespace vornet::content::exporting
