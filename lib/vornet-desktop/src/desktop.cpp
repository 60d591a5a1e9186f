#include "vornet-desktop/desktop.hpp"

#include <system_error>

#include "vornet-desktop/opening.hpp"
#include "vornet-desktop/history_store.hpp"
#include "vornet-desktop/settings_store.hpp"

namespace vornet::desktop {

using app::FailureCode;
namespace command = app::application::command;
namespace outcome = desktop::picker_process::outcome;

Pickers pickers(desktop::dialog::Dialogs dialogs) {
  return Pickers{
      [dialogs](const OpenPrompt& prompt) { return dialogs.spawn(prompt); },
      [dialogs](const std::string& prompt, const std::string& name) { return dialogs.save_sheet(prompt, name); },
      [dialogs](const std::string& prompt) { return dialogs.save_png(prompt); },
  };
}

Desktop::Desktop() : Desktop(Persistence(), desktop::pickers()) {}

Desktop::Desktop(Persistence persistence_, Pickers pickers_, Tools tools_)
    : pickers(std::move(pickers_)),
      tools(std::move(tools_)),
      save(pickers.save_png, still_save::png_encoder()),
      persistence(std::move(persistence_)) {
  exports.set_opener(tools.opener);
}

Desktop Desktop::standard() {
  Tools tools;
  std::error_code ec;
  if (auto self = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) tools.executable = self;
  return Desktop(Persistence::standard(), desktop::pickers(), std::move(tools));
}

Desktop::~Desktop() {
  // The writers finish their last writes before anything else goes.
  persistence = Persistence();
  picker_.reset();
}

void Desktop::start(app::application::Application& app, app::Wake wake) {
  const auto unreadable = [](const std::string& message) {
    return Failure(FailureCode::StateUnreadable).with_cause(message);
  };
  const Location& history = persistence.history_location();
  auto recents = history ? desktop::history_store::load(*history)
                         : std::expected<app::history::History, Failure>(std::unexpected(unreadable(history.error())));
  if (recents) {
    app.dispatch(command::RestoreHistory{std::move(*recents)});
  } else {
    persistence.history_writer().set_load_failure(recents.error());
    app.dispatch(command::HistoryLoaded{recents.error()});
  }
  const Location& settings = persistence.settings_location();
  auto stored = settings ? desktop::settings_store::load(*settings)
                         : std::expected<app::settings::Settings, Failure>(std::unexpected(unreadable(settings.error())));
  if (stored) {
    persistence.settings_writer().set_stored(*stored);
    app.dispatch(command::ApplySettings{std::move(*stored)});
  } else {
    persistence.settings_writer().set_load_failure(stored.error());
    // A file that is there and cannot be read is told; no location is not.
    if (settings) persistence.settings_writer().tell_load_failure();
    app.dispatch(command::SetSettingsStorageFailure{stored.error()});
  }
  app.set_wake(wake);
  if (tools.probe) {
    auto call = [wake] {
      if (wake && *wake) (*wake)();
    };
    memory = desktop::memory_probe::MemoryProbe::start(call, budget, tools.memory);
  }
  persistence.warming().set_budget(budget);
  persistence.apply_cache_settings(app.state().settings);
}

void Desktop::load(app::application::Application& app, const std::filesystem::path& path) {
  std::string title = opening::title(path);
  auto source = opening::source(path, persistence.disk_cache());
  app.dispatch(command::BeginOpen{std::move(source.opener), std::move(title)});
  app.track_open_reference(std::move(source.reference));
}

void Desktop::apply(app::application::Application& app, FileAction action) {
  const auto& project = app.state().reader.project();
  const bool open = project.has_value();
  const std::uint64_t session = open && project->session ? project->session->number : 0;
  std::visit(
      [&](auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, file_action::PromptOpen>) {
          if (picker_ || !exports.accepts()) return;
          app.dispatch(command::CancelOpening{});
          auto picker = pickers.open(a.prompt);
          if (picker) {
            picker_.emplace(std::move(*picker));
          } else {
            app.dispatch(command::ReportFailure{picker.error()});
          }
        } else if constexpr (std::is_same_v<T, file_action::OpenPath>) {
          picker_.reset();
          load(app, a.path);
        } else if constexpr (std::is_same_v<T, file_action::CancelPicker>) {
          picker_.reset();
        } else if constexpr (std::is_same_v<T, file_action::ExportSheets>) {
          if (picker_ || !open || a.request.source != session) return;
          exports.start(std::move(a.request), a.title, a.fallback, pickers.save_sheet, a.prompt);
        } else if constexpr (std::is_same_v<T, file_action::ConfirmReplacement>) {
          exports.confirm_replacement(open, session);
        } else if constexpr (std::is_same_v<T, file_action::CancelExport>) {
          exports.cancel();
        } else if constexpr (std::is_same_v<T, file_action::RevealExport>) {
          exports.show_in_folder();
        } else if constexpr (std::is_same_v<T, file_action::OpenWebLink>) {
          (void)desktop::web_link::open(a.text, tools.opener);
        } else {
          (void)desktop::bundled_documents::open(a.document, tools.opener, tools.executable);
        }
      },
      action);
}

void Desktop::take_request(app::application::Application& app) {
  if (auto path = requests.take()) apply(app, file_action::OpenPath{std::move(*path)});
}

void Desktop::poll_picker(app::application::Application& app) {
  if (!picker_) return;
  auto answer = picker_->poll();
  if (std::holds_alternative<outcome::Running>(answer)) return;
  picker_.reset();
  if (auto* failure = std::get_if<Failure>(&answer)) {
    app.dispatch(command::ReportFailure{std::move(*failure)});
  } else if (std::holds_alternative<outcome::Cancelled>(answer)) {
    app.dispatch(command::CancelOpening{});
  } else {
    load(app, std::get<outcome::Chosen>(answer).path);
  }
}

std::vector<Document> Desktop::documents() const {
  std::vector<Document> shipped;
  for (const Document d : {Document::LicenseAgreement, Document::Notices}) {
    if (desktop::bundled_documents::find(d, tools.executable)) shipped.push_back(d);
  }
  return shipped;
}

}  // namespace vornet::desktop
