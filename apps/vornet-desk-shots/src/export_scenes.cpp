// Scenes of the content browser and the sheet export dialog over the kit
// book of the 2D view's scenes: the browser in thumbnail mode with the
// application's own thumbnails, and the export dialog for the shown sheet
// with a finished measurement and "Include measurements" ticked.
#include "scenes.hpp"

#include <vornet-desk/sheet_export/parts.hpp>

#include "kit/desk/sheet_details.hpp"

#include <chrono>
#include <thread>

namespace desk_shots {

namespace {

namespace cmd = vornet::app::application::command;
namespace vm = vornet::view::measure;

::kit::desk::ReadyDetails& details() {
  static ::kit::desk::ReadyDetails d;
  return d;
}

vornet::app::application::State project_state() {
  return vornet::app::application::State{vornet::app::reader::Reader{}};
}

// Lets the application's thumbnail worker prepare the rows the browser asks for.
void wait_for_thumbnails(vornet::app::application::Application& app) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::uint64_t> rows;
  for (std::uint64_t r = 0; r < app.state().reader.project()->rows.size(); ++r) rows.push_back(r);
  while (std::chrono::steady_clock::now() < end) {
    app.browser_thumbnails(rows, false);
    if (!app.browser_thumbnails_pending()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::vector<Scene> browser_scenes() {
  return {
      {"browser", project_state,
       [](Desk& desk, vornet::ui::Services& s) {
         open_book(desk, s, sheet_book());
         auto& app = desk.application();
         app.dispatch(cmd::SetBrowserVisible{true});
         app.dispatch(cmd::SetBrowserLayout{true, 420, 1});
         wait_for_thumbnails(app);
       }},
      {"export-dialog", project_state,
       [](Desk& desk, vornet::ui::Services& s) {
         open_book(desk, s, sheet_book());
         auto& app = desk.application();
         app.dispatch(cmd::Measure{vm::edit::Mode{true}});
         app.dispatch(cmd::Measure{vm::edit::AddPoint{{100, 300}}});
         app.dispatch(cmd::Measure{vm::edit::AddPoint{{500, 300}}});
         app.dispatch(cmd::Measure{vm::edit::Finish{}});
         app.dispatch(cmd::Measure{vm::edit::Mode{false}});
         wait_for_thumbnails(app);
         s.sheet_details = &details();
         auto& w = desk.widgets();
         w.sheet_export.draft = vornet::ui::sheet_export::Draft::make(app);
         if (w.sheet_export.draft) w.sheet_export.choices.measurements_for = w.sheet_export.draft->document;
         w.shell.dialog = ShellDialog::SheetExport;
       }},
  };
}

}  // namespace desk_shots
