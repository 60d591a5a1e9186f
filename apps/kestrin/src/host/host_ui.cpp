// The host state's making and ending, in a unit of its own: ending it ends
// every part it holds, which is much code for the compiler to make once.
#include "host/host_ui.hpp"

#include <cstdio>

#include <gui/renderer.hpp>

#include "host/window_sheets.hpp"
#include "viewer/viewer.hpp"
#include "vornet-desk/kit/localization.hpp"
#include "vornet-desktop/settings_store.hpp"
#include "vornet-l10n/locale.hpp"

namespace vornet::host {

HostUi::HostUi(desktop::Desktop d, desktop::launch::Options l, std::optional<desktop::WindowState> w)
    : desktop(std::move(d)), launch(std::move(l)), window_state(std::move(w)) {}

HostUi::~HostUi() {
  // A run that ended before start-up took the fonts, or before the first
  // frame took the texts and the icon, waits for their threads.
  if (fonts_loading.valid()) (void)fonts_loading.join();
  if (texts_loading.valid()) (void)texts_loading.join();
  if (icon_loading.valid()) (void)icon_loading.join();
  if (first_frame_ahead.valid()) (void)first_frame_ahead.join();
  if (!viewer) return;
  desktop.persistence.poll(viewer->app);
  save_window_state(*this);
}

void save_window_state(HostUi& host) {
  if (!host.viewer || !host.viewer->window_state) return;
  auto saved = host.viewer->window_state->save();
  if (saved || host.window_failure_told == saved.error()) return;
  host.window_failure_told = saved.error();
  std::string line = "Window state could not be saved: " + saved.error().text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::expected<PreparedTexts, std::string> prepare_texts(const desktop::Location& settings) {
  app::settings::Settings stored;
  if (settings)
    if (auto loaded = desktop::settings_store::load(*settings)) stored = std::move(*loaded);
  auto texts = localization::Context::create(ui::kit::locale_preferences(stored), localization::locale::native());
  if (!texts) return std::unexpected(texts.error());
  return PreparedTexts{stored.language, stored.format_locale, std::move(*texts)};
}

}  // namespace vornet::host
