// Stand-ins until the home, browser, export, still and agents panels are
// built: each draws one labelled placeholder where it will be.
#include <vornet-desk/agents/parts.hpp>
#include <vornet-desk/browser/parts.hpp>
#include <vornet-desk/home/parts.hpp>
#include <vornet-desk/kit/placeholder.hpp>
#include <vornet-desk/sheet_export/parts.hpp>
#include <vornet-desk/still/parts.hpp>

namespace vornet::ui {

namespace home {
void HomeParts::panel(gui::Ui& ui, std::uint32_t, bool) {
  kit::placeholder(ui, "Home screen", ui.available_size());
}
void HomeParts::loading_panel(gui::Ui& ui) { kit::placeholder(ui, "Loading panel", ui.available_size()); }
void HomeParts::home_history_dialog() {}
}  // namespace home

namespace browser {
void BrowserParts::index(gui::Ui& ui, float min_width) { kit::placeholder(ui, "Content browser", {min_width, 32}); }
void BrowserParts::divider(gui::Rect) {}
}  // namespace browser

namespace sheet_export {
std::optional<Draft> Draft::make(const Application& app) {
  const auto& project = app.state().reader.project();
  if (!project) return std::nullopt;
  return Draft{};
}
void ExportView::show(DeskFrame&) {}
}  // namespace sheet_export

namespace still {
void StillUi::button(gui::Ui&, DeskFrame&) {}
void StillUi::dialog(DeskFrame&) {}
}  // namespace still

namespace agents {
bool AgentsParts::button(gui::Ui&) { return false; }
void AgentsParts::close() {
  agents.open = false;
  desk.ctx.request_focus(ids::agents_button());
}
}  // namespace agents

}  // namespace vornet::ui
