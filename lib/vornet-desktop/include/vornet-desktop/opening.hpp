#pragma once
// Turning a path into what the application opens: a one-shot opener that
// canonicalises the path (at most 4,096 bytes), opens its content, and on
// success sends the canonical path bytes as the file's history reference.
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "vornet-app/application.hpp"
#include "vornet-app/reader.hpp"
#include "vornet-desktop/disk_cache.hpp"

namespace vornet::desktop::opening {

struct Source {
  app::reader::Opener opener;
  // Receives the reference once the opener succeeded; hand it to
  // `Application::track_open_reference`.
  std::shared_ptr<app::application::OpenReference> reference;
};

Source source(std::filesystem::path path, std::shared_ptr<desktop::disk_cache::DiskCache> cache);

// The opener of `source`, started at once on its own thread
// ("kestrin-early-open") so the file opens while the window and its graphics
// come up. `take` hands out, once, a source whose opener waits for that
// result on the reader's thread (a cancelled read stops waiting). Dropping
// the early opener waits for its thread; a content session nobody took is
// closed with it.
class Early {
 public:
  static Early start(std::filesystem::path path, std::shared_ptr<desktop::disk_cache::DiskCache> cache);
  // The same for any source (its opener runs on the early thread).
  static Early start(Source source);
  Early(Early&&) noexcept = default;
  Early& operator=(Early&&) noexcept = default;
  Early(const Early&) = delete;
  Early& operator=(const Early&) = delete;
  ~Early();

  // The source to dispatch; none after the first call.
  std::optional<Source> take();
  // Whether the early open has ended (successfully or not).
  [[nodiscard]] bool finished() const;

  struct State;

 private:
  Early() = default;
  std::shared_ptr<State> state_;
  std::optional<Source> source_;
};

// The title of an opening: the path's last component, else the whole path,
// with invalid UTF-8 replaced.
std::string title(const std::filesystem::path& path);

}  // namespace vornet::desktop::opening
