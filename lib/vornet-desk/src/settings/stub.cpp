// Stand-in until the settings pages are built: the dialog frame with one
// labelled placeholder; Escape closes it.
#include <vornet-desk/kit/dialog.hpp>
#include <vornet-desk/kit/placeholder.hpp>
#include <vornet-desk/settings/parts.hpp>

#include <vornet-widgets/l10n.hpp>

namespace vornet::ui::settings {

void SettingsParts::open(std::optional<Section> section) {
  view.draft = desk.app.state().settings;
  view.baseline = view.draft;
  if (section) view.section = *section;
  desk.services.cache_request = CacheRequest::Measure;
  desk.shell.dialog = ShellDialog::Settings;
  desk.shell.dialog_open = true;
  if (desk.services.sheets) desk.services.sheets->pause();
}

void SettingsParts::dialog() {
  if (desk.shell.dialog != ShellDialog::Settings) return;
  desk.shell.dialog_open = true;
  bool dismissed = dialog::Dialog::make(gui::Id::from("settings-dialog"))
                       .title(message(desk.ctx, msg::Plain{"ui-settings"}))
                       .width(736)
                       .close_on_escape(true)
                       .show(desk.ctx, [&](dialog::Sections& s) { kit::placeholder(s.ui(), "Settings pages"); });
  if (dismissed) desk.shell.dialog = ShellDialog::None;
}

bool SettingsParts::dismiss_cache_confirmation() {
  if (!view.cache_confirmation) return false;
  view.cache_confirmation = false;
  return true;
}

}  // namespace vornet::ui::settings
