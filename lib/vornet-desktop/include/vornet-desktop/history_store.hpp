#pragma once
// The recent-files list on disk. Changes travel as edits replayed on whatever
// list the file holds when it is written, so viewers opening files at the same
// time all end up in the list.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-app/history.hpp"
#include "vornet-base/thread.hpp"

namespace vornet::desktop {

namespace history_store {

std::expected<app::history::History, app::Failure> load(const std::filesystem::path& path);
// The identity under which an opened file is remembered: its canonical path's bytes.
std::expected<app::history::PathBytes, app::Failure> reference(const std::filesystem::path& path);
// The display name of a path: its last component, else the whole path.
std::string name(const std::filesystem::path& path);
// The locked replay of `edits` on the file's current list.
std::expected<void, app::Failure> edit(const std::filesystem::path& path, const std::vector<app::history::Edit>& edits);

}  // namespace history_store

class HistoryWriter {
 public:
  using Result = std::expected<void, app::Failure>;
  static constexpr std::size_t kPendingLimit = 256;

  HistoryWriter() = default;
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;
  // Waits for the write in flight, then replays the pending batch on this thread.
  ~HistoryWriter();

  void set_load_failure(app::Failure failure) { load_failure_ = std::move(failure); }

  // Refused with the load failure, or with "history writer busy" once more than
  // 256 edits would wait.
  Result queue_edits(const std::filesystem::path& path, std::vector<app::history::Edit> edits);
  std::optional<Result> poll();
  // A write is in flight or waiting.
  [[nodiscard]] bool busy() const noexcept { return worker_.has_value() || pending_.has_value(); }

 private:
  struct Batch {
    std::filesystem::path path;
    std::vector<app::history::Edit> edits;
  };
  std::optional<app::Failure> load_failure_;
  std::optional<Batch> pending_;
  std::optional<JoinHandle<Result>> worker_;
};

}  // namespace vornet::desktop
