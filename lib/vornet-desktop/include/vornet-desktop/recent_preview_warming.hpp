#pragma once
// Fills the home screen's preview cache ahead of time: once the application is
// idle, the last remembered recent file's preview is prepared and stored on the
// thread "vornet-recent-preview".
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vornet-app/application.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-content/preparation_budget.hpp"

namespace vornet::desktop::recent_preview_warming {

class PreviewWarming {
 public:
  PreviewWarming() = default;
  PreviewWarming(PreviewWarming&&) = default;
  PreviewWarming& operator=(PreviewWarming&&) = default;
  // Cancels a running worker without waiting for it.
  ~PreviewWarming();

  void set_budget(std::shared_ptr<content::PreparationBudget> budget) { budget_ = std::move(budget); }
  void set_pending(std::string path) { pending_ = std::move(path); }
  [[nodiscard]] const std::optional<std::string>& pending() const { return pending_; }
  [[nodiscard]] bool running() const { return worker_.has_value(); }
  // While held (the window is still bringing in the detail of the sheet it
  // has just shown), no worker starts: the preview waits for that sheet
  // rather than taking the processor from it. A running worker goes on.
  void hold(bool held) { held_ = held; }
  void poll(const app::application::Application& app, const std::optional<std::filesystem::path>& folder);

 private:
  struct Worker {
    Receiver<bool> done;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  std::optional<Worker> worker_;
  std::optional<std::string> pending_;
  bool held_ = false;
  std::shared_ptr<content::PreparationBudget> budget_ = content::PreparationBudget::desktop();
};

// The application is reading, presenting, releasing or showing Home.
bool busy(const app::application::Application& app);

}  // namespace vornet::desktop::recent_preview_warming
