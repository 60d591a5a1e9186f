#pragma once
// The exclusive lock file beside a state file or a cache folder, on its own so
// that what only holds a lock need not include the state documents (and the
// JSON library they are made of).
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "vornet-desktop/native_fs.hpp"

namespace vornet::desktop::durable {

// An open lock file holding the exclusive lock; released when dropped.
class OwnedLock {
 public:
  explicit OwnedLock(Fd fd) : fd_(std::move(fd)) {}
  OwnedLock(OwnedLock&&) noexcept = default;
  OwnedLock& operator=(OwnedLock&&) noexcept;
  ~OwnedLock();

 private:
  void release() noexcept;
  Fd fd_;
};

// The lock file beside a state file: "." + name + ".lock".
std::filesystem::path lock_path(const std::filesystem::path& path);
// Creates the folder if needed and opens (creating, mode 0600) the lock file; no lock taken.
std::expected<Fd, std::string> open_lock(const std::filesystem::path& path);
// `open_lock`, then the exclusive lock without waiting.
std::expected<OwnedLock, std::string> lock(const std::filesystem::path& path);

}  // namespace vornet::desktop::durable
