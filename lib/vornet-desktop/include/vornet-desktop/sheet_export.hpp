#pragma once
// The sheet export runner: save dialog with a suggested name, destination
// check (an existing file needs the user's confirmation, a BIMx project is
// never replaced), the writer on the thread "kestrin-sheet-export" through a
// temporary that is published without overwriting anything that appeared
// meanwhile, progress, cancellation, and "show in folder" afterwards. An export
// belongs to the project session it was asked for; closing it cancels.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "vornet-app/failure.hpp"
#include "vornet-app/sheet_export.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-desktop/child_process.hpp"
#include "vornet-desktop/export_destination.hpp"
#include "vornet-desktop/picker.hpp"
#include "vornet-desktop/web_link.hpp"

namespace vornet::desktop::sheet_export {

using app::Failure;
using app::reader::sheet_export::SheetExport;
using app::reader::sheet_export::SheetFormat;
using desktop::picker_process::Picker;

// Starts the save dialog with (prompt, suggested file name).
using SaveDialog = std::function<std::expected<Picker, Failure>(const std::string&, const std::string&)>;

namespace status {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Choosing {
  friend bool operator==(const Choosing&, const Choosing&) = default;
};
struct ConfirmReplace {
  std::filesystem::path path;
  friend bool operator==(const ConfirmReplace&, const ConfirmReplace&) = default;
};
struct Writing {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool drawing_set = false;
  bool cancelling = false;
  friend bool operator==(const Writing&, const Writing&) = default;
};
struct Done {
  std::filesystem::path path;
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  Failure failure;
};
}  // namespace status
using Status = std::variant<status::Idle, status::Choosing, status::ConfirmReplace, status::Writing, status::Done,
                            status::Failed>;

// The destination check every export uses: is the file a BIMx project?
desktop::ProjectCheck project_check();

class Export {
 public:
  Export() = default;
  Export(Export&&) = default;
  Export& operator=(Export&&) = default;
  // Kills an open dialog, cancels and waits for a running writer, and leaves a
  // running reveal to a thread that reaps it.
  ~Export();

  void start(SheetExport request, const std::string& title, const std::string& fallback, const SaveDialog& dialog,
             const std::string& prompt);
  void poll(bool project_open, std::uint64_t session);
  void confirm_replacement(bool project_open, std::uint64_t session);
  void cancel();
  void show_in_folder();
  [[nodiscard]] Status status() const { return status_; }
  [[nodiscard]] bool reveal_failed() const { return reveal_failed_; }
  [[nodiscard]] bool revealing() const { return reveal_.has_value(); }
  [[nodiscard]] bool dialog_open() const { return dialog_.has_value(); }
  [[nodiscard]] bool replacement_pending() const { return pending_.has_value(); }
  [[nodiscard]] bool writing() const { return worker_.has_value(); }
  // Accepts a new export: no dialog, no pending question, no writer.
  [[nodiscard]] bool accepts() const { return !dialog_ && !pending_ && !worker_; }
  [[nodiscard]] bool idle() const { return std::holds_alternative<status::Idle>(status_); }
  // The program "show in folder" runs (tests point it elsewhere).
  void set_opener(std::filesystem::path opener) { opener_ = std::move(opener); }

 private:
  struct Progress {
    std::atomic<std::uint32_t> done{0}, total{0};
    std::atomic<bool> cancelled{false};
  };
  using Result = std::expected<std::filesystem::path, Failure>;
  struct Worker {
    std::shared_ptr<Progress> progress;
    std::uint64_t session = 0;
    bool drawing_set = false;
    JoinHandle<Result> thread;
  };
  struct Dialog {
    Picker picker;
    SheetExport request;
  };
  struct Pending {
    desktop::Destination destination;
    SheetExport request;
  };
  struct Reveal {
    desktop::process::Child child;
    bool report = true;
  };

  void begin_write(desktop::Destination destination, SheetExport request);
  void poll_dialog(bool project_open, std::uint64_t session);
  void writing_status();

  std::optional<Pending> pending_;
  Status status_ = status::Idle{};
  std::optional<Dialog> dialog_;
  std::optional<Worker> worker_;
  std::optional<Reveal> reveal_;
  bool reveal_failed_ = false;
  std::filesystem::path opener_ = std::filesystem::path(desktop::web_link::kOpener);
};

}  // namespace vornet::desktop::sheet_export
