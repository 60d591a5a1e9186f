#include "vornet-desktop/sheet_export.hpp"

#include "worker_started.hpp"
#include "vornet-bimx/project.hpp"
#include "vornet-content/source_reader.hpp"

namespace vornet::desktop::sheet_export {

using app::FailureCode;
using desktop::picker_process::Outcome;
namespace outcome = desktop::picker_process::outcome;

namespace {

// The destination's open file, lent to the package recogniser for one check.
class Borrowed final : public content::source::ReadAt {
 public:
  explicit Borrowed(content::source::ReadAt& source) : source_(source) {}
  [[nodiscard]] std::uint64_t length() const override { return source_.length(); }
  content::Status validate() override { return source_.validate(); }
  content::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    return source_.read_exact_at(offset, buffer);
  }

 private:
  content::source::ReadAt& source_;
};

bool drawing_set(const SheetExport& request) {
  return std::holds_alternative<std::vector<app::reader::sheet_export::Page>>(request.selection);
}

bool png(const SheetExport& request) {
  const auto* single = std::get_if<app::reader::sheet_export::Single>(&request.selection);
  return single != nullptr && single->format == SheetFormat::Png;
}

std::uint32_t page_count(const SheetExport& request) {
  const auto* pages = std::get_if<std::vector<app::reader::sheet_export::Page>>(&request.selection);
  return pages ? static_cast<std::uint32_t>(pages->size()) : 0;
}

}  // namespace

desktop::ProjectCheck project_check() {
  return [](content::source::ReadAt& source) -> std::expected<bool, std::string> {
    content::source::Reader reader(std::make_unique<Borrowed>(source));
    auto project = bimx::exports::is_project(reader);
    if (!project) return std::unexpected(bimx::to_string(project.error()));
    return *project;
  };
}

Export::~Export() {
  dialog_.reset();
  pending_.reset();
  if (worker_ && worker_->progress && worker_->thread.valid()) {
    worker_->progress->cancelled.store(true);
    (void)worker_->thread.join();
  }
  if (reveal_) reveal_->child.reap_detached("web-link");
}

void Export::start(SheetExport request, const std::string& title, const std::string& fallback,
                   const SaveDialog& dialog, const std::string& prompt) {
  if (!accepts()) return;
  const std::string name = desktop::export_destination::suggested_name(title, fallback, png(request));
  auto picker = dialog(prompt, name);
  if (!picker) {
    status_ = status::Failed{picker.error()};
    return;
  }
  dialog_.emplace(Dialog{std::move(*picker), std::move(request)});
  status_ = status::Choosing{};
}

void Export::begin_write(desktop::Destination destination, SheetExport request) {
  auto progress = std::make_shared<Progress>();
  const bool set = drawing_set(request);
  progress->total = page_count(request);
  const std::uint64_t session = request.source;
  auto thread = spawn_named("kestrin-sheet-export", [destination = std::move(destination),
                                                     request = std::move(request), progress]() -> Result {
    const CancelCheck cancelled = [progress] { return progress->cancelled.load(); };
    return desktop::export_destination::write_sheet(
        destination,
        [&](desktop::ExportWriter& out) {
          return request.write(out, cancelled, [&](std::uint32_t done, std::uint32_t total) {
            progress->total.store(total);
            progress->done.store(done);
          });
        },
        [&] { return request.validate_source(); }, cancelled);
  });
  if (!started(thread)) {
    status_ = status::Failed{Failure(FailureCode::ViewerFailed).with_cause(kThreadNotStarted)};
    return;
  }
  worker_.emplace(Worker{std::move(progress), session, set, std::move(thread)});
  writing_status();
}

void Export::writing_status() {
  const Progress& p = *worker_->progress;
  status_ = status::Writing{p.done.load(), p.total.load(), worker_->drawing_set, p.cancelled.load()};
}

void Export::poll_dialog(bool project_open, std::uint64_t session) {
  if (!project_open || dialog_->request.source != session) {
    cancel();
    return;
  }
  Outcome answer = dialog_->picker.poll();
  if (std::holds_alternative<outcome::Running>(answer)) return;
  SheetExport request = std::move(dialog_->request);
  dialog_.reset();
  if (auto* chosen = std::get_if<outcome::Chosen>(&answer)) {
    auto destination = desktop::Destination::select(chosen->path, png(request), project_check());
    if (!destination) {
      status_ = status::Failed{destination.error()};
    } else if (destination->replaces()) {
      status_ = status::ConfirmReplace{destination->path()};
      pending_.emplace(Pending{std::move(*destination), std::move(request)});
    } else {
      begin_write(std::move(*destination), std::move(request));
    }
  } else if (std::holds_alternative<outcome::Cancelled>(answer)) {
    status_ = status::Idle{};
  } else {
    status_ = status::Failed{std::get<Failure>(answer)};
  }
}

void Export::poll(bool project_open, std::uint64_t session) {
  if (reveal_) {
    auto ended = reveal_->child.try_wait();
    if (!ended || *ended) {
      const bool failed = !ended || !(*ended)->success();
      if (reveal_->report) reveal_failed_ = failed;
      reveal_.reset();
    }
  }
  if (dialog_) poll_dialog(project_open, session);
  if (pending_ && (!project_open || pending_->request.source != session)) cancel();
  if (!worker_) return;
  if (!project_open || worker_->session != session) worker_->progress->cancelled.store(true);
  if (!worker_->thread.is_finished()) {
    writing_status();
    return;
  }
  auto joined = worker_->thread.join();
  const bool cancelled = worker_->progress->cancelled.load();
  worker_.reset();
  if (!joined) {
    status_ = status::Failed{Failure(FailureCode::ViewerFailed)};
  } else if (*joined) {
    status_ = status::Done{**joined};
  } else if (cancelled) {
    status_ = status::Idle{};
  } else {
    status_ = status::Failed{joined->error()};
  }
}

void Export::confirm_replacement(bool project_open, std::uint64_t session) {
  if (!pending_) return;
  Pending pending = std::move(*pending_);
  pending_.reset();
  if (!project_open || pending.request.source != session) {
    status_ = status::Idle{};
    return;
  }
  begin_write(std::move(pending.destination), std::move(pending.request));
}

void Export::cancel() {
  if (worker_) {
    worker_->progress->cancelled.store(true);
    return;
  }
  dialog_.reset();
  pending_.reset();
  status_ = status::Idle{};
  reveal_failed_ = false;
  if (reveal_) reveal_->report = false;
}

void Export::show_in_folder() {
  if (reveal_) return;
  const auto* done = std::get_if<status::Done>(&status_);
  if (done == nullptr) return;
  if (!done->path.is_absolute()) {
    reveal_failed_ = true;
    return;
  }
  // The desktop opener cannot select a file; it opens the folder that holds it.
  auto child = desktop::process::Child::spawn({opener_.native(), done->path.parent_path().native()},
                                               desktop::process::Input::Null, desktop::process::Output::Null);
  if (!child) {
    reveal_failed_ = true;
    return;
  }
  reveal_.emplace(Reveal{std::move(*child), true});
  reveal_failed_ = false;
}

}  // namespace vornet::desktop::sheet_export
