#pragma once
// The home screen's previews: kept for the focused recent file and, with row
// previews on, the 12 newest; loaded one file at a time on the thread
// "vornet-home-preview" through the preview cache; a shown preview is checked
// against its file once each time it becomes the focus.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-desktop/recent_preview.hpp"

namespace vornet::desktop::home_preview {

inline constexpr std::size_t kRecentLimit = 128;
inline constexpr std::size_t kRowPreviews = 12;

using PathBytes = std::string;
using Entry = std::variant<desktop::recent_preview::SharedPreview, app::Failure>;
using Wake = std::function<void()>;

class HomePreview {
 public:
  HomePreview() = default;
  HomePreview(HomePreview&&) = default;
  HomePreview& operator=(HomePreview&&) = default;
  ~HomePreview();

  void set_budget(std::shared_ptr<content::PreparationBudget> budget) { budget_ = std::move(budget); }
  void set_row_previews(bool on) { row_previews_ = on; }
  void poll(const std::optional<PathBytes>& focus, const std::optional<std::filesystem::path>& folder,
            const std::vector<PathBytes>& recents, const Wake& wake);
  void retry_failed(const PathBytes& path);
  [[nodiscard]] const std::map<PathBytes, Entry>& previews() const { return previews_; }
  [[nodiscard]] bool running() const { return worker_.has_value(); }

  // One message of a worker: a load's outcome, or whether a validated preview is still fresh.
  using Load = std::expected<desktop::recent_preview::SharedPreview, app::Failure>;
  using Completion = std::variant<Load, bool>;

 private:
  struct Worker {
    Receiver<Completion> channel;
    PathBytes path;
    std::shared_ptr<std::atomic<bool>> cancel;
    bool received = false;
  };
  void start_load(const PathBytes& path, const std::optional<std::filesystem::path>& folder,
                  const std::vector<PathBytes>& recents, const Wake& wake);
  void start_validation(const PathBytes& path, std::string revision, const Wake& wake);

  std::optional<Worker> worker_;
  std::optional<PathBytes> focus_;
  std::optional<PathBytes> validation_;
  std::shared_ptr<content::PreparationBudget> budget_;
  std::map<PathBytes, Entry> previews_;
  bool row_previews_ = false;
};

}  // namespace vornet::desktop::home_preview
