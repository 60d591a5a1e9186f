// The sheet export dialog: the frame and title by status, Escape, the
// actions that become file actions, and saving the draft's request.
#include <vornet-desk/kit/dialog.hpp>
#include <vornet-desk/sheet_export/parts.hpp>
#include <vornet-desk/shell/workspace.hpp>

#include "sheet_export/parts_internal.hpp"

namespace vornet::ui::sheet_export {

namespace dialog_detail {

// Runs the export dialog for one frame and hands its outcome on as a file action. A draft whose
// document is gone is dropped first; then the service's status, overlaid with the view's own
// failure, decides between the selector and a status panel. The body answers with an action,
// Escape may replace it, and the switch at the end carries it out. The draft outlives Back but not
// Close.
std::string_view title_id(JobStatus::Stage stage, bool cancelling) {
  using S = JobStatus::Stage;
  switch (stage) {
    case S::Confirm: return "ui-pdf-confirm-replacement";
    case S::Writing: return cancelling ? "ui-pdf-cancelling" : "ui-pdf-writing";
    case S::Saved: return "ui-pdf-saved";
    case S::Failed: return "ui-pdf-failed";
    default: return "ui-export-dialog";
  }
}

}  // namespace dialog_detail

void ExportView::show(DeskFrame& desk) {
  using S = JobStatus::Stage;
  // Clearing the failure here keeps an old message from showing when the next draft opens.
  if (!draft) {
    active = false;
    own_failure.reset();
    return;
  }
  gui::Context& ctx = desk.ctx;
  const auto& project = desk.app.state().reader.project();
  // Zero stands for a project without a session, as in Draft::make, so the two numbers stay
  // comparable.
  const std::uint64_t document = project && project->session ? project->session->number : 0;
  // The draft holds row indices of the project it was made from, which would point at other rows
  // in another document, so it is cancelled rather than carried over.
  if (!project || document != draft->document) {
    desk.services.file_action = file_action::CancelExport{};
    draft.reset();
    own_failure.reset();
    active = false;
    return;
  }
  // A copy, so that the view's own failure can override the stage for drawing while the service's
  // status stays as it is.
  JobStatus status = desk.services.sheet_export;
  if (own_failure) {
    status.stage = S::Failed;
    status.failure = own_failure;
  }
  active = status.stage != S::Idle;
  // The preview's row goes to the thumbnail worker ahead of the browser's rows.
  if (auto rows = std::exchange(previews.drawn, {}); !rows.empty()) {
    if (desk.app.browser_thumbnails(rows, false)) ctx.request_repaint("export preview ready");
    if (desk.app.browser_thumbnails_pending()) ctx.request_repaint_after(0.25, "export preview pending");
    previews.textures.retain(desk.app);
  }
  // While choosing, no dialog is drawn and Escape is not read here, but the draft stays.
  if (status.stage == S::Choosing) return;
  desk.shell.dialog_open = true;

  const bool idle = status.stage == S::Idle;
  const float width = !idle ? 432 : desk.content_area.width() >= 1300 ? 784 : 712;
  Action action = Action::None;
  // The selector writes a tab change into this copy; it reaches the draft only when the frame ends
  // without an action or Escape.
  Scope scope = draft->scope;
  const auto [body_action, dismissed] =
      dialog::Dialog::make(gui::Id::from(idle ? "sheet-export-selector" : "sheet-export-feedback"))
          .title(message(ctx, msg::Plain{dialog_detail::title_id(status.stage, status.cancelling)}))
          .width(width)
          .show_value(ctx, [&](dialog::Sections& s) {
            ExportInputs in{desk, *this};
            return idle ? in.selector(s, scope) : in.status_panel(s, status);
          });
  (void)dismissed;
  action = body_action;
  // Escape replaces whatever action the body gave in the same frame. From Confirm or Writing it
  // only steps back; from the other stages it closes the dialog.
  if (ctx.consume_key(gui::Modifiers{}, gui::Key::Escape))
    action = status.stage == S::Confirm || status.stage == S::Writing ? Action::Back : Action::Close;
  else if (action == Action::None && idle)
    draft->scope = scope;

  switch (action) {
    case Action::None: break;
    case Action::Close:
      desk.services.file_action = file_action::CancelExport{};
      ctx.request_focus(ids::main_menu());
      draft.reset();
      own_failure.reset();
      active = false;
      break;
    // The draft is kept, so the earlier choices are still there once the status is Idle again.
    case Action::Back:
      desk.services.file_action = file_action::CancelExport{};
      own_failure.reset();
      break;
    case Action::Save: ExportInputs{desk, *this}.save_export(); break;
    case Action::Replace: desk.services.file_action = file_action::ConfirmReplacement{}; break;
    case Action::ShowInFolder: desk.services.file_action = file_action::RevealExport{}; break;
  }
}

}  // namespace vornet::ui::sheet_export
