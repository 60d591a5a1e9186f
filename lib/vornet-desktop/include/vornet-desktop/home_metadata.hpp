/*
 * Holds two maps keyed by path bytes and the receiving end of a channel that delivers both as one
 * value. Input enters through `poll`; the const accessors only expose what is already held, so
 * reading them starts nothing.
 */
#pragma once
// The home screen's per-file metadata and source issues, read for the whole
// recent-files list by one worker "vornet-home-metadata" and replaced in one step.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vornet-base/channel.hpp"
#include "vornet-document/project.hpp"
#include "vornet-desktop/recent_metadata.hpp"

namespace vornet::desktop::home_metadata {

inline constexpr std::size_t kFileLimit = 128;

using PathBytes = std::string;
using Wake = std::function<void()>;

struct Completion {
  std::map<PathBytes, document::ProjectMetadata> metadata;
  std::map<PathBytes, desktop::recent_metadata::SourceIssue> issues;
};

class HomeMetadata {
 public:
  HomeMetadata() = default;
  // Moving leaves the source with a null `cancel_`, while its `worker_` stays engaged if it was,
  // so `running()` on a moved-from object says nothing useful.
  HomeMetadata(HomeMetadata&&) = default;
  HomeMetadata& operator=(HomeMetadata&&) = default;
  ~HomeMetadata();

  void poll(const std::optional<std::vector<PathBytes>>& recents, const std::optional<std::filesystem::path>& folder,
            const Wake& wake);
  [[nodiscard]] const std::map<PathBytes, document::ProjectMetadata>& metadata() const { return maps_.metadata; }
  [[nodiscard]] const std::map<PathBytes, desktop::recent_metadata::SourceIssue>& issues() const {
    return maps_.issues;
  }
  [[nodiscard]] bool running() const { return worker_.has_value(); }

 private:
  std::optional<Receiver<Completion>> worker_;
  // Unset differs from an engaged but empty list.
  std::optional<std::vector<PathBytes>> list_;
  // Shared ownership keeps the flag alive for any other holder after this object is destroyed.
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  Completion maps_;
  bool requested_ = false;
};

}  // namespace vornet::desktop::home_metadata
