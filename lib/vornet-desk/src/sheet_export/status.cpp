// The export's status panels (confirm replacement, writing, saved, failed)
// and the saving step that turns the draft into the services' export action.
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/kit/progress.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <filesystem>
#include <string>
#include <string_view>

#include "sheet_export/parts_internal.hpp"
#include "vornet-base/utf8.hpp"

namespace vornet::ui::sheet_export {

namespace status_detail {

// Formatted messages wrap inserted values in bidi isolation marks; a file name
// and the bookmarks in the written file carry the plain text instead.
std::string without_isolation(std::string s) {
  // Both marks take three bytes in UTF-8. Erasing mark.size() bytes removes the whole character,
  // and the search repeats until none is left.
  for (std::string_view mark : {"\u2068", "\u2069"})
    for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, mark.size());
  return s;
}

// The footer's primary and secondary buttons; the action of the one clicked.
Action actions(dialog::Sections& s, std::string_view primary, Action on_primary, std::string_view secondary,
               Action on_secondary) {
  gui::Context& ctx = s.ui().ctx();
  Action out = Action::None;
  s.footer([](gui::Ui&) {},
           [&](gui::Ui& right) {
             // The secondary button is added first, so it takes its place in the row before the
             // primary one. Should both report a click, the primary action overwrites the other.
             form_controls::button::Button second;
             second.label = message(ctx, msg::Plain{secondary});
             second.id = gui::Id::from("export-status-secondary");
             if (second.ui(right).clicked) out = on_secondary;
             form_controls::button::Button first;
             first.label = message(ctx, msg::Plain{primary});
             first.tone = form_controls::ButtonTone::Primary;
             first.min_width = 64;
             first.id = gui::Id::from("export-status-primary");
             if (first.ui(right).clicked) out = on_primary;
           });
  return out;
}

}  // namespace status_detail

// Draws the body and footer that belong to the stage and returns the action of the clicked button,
// or None. It changes no state itself; acting on the result is up to the caller.
Action ExportInputs::status_panel(dialog::Sections& s, const JobStatus& status) {
  using S = JobStatus::Stage;
  gui::Context& ctx = desk.ctx;
  // For display only. A path need not be valid UTF-8, so the Saved stage takes the file name from
  // the original bytes and not from this text.
  const std::string path = lossy_utf8(status.path.value_or(std::string()));
  switch (status.stage) {
    case S::Confirm:
      s.body(gui::Id::from("export-status"), std::nullopt, [&](gui::Ui& ui) { gui::label(ui, path); });
      // Back is the secondary action, so declining the replacement leaves the existing file alone
      // and keeps the dialog in use.
      return status_detail::actions(s, "ui-pdf-replace", Action::Replace, "ui-cancel", Action::Back);
    case S::Writing: {
      s.body(gui::Id::from("export-status"), std::nullopt, [&](gui::Ui& ui) {
        const std::string title = message(ctx, msg::Plain{status.cancelling ? "ui-pdf-cancelling" : "ui-pdf-writing"});
        // The sheet count is shown for a set only; with one sheet it would say nothing.
        if (status.set)
          gui::label(ui, message(ctx, msg::Progress{"ui-export-sheet-progress", std::uint32_t(status.done), std::uint32_t(status.total)}));
        // The share is capped at 1, so a count of 12 out of 10 still draws a full bar. While the
        // total is 0 the spinner is shown, which also avoids dividing by zero.
        if (status.total > 0) kit::progress_bar(ui, float(std::min(status.done, status.total)) / float(status.total), title);
        else kit::spinner(ui, 20, title);
      });
      bool back = false;
      s.footer([](gui::Ui&) {},
               [&](gui::Ui& right) {
                 // Once cancelling has begun the button is disabled and its click is ignored, so
                 // the request is not sent a second time.
                 right.set_enabled(!status.cancelling);
                 form_controls::button::Button cancel;
                 cancel.label = message(ctx, msg::Plain{"ui-cancel"});
                 cancel.id = gui::Id::from("export-writing-cancel");
                 back = cancel.ui(right).clicked && !status.cancelling;
               });
      // In this stage Back is the request to cancel the writing.
      return back ? Action::Back : Action::None;
    }
    case S::Saved:
      s.body(gui::Id::from("export-status"), std::nullopt, [&](gui::Ui& ui) {
        // A path that ends in a separator, such as "plans/", has an empty file name. The whole
        // path is shown then, so the label is not blank.
        const std::string name = std::filesystem::path(status.path.value_or(std::string())).filename().string();
        gui::Response r = gui::label(ui, lossy_utf8(name.empty() ? status.path.value_or(std::string()) : name));
        tooltip::kestrin_tooltip(r, path);
        // Showing the folder can fail after the file was saved. The panel then stays on Saved and
        // adds this line instead of turning into a failure.
        if (status.reveal_failed) gui::label(ui, message(ctx, msg::Plain{"ui-export-folder-failed"}), preview_frame::Colours::of(ctx).danger);
      });
      return status_detail::actions(s, "ui-done", Action::Close, "ui-export-show-folder", Action::ShowInFolder);
    case S::Failed:
      s.body(gui::Id::from("export-status"), std::nullopt, [&](gui::Ui& ui) {
        // A missing failure is replaced by the general "not saved" one. The copy also keeps the
        // cause alive for as long as the lines below use it.
        const app::Failure f = status.failure.value_or(app::Failure(app::FailureCode::ExportNotSaved));
        gui::label(ui, failure::text(ctx, f));
        if (const auto& cause = f.cause(); cause && !cause->empty()) failure::details(ui, *cause);
      });
      return status_detail::actions(s, "ui-export-back", Action::Back, "ui-close", Action::Close);
    default: return Action::None;
  }
}

// Turns the draft into one file action for the services and writes nothing itself. A failure on
// the way goes to view.own_failure and returns before the action is set, so no partial export is
// started.
void ExportInputs::save_export() {
  gui::Context& ctx = desk.ctx;
  const Draft& d = *view.draft;
  const auto& reader = desk.app.state().reader;
  auto request = d.request(reader, links_included());
  if (!request) {
    view.own_failure = request.error();
    return;
  }
  const auto& rows = reader.project()->rows;
  // The names end up in the written file, so the isolation marks meant for the interface are
  // removed from each label.
  auto named = request->named(rows, [&](const app::reader::Row& r) {
    return status_detail::without_isolation(kit::row_label(ctx, kit::labels_of(r)));
  });
  namespace se = app::reader::sheet_export;
  // If the measurements cannot be collected the export stops. Going on would write a file without
  // the marks the user asked to include.
  if (measurements_included()) {
    auto marks = pinned_measurements();
    if (!marks) {
      view.own_failure = marks.error();
      return;
    }
    named = named.with_measurements(std::move(*marks));
  }
  // `single` points into `named`, so it has to be taken after the measurements have replaced that
  // object. What depends on it, the format test and the suggested name, must be done before the
  // move below.
  const auto* single = std::get_if<se::Single>(&named.selection);
  const bool png = single && single->format == SheetFormat::Png;
  // A single sheet is offered under the label the dialog shows for it.
  std::string suggested = status_detail::without_isolation(
      single ? named.title : message(ctx, msg::Text{"ui-export-set-name", named.title}));
  // From here the services own the request. The suggested name and the two texts go along, ready
  // made in the current language.
  desk.services.file_action = file_action::ExportSheets{std::move(named),
                                                        message(ctx, msg::Plain{png ? "ui-export-png" : "ui-export-pdf"}),
                                                        std::move(suggested), message(ctx, msg::Plain{"ui-pdf-filename"})};
}

}  // namespace vornet::ui::sheet_export
