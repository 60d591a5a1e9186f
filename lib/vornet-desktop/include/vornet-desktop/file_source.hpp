#pragma once
// Project files opened once and pinned for the life of a content session. Every
// read is bracketed by a check of the open file's status, so a project changed in
// place while open fails clearly instead of mixing old and new bytes.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "vornet-app/failure.hpp"
#include "vornet-content/source.hpp"
#include "vornet-desktop/native_fs.hpp"

namespace vornet::desktop {

struct PinnedFile {
  Stamp stamp;
  std::uint64_t length = 0;
  Fd file;
  std::atomic<bool> changed{false};  // once true, stays true
};

// The content-side random-access source over a pinned project file.
class FileSource final : public content::source::ReadAt {
 public:
  explicit FileSource(std::shared_ptr<PinnedFile> pinned) : pinned_(std::move(pinned)) {}

  [[nodiscard]] std::uint64_t length() const override { return pinned_->length; }
  content::Status validate() override;
  content::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  content::Status read_checked_after(std::uint64_t offset, std::span<std::uint8_t> buffer) override;

 private:
  // The bytes, then the check after them; the check before is the caller's.
  content::Status read_then_validate(std::uint64_t offset, std::span<std::uint8_t> buffer);

  std::shared_ptr<PinnedFile> pinned_;
};

}  // namespace vornet::desktop

namespace vornet::desktop::file_source {

// Pins an open file (ownership passes in); anything but a regular file is refused.
std::expected<std::shared_ptr<PinnedFile>, app::Failure> from_file(Fd file);
// Opens a project path for reading without blocking, so a FIFO or device is
// refused before anything waits on it, then pins it. Failures name the file.
std::expected<std::shared_ptr<PinnedFile>, app::Failure> pin_path(const std::filesystem::path& path);
// The identity under which cached images of this file are shared: the seven stamp
// numbers in lower-case hexadecimal joined with "-".
std::string source_identity(const Stamp& stamp);
// The display name of a path: its last component, else the whole path.
std::string display_name(const std::filesystem::path& path);

}  // namespace vornet::desktop::file_source

namespace vornet::desktop::file_io {

// The whole file, refused when it holds more than `limit` bytes.
std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace vornet::desktop::file_io
