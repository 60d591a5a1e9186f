#pragma once
// A file written by an export: bytes go to a private temporary file beside the
// destination, which becomes the destination only when the whole export
// succeeded and nothing exists under that name by then. Anything else removes
// the temporary, so a failed or cancelled export leaves no file behind.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vornet::content::exporting {

enum class IoKind { Other, Interrupted, InvalidData, Full, Gone };

struct IoError {
  IoKind kind = IoKind::Other;
  std::string text;
};

// A byte sink with a small buffer in front of it.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) = 0;
};

class NewFile final : public Output {
 public:
  // Refuses a relative path and a path where anything exists already.
  static std::expected<NewFile, IoError> create(const std::filesystem::path& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() override;

  std::expected<void, IoError> write(std::span<const std::uint8_t> bytes) override;
  // Flushes, syncs and moves the temporary into place without replacing
  // anything that appeared meanwhile.
  std::expected<void, IoError> publish();
  // Removes the temporary (also done when dropped unpublished).
  void discard();
  [[nodiscard]] const std::filesystem::path& temporary() const { return temporary_; }

 private:
  NewFile(std::filesystem::path path, std::filesystem::path temporary, int fd);
  std::expected<void, IoError> flush();
  std::filesystem::path path_, temporary_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

std::string already_exists(const std::filesystem::path& path);

}  // namespace vornet::content::exporting
