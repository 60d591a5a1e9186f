// The content browser panel and the 3D view's floating panel.
#include <algorithm>

#include "tools.hpp"

namespace vornet::app::application {

namespace {
// Gives null while there is no project or no browser, and for rows without an item, such as
// folders, which Browser::load skips. The pointer leads into the browser's own items and must not
// outlive it.
const browser::Item* item_of(const State& state, std::uint64_t row) {
  const auto& project = state.reader.project();
  if (!project || !project->browser) return nullptr;
  return project->browser->item(row);
}
}  // namespace

const Failure* Application::browser_error(std::uint64_t row) const {
  const auto* item = item_of(state_, row);
  if (!item) return nullptr;
  const auto* failed = std::get_if<browser::Failed>(&item->state);
  return failed ? &failed->failure : nullptr;
}

// May unpack the compact form on the first call for a row, so it can cost more than a lookup. Null
// means that no preview is loaded or that unpacking failed.
browser::SharedPreview Application::browser_preview(std::uint64_t row) const {
  const auto& project = state_.reader.project();
  if (!project || !project->browser) return nullptr;
  return project->browser->picture(row);
}

// True only if the pixels are ready without unpacking; browser_preview_kept is also true for a row
// that holds just the compact form.
bool Application::browser_preview_shown(std::uint64_t row) const {
  const auto& project = state_.reader.project();
  return project && project->browser && project->browser->expanded(row);
}

bool Application::browser_preview_kept(std::uint64_t row) const {
  const auto* item = item_of(state_, row);
  return item && std::holds_alternative<browser::Loaded>(item->state);
}

// An item can exist without metadata, since loading goes on when it cannot be read for an entry.
const content::BrowserMetadata* Application::browser_metadata(std::uint64_t row) const {
  const auto* item = item_of(state_, row);
  return item && item->metadata ? &*item->metadata : nullptr;
}

// One round of preview work for a frame: list the rows, collect a finished job, refresh the panel,
// start the next job. Returns whether a job was collected.
bool Application::browser_thumbnails(const std::vector<std::uint64_t>& wanted, bool hold, bool ahead_held) {
  auto& reader = state_.reader;
  const auto& project = reader.project();
  if (!project || !project->browser) return false;
  auto& browser = *project->browser;
  const bool busy = !reader.idle();
  browser.set_share(thumbnail_share_);
  browser.hold_ahead(ahead_held);
  const std::size_t limit = std::min(browser.limit(), wanted.size());
  std::vector<std::uint64_t> list;
  auto take = [&](std::uint64_t row) {
    // Rows without an item, repeats and rows beyond the limit are left out. The selected row is
    // offered first, so the cut falls on the others.
    if (list.size() >= limit || !browser.item(row)) return;
    if (std::find(list.begin(), list.end(), row) == list.end()) list.push_back(row);
  };
  const auto selection = reader.selection();
  if (selection) take(*selection);
  for (const auto row : wanted) take(row);
  // Must come before collect, which stores the result by the listed rows: they are spared from
  // eviction, and only for them is room made.
  browser.show(list);
  const auto [changed, row] = browser.collect();
  // The panel follows the selected row: refreshed when its item changed or
  // when another row was selected since the last refresh.
  auto& panel = state_.browser_panel;
  if (selection && ((changed && row == selection) || panel.row != selection)) {
    panel.row = selection;
    panel.preview = browser_preview(*selection);
    const auto* failure = browser_error(*selection);
    state_.browser_failure = failure ? std::optional<Failure>(*failure) : std::nullopt;
  }
  // Remembered for browser_thumbnails_between_frames, which must respect the same hold.
  thumbnails_held_ = hold;
  if (!busy && !hold) browser.start(project->session, project->session->budget, thumbnail_wake_ ? thumbnail_wake_ : reader.wake());
  return changed;
}

bool Application::browser_thumbnails_between_frames() {
  auto& reader = state_.reader;
  const auto& project = reader.project();
  if (!project || !project->browser || !reader.idle()) return false;
  auto& browser = *project->browser;
  const auto row = browser.finished();
  // A result for the selected or a listed row is left for browser_thumbnails, because it changes
  // what a frame shows.
  if (!row || row == reader.selection() || std::ranges::find(browser.visible(), *row) != browser.visible().end())
    return false;
  (void)browser.collect();
  // With nothing more started (the walk is done, or held back) a frame runs,
  // which sees the work end or paces the held previews.
  return !thumbnails_held_ &&
         browser.start(project->session, project->session->budget, thumbnail_wake_ ? thumbnail_wake_ : reader.wake());
}

bool Application::browser_thumbnails_pending() const {
  const auto& project = state_.reader.project();
  if (!project || !project->browser) return false;
  return project->browser->running() || project->browser->next().has_value();
}

bool Application::browser_thumbnails_running() const {
  const auto& project = state_.reader.project();
  return project && project->browser && project->browser->running();
}

void Application::browser_layout(std::uint16_t width, std::uint8_t mode, bool commit) {
  auto& reader = state_.reader;
  const bool thumbnails = mode == 1;
  if (thumbnails) {
    reader.select_folder_content();
  } else if (const auto& project = reader.project(); project && reader.selection()) {
    // Unfold the selection's ancestors so that the selected row can be seen.
    const auto& rows = project->rows;
    // A selection beyond the rows gives no parent, so the walk ends before it starts.
    auto parent = *reader.selection() < rows.size() ? rows[*reader.selection()].parent : std::nullopt;
    // The limit of 32 levels ends the walk even if parent links form a loop.
    for (int steps = 0; parent && *parent < rows.size() && steps < 32; ++steps) {
      if (reader.collapsed().contains(*parent)) reader.toggle_folder(*parent);
      parent = rows[*parent].parent;
    }
  }
  // The width is kept between 240 and 600, so 100 becomes 240. Without commit the layout changes
  // in the state only and no settings effect is queued.
  state_.settings.browser_width = std::clamp<std::uint16_t>(width, 240, 600);
  state_.settings.browser_mode = thumbnails ? settings::BrowserMode::Thumbnails : settings::BrowserMode::List;
  if (commit) dispatch(command::SetSettings{state_.settings});
}

// The value 255 stands for no panel, and any request turns into it unless a model is shown in the
// model view. tail calls this after every command with the current panel, so repeating a call must
// do no harm.
void Application::set_view_panel(std::uint8_t panel) {
  const auto& shown = state_.reader.shown_model();
  state_.view_panel = (panel == 255 || !state_.model_view || !shown) ? std::uint8_t{255} : panel;
  // Only the two inspection panels keep an inspection.
  if (panel > kInspectElementPanel) return Tools::clear_inspection(*this);
  auto& inspection = state_.element_tools.inspection;
  const auto& project = state_.reader.project();
  // An inspection that already has a scope is left alone, so the repeated calls from tail do not
  // replace it.
  if (state_.view_panel == 255 || inspection.scope || !project || !shown) return;
  // An open inspection panel without an inspection shows the shown model's.
  inspection.scope = Tools::inspection_scope(*project);
  inspection.scene = shown;
}

}  // namespace vornet::app::application
