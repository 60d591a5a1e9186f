// The content browser panel: the List/Thumbnails header, the scrolled bands
// of rows or thumbnail cells with their pointer and keyboard handling, the
// preview pane, and the divider that resizes the panel.
#include <vornet-desk/browser/parts.hpp>
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui::browser {

namespace index_detail {

namespace cmd = app::application::command;
using Row = app::reader::Row;
constexpr gui::Modifiers kPlain{};
constexpr double kDoubleClick = 0.5;
constexpr float kMargin = 228;
constexpr float kPaneHeight = 148;

std::string detail_line(gui::Context& ctx, const Application& app, const Row& row, std::uint64_t index) {
  const auto* meta = app.browser_metadata(index);
  if (row.kind == Row::Kind::Model) {
    if (meta && meta->renovation_filter) return message(ctx, msg::Text{"ui-filter-value", *meta->renovation_filter});
    return {};
  }
  std::vector<std::string> parts;
  if (meta && meta->number) parts.push_back(*meta->number);
  else if (row.number) parts.push_back(*row.number);
  if (meta && meta->drawing_scale) {
    using K = bimx::metadata::browser::DrawingScale::Kind;
    const auto& s = *meta->drawing_scale;
    if (s.kind == K::Exact) parts.push_back("1:" + std::to_string(s.exact));
    else if (s.kind == K::Approximate) parts.push_back(message(ctx, msg::Fraction{"ui-scale-approximate", s.approximate, 0}));
    else parts.push_back(message(ctx, msg::Plain{"ui-mixed-scales"}));
  }
  if (meta && meta->revision) parts.push_back(message(ctx, msg::Text{"ui-revision-value", *meta->revision}));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " \u00b7 ") + p;
  return out;
}

// The row on screen: the shown sheet's row, or the model's row in the 3D view.
std::optional<std::uint64_t> in_view(const Application& app) {
  const auto& reader = app.state().reader;
  const auto& project = reader.project();
  if (!project || !project->displayed) return std::nullopt;
  for (std::uint64_t i = 0; i < project->rows.size(); ++i) {
    const Row& r = project->rows[i];
    if (r.entry != project->displayed->index) continue;
    if (project->displayed->model ? r.kind == Row::Kind::Model : r.kind == Row::Kind::Sheet) return i;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> model_row(const app::reader::Project& project) {
  for (std::uint64_t i = 0; i < project.rows.size(); ++i)
    if (project.rows[i].kind == Row::Kind::Model) return i;
  return std::nullopt;
}

}  // namespace index_detail

void BrowserParts::header(gui::Ui& ui) {
  gui::Context& ctx = ui.ctx();
  const preview_frame::Colours& c = preview_frame::Colours::of(ctx);
  const gui::Rect bar = ui.allocate_space({ui.available_width(), 32});
  ui.painter().rect_filled(bar, gui::Rounding::same(8), c.page);
  const float seg_w = (bar.width() - 6) / 2;
  const bool blocked = desk.shell.dialog_open;
  for (std::uint8_t m = 0; m < 2; ++m) {
    const gui::Rect seg = gui::Rect::from_min_size({bar.min.x + 2 + m * (seg_w + 2), bar.min.y + 2}, {seg_w, 28});
    const std::string label = message(ctx, msg::Plain{m == 0 ? "ui-list" : "ui-thumbnails"});
    gui::Response r = ui.interact(seg, gui::Id::from("browser-mode").with(std::uint64_t(m)),
                                  blocked ? gui::Sense::hover() : gui::Sense::click_());
    const bool active = view.mode == m;
    ui.describe(r, gui::AccessInfo{gui::Role::Tab, label, {}, !blocked, active});
    const gui::Painter p = ui.painter();
    if (active) p.rect(seg, gui::Rounding::same(6), c.surface, gui::Stroke{1, c.border});
    else if (r.is_pressed) p.rect_filled(seg, gui::Rounding::same(6), ctx.style().visuals.dark_mode ? gui::Color32::rgb(21, 88, 94) : gui::Color32::rgb(195, 230, 234));
    else if (r.hovered) p.rect_filled(seg, gui::Rounding::same(6), ctx.style().visuals.dark_mode ? gui::Color32::rgb(0, 64, 70) : gui::Color32::rgb(216, 243, 247));
    const gui::Color32 ink = blocked ? c.disabled : (active || r.hovered || r.is_pressed) ? c.text : c.secondary;
    const float text_w = std::min(ctx.fonts().layout({label, gui::FontId{14}}).get()->size.x, std::max(0.0f, seg_w - 40));
    const float left = seg.center().x - (16 + 8 + text_w) / 2;
    icons::paint_sized(p, m == 0 ? Icon::List : Icon::Grid, ink, left, seg.center().y - 8, 16);
    kit::paint_line(p, {left + 24, seg.center().y}, label, gui::FontId{14}, ink, std::max(1.0f, seg_w - 40));
    if (focus::visible(r)) focus::paint_ring(p, seg);
    if (r.clicked && view.mode != m) {
      ctx.request_repaint("browser mode");
      desk.dispatch(index_detail::cmd::SetBrowserLayout{true, desk.app.state().settings.browser_width, m});
    }
  }
}

void BrowserParts::index(gui::Ui& ui, float) {
  using namespace index_detail;
  gui::Context& ctx = ui.ctx();
  const Application& app = desk.app;
  const auto& reader = app.state().reader;
  bool paused = false, ahead_held = false;
  if (desk.services.sheets) {
    if (auto d = desk.services.sheets->detail_status()) paused = d->kind == SheetDetail::Kind::Loading;
    ahead_held = desk.services.sheets->holds_work_beside();
  }
  request_thumbnails(paused, ahead_held);
  if (ctx.key_pressed(gui::Key::Tab)) view.clicked.reset();
  header(ui);
  ui.add_space(16);

  const std::uint8_t mode = app.state().settings.browser_mode == app::settings::BrowserMode::Thumbnails ? 1 : 0;
  const std::size_t columns = columns_for(ui.available_width());
  BrowserView::Anchor anchor;
  if (const auto& project = reader.project(); project && mode == 0 && !app.state().saved_views_collapsed)
    if (auto m = model_row(*project); m && !app.saved_views().empty()) anchor = {true, *m, app.saved_views().size()};
  if (anchor != view.anchor) {
    view.anchor = anchor;
    view.bands.clear();
  }
  view.prepare(reader, mode, columns);

  // The scrolled bands.
  const float height = std::max(32.0f, ui.available_size().y - (mode == 0 ? kPaneHeight + 16 : 0));
  const gui::Rect area = ui.allocate_space({ui.available_width(), height});
  ScrollSlot& slot = view.slots[mode];
  const float content = view.bands.empty() ? 0 : view.bands.back().top + view.bands.back().height;
  float offset = slot.offset;
  const gui::Id scroll_id = gui::Id::from("published-content").with(std::uint64_t(mode));
  gui::Response sr = ui.interact(area, scroll_id, gui::Sense::hover());
  if (sr.contains_pointer && ctx.scroll_delta().y != 0 && !desk.shell.dialog_open) {
    offset -= ctx.scroll_delta().y;
    ctx.consume_scroll();
    ctx.request_repaint("browser scrolled");
  }
  if (std::exchange(view.reveal, false))
    if (auto sel = reader.selection())
      for (const Band& b : view.bands)
        if (!b.saved_view && std::find(b.rows.begin(), b.rows.end(), *sel) != b.rows.end()) {
          if (b.top < offset) offset = b.top;
          else if (b.top + b.height > offset + height) offset = std::max(0.0f, b.top + b.height - height);
          break;
        }
  offset = std::clamp(offset, 0.0f, std::max(0.0f, content - height));
  slot = {offset, reader.selection(), true};

  // Asked for in the last frame; only for this one, so that a row that never
  // came on screen takes nothing later.
  focus_row = std::exchange(view.focus_row, std::nullopt);
  ui.child_at(area, gui::Layout::top_down(), [&](gui::Ui& inner) {
    inner.set_clip_rect(area.intersect(ui.clip_rect()));
    const float lo = offset - kMargin, hi = offset + height + kMargin;
    auto first = std::partition_point(view.bands.begin(), view.bands.end(),
                                      [&](const Band& b) { return b.top + b.height < lo; });
    const std::vector<Band> bands(first, view.bands.end());
    for (const Band& b : bands) {
      if (b.top > hi) break;
      band(inner, b, area.min.x, area.min.y - offset, area.width());
    }
  });

  if (mode == 0) {
    ui.add_space(16);
    const gui::Rect pane = ui.allocate_space({ui.available_width(), kPaneHeight});
    const auto sel = reader.selection();
    view.previews.content_preview(desk, ui, pane, sel);
    bool clickable = false;
    if (sel && reader.project() && *sel < reader.project()->rows.size()) {
      const Row& r = reader.project()->rows[*sel];
      clickable = r.kind != Row::Kind::Folder && !r.problem && app.browser_preview(*sel) && !desk.shell.dialog_open;
    }
    gui::Response pr = ui.interact(pane, gui::Id::from("browser-preview-pane"),
                                   clickable ? gui::Sense::click_() : gui::Sense::hover());
    if (const auto& f = reader.last_failure()) tooltip::kestrin_tooltip(pr, failure::text(ctx, *f));
    if (clickable && pr.clicked) {
      desk.shell.focus_content = true;
      desk.dispatch(cmd::ActivateEntry{});
    }
  }
}

void BrowserParts::band(gui::Ui& ui, const Band& b, float left, float top, float width) {
  using namespace index_detail;
  gui::Context& ctx = ui.ctx();
  const Application& app = desk.app;
  const auto& reader = app.state().reader;
  const auto& project = reader.project();
  if (!project) return;
  const preview_frame::Colours& c = preview_frame::Colours::of(ctx);
  const bool blocked = desk.shell.dialog_open;
  const gui::Sense sense = blocked ? gui::Sense::hover() : gui::Sense::click_();
  const std::uint64_t session = view.session.value_or(0);

  if (b.saved_view) {
    const float indent = std::min(float(b.depth) * 12, std::max(width - 120, 0.0f));
    const gui::Rect cell{{left + indent + 32, top + b.top}, {left + width, top + b.top + 36}};
    const gui::Id id = gui::Id::from("saved-view").with(session).with(std::uint64_t(*b.saved_view));
    gui::Response r = ui.interact(cell, id, sense);
    const auto& views = app.saved_views();
    if (*b.saved_view >= views.size()) return;
    const std::string& name = views[*b.saved_view].name;
    ui.describe(r, gui::AccessInfo{gui::Role::ListItem, name, {}, !blocked, app.current_saved_view() == *b.saved_view});
    form_controls::list_row::paint(ui, cell, {app.current_saved_view() == *b.saved_view, focus::visible(r),
                                              form_controls::pointer_of(r)});
    icons::paint_sized(ui.painter(), Icon::Camera, c.secondary, cell.min.x + 12, cell.center().y - 8, 16);
    if (kit::paint_line(ui.painter().with_clip_rect(cell), {cell.min.x + 36, cell.center().y}, name, gui::FontId{14},
                        c.text, cell.width() - 48))
      tooltip::kestrin_tooltip(r, name);
    if (r.clicked) {
      r.request_focus();
      desk.dispatch(cmd::ShowSavedView{*b.saved_view});
    }
    return;
  }

  const auto current = in_view(app);
  const float indent = b.grid ? 0 : std::min(float(b.depth) * 12, std::max(width - 120, 0.0f));
  const float cell_w = b.grid ? (width - 16 * float(std::max<std::size_t>(view.columns, 1) - 1)) / float(std::max<std::size_t>(view.columns, 1))
                              : width - indent;
  for (std::size_t k = 0; k < b.rows.size(); ++k) {
    const std::uint64_t index = b.rows[k];
    if (index >= project->rows.size()) continue;
    const Row& row = project->rows[index];
    const float x = left + indent + (b.grid ? float(k) * (cell_w + 16) : 0);
    const gui::Rect cell{{x, top + b.top}, {x + cell_w, top + b.top + b.height}};
    if (!cell.intersects(ui.clip_rect())) continue;
    if (b.grid) view.previews.drawn.push_back(index);
    const gui::Id id = gui::Id::from("browser-item").with(session).with(index);
    gui::Response r = ui.interact(cell, id, sense);
    if (focus_row == index && !blocked) r.request_focus();
    const bool selected = reader.selection() == index;
    const bool folder = row.kind == Row::Kind::Folder;
    // The entry on screen opened whatever its catalogue record says: it is in view, not unavailable.
    const bool failed = (row.problem.has_value() || row.kind == Row::Kind::Unreadable) && current != index;
    const std::string title = kit::row_title(ctx, labels_of(app, index));
    const std::string detail = detail_line(ctx, app, row, index);
    std::string status;
    if (failed) status = message(ctx, msg::Plain{"ui-unavailable"});
    else if (current == index) status = message(ctx, msg::Plain{"ui-in-view"});
    ui.describe(r, gui::AccessInfo{gui::Role::ListItem, title, detail, !blocked, selected});
    const gui::Painter p = ui.painter().with_clip_rect(cell.expand(2));
    bool cut = false;
    const bool chevron_room = !b.grid && row.kind == Row::Kind::Model && view.anchor.row == index &&
                              !app.saved_views().empty();
    if (!b.grid) {
      form_controls::list_row::paint(ui, cell, {selected, focus::visible(r), form_controls::pointer_of(r)});
      if (folder) {
        const bool closed = reader.collapsed().contains(index);
        icons::paint_sized(p, closed ? Icon::ChevronRight : Icon::ChevronDown, c.secondary, cell.min.x + 4, cell.center().y - 10, 20);
        icons::paint_sized(p, closed ? Icon::Folder : Icon::FolderOpen, c.secondary, cell.min.x + 28, cell.center().y - 10, 20);
        cut = kit::paint_line(p, {cell.min.x + 52, cell.min.y + 18}, title, gui::FontId{14}, c.text, cell.width() - 52);
      } else {
        icons::paint_sized(p, row.kind == Row::Kind::Model ? Icon::Cube : Icon::Document, c.secondary, cell.min.x + 12,
                           cell.center().y - 10, 20);
        const float chevron = chevron_room ? 28 : 0;
        if (chevron_room)
          icons::paint_sized(p, app.state().saved_views_collapsed ? Icon::ChevronRight : Icon::ChevronDown, c.secondary,
                             cell.max.x - 32, cell.center().y - 10, 20);
        const float text_right = cell.max.x - 12 - chevron;
        float status_w = 0;
        if (!status.empty()) {
          const gui::Rect s = p.text({text_right, cell.center().y}, gui::Align2::RightCenter, status, gui::FontId{12},
                                     failed ? c.secondary : c.accent);
          status_w = s.width() + 8;
        }
        const bool two = !detail.empty() || !status.empty();
        const float title_y = two ? cell.min.y + 18 : cell.center().y;
        cut = kit::paint_line(p, {cell.min.x + 40, title_y}, title, gui::FontId{14}, failed ? c.secondary : c.text,
                              text_right - status_w - cell.min.x - 40);
        if (!detail.empty())
          cut |= kit::paint_line(p, {cell.min.x + 40, cell.min.y + 38}, detail, gui::FontId{12}, c.secondary,
                                 text_right - cell.min.x - 40);
      }
    } else {
      p.rect_stroke(cell, gui::Rounding::same(6), gui::Stroke{1, selected ? c.accent : c.secondary});
      const gui::Rect frame{{cell.min.x + 4, cell.min.y + 4}, {cell.max.x - 4, cell.min.y + 94}};
      const auto bg = paper(app.state().settings, ctx.style().visuals.dark_mode ? gui::Color32::rgb(45, 49, 53)
                                                                                : gui::Color32::rgb(243, 243, 246));
      p.rect_filled(frame, gui::Rounding::same(4), bg);
      std::shared_ptr<const document::Raster> image;
      if (auto pv = app.browser_preview(index)) image = std::shared_ptr<const document::Raster>(pv, &pv->image);
      bool refused = false;
      if (auto* t = view.previews.textures.texture(index, image, desk.services.textures, &refused)) {
        preview_frame::draw_preview_image(p.with_clip_rect(frame), *t, frame, app.state().settings);
      } else {
        std::string_view id_text = image ? (refused ? "ui-preview-unavailable" : "ui-preview-paused")
                                   : app.browser_error(index) ? "ui-no-preview"
                                                              : "ui-loading-preview";
        p.text(frame.center(), gui::Align2::CenterCenter, message(ctx, msg::Plain{id_text}), gui::FontId{12},
               preview_frame::fallback_ink(bg));
      }
      auto [title_cut, title_h] = kit::paint_wrapped(p, {cell.min.x + 8, cell.min.y + 104}, title, gui::FontId{14}, c.text,
                                                     cell.width() - 16, 2);
      cut = title_cut;
      if (!detail.empty())
        cut |= kit::paint_wrapped(p, {cell.min.x + 8, cell.min.y + 104 + title_h + 2}, detail, gui::FontId{12},
                                  c.secondary, cell.width() - 16, 2).first;
      if (!status.empty())
        p.text({cell.min.x + 8, cell.max.y - 24}, gui::Align2::LeftTop, status, gui::FontId{12},
               failed ? c.secondary : c.accent);
    }
    if (focus::visible(r) && b.grid) focus::paint_ring(p, cell);

    // Tooltip: the cut texts, the approximate scale, and the failures.
    std::string tip;
    if (cut) tip = title + "\n" + detail;
    if (const auto* meta = app.browser_metadata(index); meta && meta->drawing_scale &&
        meta->drawing_scale->kind == bimx::metadata::browser::DrawingScale::Kind::Approximate)
      tip += (tip.empty() ? "" : "\n") + message(ctx, msg::Fraction{"ui-scale-placed-at", meta->drawing_scale->approximate, 2});
    if (row.problem) tip += (tip.empty() ? "" : "\n") + failure::text(ctx, *row.problem);
    if (const auto* f = app.browser_error(index)) tip += (tip.empty() ? "" : "\n") + failure::text(ctx, *f);
    if (!tip.empty()) tooltip::kestrin_tooltip(r, tip);

    // Pointer.
    if (r.clicked) {
      view.clicked = id;
      if (chevron_room && ctx.pointer_pos() && ctx.pointer_pos()->x > cell.max.x - 44 && r.pointer_clicked)
        desk.dispatch(cmd::SetSavedViewsExpanded{app.state().saved_views_collapsed});
    }
    if (r.clicked || (r.has_focus && reader.selection() != index)) {
      r.request_focus();
      desk.dispatch(cmd::SelectEntry{index});
      view.last_selection = index;
      if (!r.clicked) view.reveal = true;
    }
    if (r.pointer_clicked) {
      const double now = ctx.time();
      const bool twice = view.last_click && view.last_click->first == id && now - view.last_click->second <= kDoubleClick;
      view.last_click = twice ? std::nullopt : std::optional(std::pair{id, now});
      if (twice && !folder) {
        desk.shell.focus_content = true;
        desk.dispatch(cmd::ActivateEntry{});
      } else if (folder && ctx.pointer_pos() && ctx.pointer_pos()->x - cell.min.x < 24) {
        desk.dispatch(cmd::ActivateEntry{});
      }
    }
    if (r.gained_focus && view.clicked != id) view.reveal = true;
    if (ctx.has_focus(id)) keys(ui, index, id);
  }
}

void BrowserParts::keys(gui::Ui& ui, std::uint64_t row, gui::Id) {
  using namespace index_detail;
  gui::Context& ctx = ui.ctx();
  ctx.lock_arrows(ctx.focused().value_or(gui::Id{}));
  const auto& reader = desk.app.state().reader;
  bool taken = false;
  auto select = [&](std::uint64_t r) { desk.dispatch(cmd::SelectEntry{r}); };
  for (gui::Key key : {gui::Key::ArrowUp, gui::Key::ArrowDown, gui::Key::ArrowLeft, gui::Key::ArrowRight}) {
    if (!ctx.consume_key(kPlain, key)) continue;
    taken = true;
    if (view.mode == 0) {
      if (key == gui::Key::ArrowUp || key == gui::Key::ArrowDown)
        desk.dispatch(cmd::MoveSelection{std::uint8_t(key == gui::Key::ArrowUp ? 1 : 0)});
      else desk.dispatch(cmd::SetFolderExpanded{key == gui::Key::ArrowRight});
      continue;
    }
    const auto sel = reader.selection().value_or(row);
    std::size_t bi = 0, pos = 0;
    bool found = false;
    for (; bi < view.bands.size() && !found; ++bi)
      for (pos = 0; pos < view.bands[bi].rows.size(); ++pos)
        if (view.bands[bi].rows[pos] == sel) {
          found = true;
          break;
        }
    if (!found) continue;
    --bi;
    const auto& rows = view.bands[bi].rows;
    if (key == gui::Key::ArrowLeft && pos > 0) select(rows[pos - 1]);
    else if (key == gui::Key::ArrowRight && pos + 1 < rows.size()) select(rows[pos + 1]);
    else if (key == gui::Key::ArrowUp && bi > 0) select(view.bands[bi - 1].rows[std::min(pos, view.bands[bi - 1].rows.size() - 1)]);
    else if (key == gui::Key::ArrowDown && bi + 1 < view.bands.size())
      select(view.bands[bi + 1].rows[std::min(pos, view.bands[bi + 1].rows.size() - 1)]);
  }
  // Enter and Space already click the focused cell; they also open it.
  for (gui::Key key : {gui::Key::Enter, gui::Key::Space})
    if (ctx.key_pressed(key)) {
      taken = true;
      desk.shell.focus_content = true;
      desk.dispatch(cmd::ActivateEntry{});
      break;
    }
  if (!taken) return;
  if (auto sel = reader.selection()) {
    ctx.request_focus(gui::Id::from("browser-item").with(view.session.value_or(0)).with(*sel));
    view.focus_row = *sel;
  }
  view.clicked.reset();
  view.reveal = true;
  ctx.request_repaint("browser key");
}

void BrowserParts::divider(gui::Rect browser) {
  gui::Context& ctx = desk.ctx;
  const gui::Rect content = desk.content_area;
  if (content.min.x <= browser.min.x) return;
  const preview_frame::Colours& c = preview_frame::Colours::of(ctx);
  const gui::LayerId layer{gui::Order::Middle, gui::Id::from("content-browser-resize-layer")};
  const gui::Rect handle{{content.min.x - 3, content.min.y}, {content.min.x + 3, content.max.y}};
  ctx.register_area(layer, handle);
  gui::Painter painter(&ctx, layer, handle.expand(1));
  gui::Response r = ctx.interact(layer, handle, handle, gui::Id::from("content-browser-resize"),
                                 desk.shell.dialog_open ? gui::Sense::hover() : gui::Sense::drag_(), true);
  const std::uint8_t mode = desk.app.state().settings.browser_mode == app::settings::BrowserMode::Thumbnails ? 1 : 0;
  if (r.dragged && ctx.pointer_pos()) {
    const float upper = std::clamp((content.max.x - browser.min.x) / 2, 240.0f, 600.0f);
    const float w = std::clamp(ctx.pointer_pos()->x - browser.min.x, 240.0f, upper);
    desk.dispatch(app::application::command::SetBrowserLayout{false, std::uint16_t(std::clamp(std::round(w), 0.0f, 65535.0f)), mode});
  }
  if (r.drag_stopped)
    desk.dispatch(app::application::command::SetBrowserLayout{true, desk.app.state().settings.browser_width, mode});
  painter.line_segment({content.min.x + 0.5f, content.min.y}, {content.min.x + 0.5f, content.max.y}, gui::Stroke{1, c.border});
}

}  // namespace vornet::ui::browser
