#pragma once
// System file dialogs as `zenity` child processes. The viewer keeps drawing
// while a dialog is open: the child is polled once per frame and never waited
// for. zenity answers the chosen path on standard output and exits 0; exit 1
// means the user cancelled.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "vornet-app/failure.hpp"
#include "vornet-desktop/child_process.hpp"

namespace vornet::desktop {

// The open dialog's request: the prompt it shows and a filter name it carries.
struct OpenPrompt {
  std::string title;
  std::string filter;
};

}  // namespace vornet::desktop

namespace vornet::desktop::picker_process {

inline constexpr std::size_t kAnswerLimit = 4096;

namespace outcome {
struct Running {};
struct Cancelled {};
struct Chosen {
  std::filesystem::path path;
};
}  // namespace outcome
using Outcome = std::variant<outcome::Running, outcome::Cancelled, outcome::Chosen, app::Failure>;

// A running dialog child with its captured answer. Dropping it kills and reaps the child.
class Picker {
 public:
  explicit Picker(process::Child child) : child_(std::move(child)) {}
  Picker(Picker&&) noexcept = default;
  Picker& operator=(Picker&&) noexcept = default;

  // Starts a prepared dialog command; "picker.failed" when it cannot start.
  static std::expected<Picker, app::Failure> native(const std::vector<std::string>& argv);
  // Never waits: still running, cancelled, a chosen path or "picker.failed".
  Outcome poll();
  [[nodiscard]] bool running() const noexcept { return child_.running(); }

 private:
  // Takes what the child has written so far without waiting; false past the limit.
  bool drain();

  process::Child child_;
  std::string answer_;
  bool overflow_ = false;
};

}  // namespace vornet::desktop::picker_process

namespace vornet::desktop::dialog {

using picker_process::Picker;

inline constexpr std::string_view kDefaultStillName = "Kestrin.png";
inline constexpr std::string_view kZenity = "/usr/bin/zenity";

// The dialog program; tests point it at a script of their own.
struct Dialogs {
  std::filesystem::path program = std::filesystem::path(kZenity);

  // The open dialog for one file.
  [[nodiscard]] std::expected<Picker, app::Failure> spawn(const OpenPrompt& prompt) const;
  // The save dialog with a suggested file name (the format does not change the dialog).
  [[nodiscard]] std::expected<Picker, app::Failure> save_sheet(const std::string& prompt,
                                                               const std::string& default_name) const;
  // The save dialog for a still image, suggesting "Kestrin.png".
  [[nodiscard]] std::expected<Picker, app::Failure> save_png(const std::string& prompt) const;
};

}  // namespace vornet::desktop::dialog
