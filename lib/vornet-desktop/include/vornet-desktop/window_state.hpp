#pragma once
// The main window's remembered size and mode ("window.json" beside the recent
// files): loaded before the window exists, followed on every resize, saved at close.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "vornet-app/failure.hpp"

namespace vornet::desktop {

struct WindowSnapshot {
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size;  // only within 800..32768 x 600..32768
  bool fullscreen = false;
  bool maximized = false;
  friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

class WindowState {
 public:
  // Never fails: a failure of locating or reading the file is kept inside and
  // returned by every save.
  static WindowState load(const std::expected<std::filesystem::path, std::string>& location);

  // Follows the window: logical size and maximized flag. No input or output.
  void observe(float width, float height, bool maximized);
  // Writes the members that changed since the last successful save, on a thread
  // of its own that this call waits for.
  std::expected<void, app::Failure> save();

  [[nodiscard]] const std::optional<app::Failure>& load_failure() const noexcept { return load_failure_; }
  [[nodiscard]] const WindowSnapshot& saved() const noexcept { return saved_; }
  [[nodiscard]] const WindowSnapshot& current() const noexcept { return current_; }
  void set_fullscreen(bool fullscreen) { current_.fullscreen = fullscreen; }

 private:
  std::variant<std::filesystem::path, app::Failure> target_{app::Failure(app::FailureCode::StateUnreadable)};
  std::optional<app::Failure> load_failure_;
  WindowSnapshot saved_;
  WindowSnapshot current_;
};

}  // namespace vornet::desktop
