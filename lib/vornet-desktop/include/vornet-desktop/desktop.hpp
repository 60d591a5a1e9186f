#pragma once
// The main-thread owner of what the viewer does with the desktop around it:
// stored settings and recent files at start, opening paths, the open-file
// dialog, the file actions the interface asks for, and the background services
// that write state, maintain the drawing cache, export sheets and save stills.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-desktop/cache_maintenance.hpp"
#include "vornet-desktop/open_requests.hpp"
#include "vornet-desktop/persistence.hpp"
#include "vornet-desktop/sheet_export.hpp"
#include "vornet-desktop/still_save.hpp"
#include "vornet-app/application.hpp"
#include "vornet-desktop/memory_probe.hpp"
#include "vornet-desktop/picker.hpp"
#include "vornet-desktop/web_link.hpp"

namespace vornet::desktop {

using app::Failure;
using desktop::bundled_documents::Document;
using desktop::picker_process::Picker;

// The dialog launchers, replaceable as a whole (tests bind a fake dialog program).
struct Pickers {
  std::function<std::expected<Picker, Failure>(const OpenPrompt&)> open;
  sheet_export::SaveDialog save_sheet;
  still_save::SaveDialog save_png;
};
Pickers pickers(desktop::dialog::Dialogs dialogs = {});

namespace file_action {
struct PromptOpen {
  OpenPrompt prompt;
};
struct OpenPath {
  std::filesystem::path path;
};
struct CancelPicker {};
struct ExportSheets {
  app::reader::sheet_export::SheetExport request;
  std::string prompt;
  std::string title;
  std::string fallback;
};
struct ConfirmReplacement {};
struct CancelExport {};
struct RevealExport {};
struct OpenWebLink {
  std::string text;
};
struct OpenBundledDocument {
  Document document;
};
}  // namespace file_action
using FileAction = std::variant<file_action::PromptOpen, file_action::OpenPath, file_action::CancelPicker,
                                file_action::ExportSheets, file_action::ConfirmReplacement, file_action::CancelExport,
                                file_action::RevealExport, file_action::OpenWebLink,
                                file_action::OpenBundledDocument>;

// Where the desktop's own helpers live; tests point them at fakes.
struct Tools {
  std::filesystem::path opener = std::filesystem::path(desktop::web_link::kOpener);
  desktop::memory_probe::Sources memory;
  std::optional<std::filesystem::path> executable;  // for the shipped documents
  bool probe = true;                                // start the memory probe
};

class Desktop {
 public:
  // No stored settings or recent files (the windowless session).
  Desktop();
  Desktop(Persistence persistence, Pickers pickers, Tools tools = {});
  // The services at their standard places, as the window has them; the
  // shipped documents are found beside the running program.
  static Desktop standard();
  Desktop(Desktop&&) = default;
  Desktop& operator=(Desktop&&) = default;
  // Persistence first (its writers finish), then the dialog, the workers, the probe.
  ~Desktop();

  // First frame, right after the application was made.
  void start(app::application::Application& app, app::Wake wake);
  void load(app::application::Application& app, const std::filesystem::path& path);
  void apply(app::application::Application& app, FileAction action);
  // The services poll's two opening steps: a pending request, then the dialog.
  void take_request(app::application::Application& app);
  void poll_picker(app::application::Application& app);
  void stop_picker() { picker_.reset(); }

  // The shipped documents the interface may offer, in their order.
  [[nodiscard]] std::vector<Document> documents() const;
  [[nodiscard]] bool dialog_open() const { return picker_.has_value(); }

  // Members are destroyed in the reverse of this order; see the destructor.
  open_requests::OpenRequests requests;
  Pickers pickers;
  Tools tools;
  // The preparation budget the probe narrows and the preview workers reserve
  // from; the windowed host hands the same one to the renderer, the sheets
  // and the reader, which holds every content session it opens to it.
  std::shared_ptr<content::PreparationBudget> budget = content::PreparationBudget::desktop();
  std::unique_ptr<desktop::memory_probe::MemoryProbe> memory;
  still_save::Save save;
  sheet_export::Export exports;
  cache_maintenance::Maintenance maintenance;

 private:
  std::optional<Picker> picker_;

 public:
  Persistence persistence;
};

}  // namespace vornet::desktop
