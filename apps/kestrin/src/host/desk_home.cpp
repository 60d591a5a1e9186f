/*
 * Drives the two home screen loaders and turns their results into one record per recent file.
 * poll() passes on retries, settings and the current list or focus; shown() then looks up each
 * path in the metadata, issue and preview maps. A path absent from a map leaves the matching
 * fields at their defaults, so a record can be partly filled while work is pending.
 */
#include "host/desk_home.hpp"

#include <algorithm>
#include <variant>

namespace vornet::host::desk_home {

namespace desk_home_detail {

// Splits at line feeds and drops empty lines: "a\n\nb" gives "a" and "b", and an empty text gives
// no lines.
std::vector<std::string> cause_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The min turns "not found" into the end of the text, so the last line needs no line feed.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void describe_source(ui::HomePreview& out, const Loaders& loaders) {
  namespace issue = desktop::recent_metadata::issue;
  // Issues and metadata are looked up separately, so one record can carry both a problem and a
  // title.
  if (const auto found = loaders.metadata.issues().find(out.path); found != loaders.metadata.issues().end()) {
    if (const auto* unreadable = std::get_if<issue::Unreadable>(&found->second)) {
      out.problem = ui::HomePreview::Problem::Unreadable;
      out.causes = cause_lines(unreadable->text);
    } else {
      out.problem = ui::HomePreview::Problem::Missing;
    }
  }
  if (const auto found = loaders.metadata.metadata().find(out.path); found != loaders.metadata.metadata().end()) {
    out.title = found->second.title;
    out.project = found->second.project;
    out.author = found->second.author;
  }
}

void describe_preview(ui::HomePreview& out, const Loaders& loaders) {
  const auto found = loaders.previews.previews().find(out.path);
  if (found == loaders.previews.previews().end()) return;
  if (const auto* failure = std::get_if<app::Failure>(&found->second)) {
    out.preview = ui::HomePreview::Preview::Failed;
    out.failure = *failure;
    return;
  }
  const auto& admitted = std::get<desktop::recent_preview::SharedPreview>(found->second);
  out.preview = ui::HomePreview::Preview::Ready;
  // A null preview still counts as Ready, only without header title or image.
  if (!admitted) return;
  out.header_title = admitted->preview.title;
  out.image = admitted->preview.image;
}

}  // namespace desk_home_detail

void poll(Loaders& loaders, ui::HomeRequests& requests, const Feed& feed) {
  // The exchange empties the list, so each retry is handed over once and not repeated next frame.
  for (const auto& path : std::exchange(requests.retry, {})) loaders.previews.retry_failed(path);
  const bool visible = requests.visible;
  loaders.metadata.poll(visible ? std::optional(feed.recents) : std::nullopt, feed.folder, feed.wake);
  loaders.previews.set_row_previews(!feed.memory_critical);
  // Without a budget in the feed, the loader keeps the one it was given before.
  if (feed.budget) loaders.previews.set_budget(feed.budget);
  loaders.previews.poll(visible ? requests.focus : std::nullopt, feed.folder, feed.recents, feed.wake);
}

std::vector<ui::HomePreview> shown(const Loaders& loaders, const std::vector<std::string>& recents) {
  std::vector<ui::HomePreview> out;
  const std::size_t count = std::min(recents.size(), desktop::home_metadata::kFileLimit);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    ui::HomePreview& entry = out.emplace_back();
    // Must be set first: both describe functions look the file up by this path.
    entry.path = recents[i];
    desk_home_detail::describe_source(entry, loaders);
    desk_home_detail::describe_preview(entry, loaders);
  }
  return out;
}

}  // namespace vornet::host::desk_home
