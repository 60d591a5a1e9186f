// The browser's retained layout: reset on a new session, bands rebuilt when
// the mode, the column count or the folding changes, and the selection
// revealed when it moved.
#include <vornet-desk/browser/parts.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui::browser {

namespace view_detail {

using Row = app::reader::Row;

// Counts the ancestors of a row. A parent index outside the list ends the walk, and so does the
// limit of 32, which also stops parent links that form a loop. The index itself is not checked, so
// it must lie inside rows.
std::uint64_t depth_of(const std::vector<Row>& rows, std::uint64_t index) {
  std::uint64_t depth = 0;
  auto parent = rows[index].parent;
  while (parent && *parent < rows.size() && depth < 32) {
    ++depth;
    parent = rows[*parent].parent;
  }
  return depth;
}

}  // namespace view_detail

std::size_t columns_for(float width) {
  // n columns need n * 172 - 16 points: two fit from 328, three from 500, four from 672.
  const float n = std::floor((width + 16) / 172);
  // A NaN would pass through the clamp and make the cast undefined, so a width that is not finite
  // gives one column.
  return std::size_t(std::clamp(std::isfinite(n) ? n : 1.0f, 1.0f, 4.0f));
}

void BrowserView::sync_session(const app::reader::Reader& reader) {
  const auto& project = reader.project();
  std::optional<std::uint64_t> now;
  if (project && project->session) now = project->session->number;
  if (now == session) return;
  *this = BrowserView{};
  // Set after the reset, which would otherwise wipe it and make the next call reset again.
  session = now;
}

void BrowserView::prepare(const app::reader::Reader& reader, std::uint8_t new_mode, std::size_t column_count) {
  using namespace view_detail;
  sync_session(reader);
  const auto selection = reader.selection();
  if (new_mode != mode) {
    const ScrollSlot& slot = slots[new_mode & 1];
    if (!slot.filled || slot.selection != selection) reveal = true;
  } else if (selection != last_selection) {
    reveal = true;
  }
  // Bands are kept while their inputs are the same; an empty list is built again on each call.
  if (new_mode == mode && column_count == columns && reader.collapsed() == collapsed && !bands.empty()) {
    last_selection = selection;
    return;
  }
  mode = new_mode;
  last_selection = selection;
  columns = column_count;
  collapsed = reader.collapsed();
  bands.clear();
  const auto& project = reader.project();
  if (!project) return;
  const auto& rows = project->rows;
  std::vector<std::uint64_t> shown;
  if (mode == 0) shown = reader.visible();
  else
    for (std::uint64_t i = 0; i < rows.size(); ++i)
      if (rows[i].kind != Row::Kind::Folder) shown.push_back(i);
  const float gap = mode == 0 ? 4 : 12;
  float top = 0;
  for (std::uint64_t r : shown) {
    if (r >= rows.size()) continue;
    const std::uint64_t depth = depth_of(rows, r);
    // A grid band fills up before the next one opens, and its depth is that of its first row.
    if (mode == 1 && !bands.empty() && bands.back().rows.size() < std::max<std::size_t>(columns, 1)) {
      bands.back().rows.push_back(r);
      continue;
    }
    Band b;
    b.rows = {r};
    b.depth = depth;
    b.top = top;
    b.grid = mode == 1;
    b.height = mode == 1 ? 216 : rows[r].kind == Row::Kind::Folder ? 36 : 52;
    top += b.height + gap;
    bands.push_back(std::move(b));
    if (mode == 0 && anchor.wanted && r == anchor.row)
      for (std::size_t v = 0; v < anchor.count; ++v) {
        Band s;
        s.saved_view = v;
        s.rows = {r};
        s.depth = depth;
        s.top = top;
        s.height = 36;
        // Height 36 plus the list gap of 4, so the next band starts clear of this one.
        top += 40;
        bands.push_back(std::move(s));
      }
  }
}

}  // namespace vornet::ui::browser
