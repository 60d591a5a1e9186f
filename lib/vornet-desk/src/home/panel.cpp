// The home screen: its layout, the recent-file list with keyboard and
// pointer selection, removal and double-click opening, and the first-start
// view of an empty history.
#include <vornet-desk/home/parts.hpp>
#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "home/text.hpp"
#include "vornet-base/utf8.hpp"

namespace vornet::ui::home {

namespace panel_detail {

constexpr gui::Modifiers kPlain{};
constexpr double kDoubleClick = 0.5;
constexpr float kRowHeight = 56;

gui::Id row_id(const std::string& path) { return gui::Id::from("recent").with(std::string_view(path)).with("row"); }

}  // namespace panel_detail

namespace geometry {

Margins margins(float width) {
  if (width < 700) return {16, 16};
  return {32 + 16 * std::clamp((width - 1200) / 400, 0.0f, 1.0f), 32};
}

float list_width(float content) {
  if (content < 560) return content;
  return std::min(480 + (content - 1136) * 5 / 12, 540.0f);
}

float band_height(float content_area_width, float column_width, float column_height) {
  float p = content_area_width < 600 ? 96 : std::clamp((column_width - 632) * 4 / 21 + 240, 140.0f, 256.0f);
  return std::min(p, std::max(column_height - 144, 96.0f));
}

float card_width(float area_width) { return std::clamp(area_width - 64, 160.0f, 380.0f); }

}  // namespace geometry

std::optional<std::size_t> HomeParts::current_entry() const {
  const auto& state_ = desk.app.state();
  const auto& entries = state_.recents.entries();
  if (entries.empty()) return std::nullopt;
  if (state_.selected_recent)
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == *state_.selected_recent) return i;
  return 0;
}

const HomePreview* HomeParts::known(const std::string& path) const {
  for (const auto& p : desk.services.home_previews)
    if (p.path == path) return &p;
  return nullptr;
}

void HomeParts::sync_textures(std::uint32_t max_texture_side) {
  // Drop textures whose preview went away or was replaced.
  for (auto it = state.ready.begin(); it != state.ready.end();) {
    const HomePreview* p = known(it->first);
    const bool keep = p && p->preview == HomePreview::Preview::Ready && p->image == it->second.image;
    it = keep ? std::next(it) : state.ready.erase(it);
  }
  for (auto it = state.texture_failed.begin(); it != state.texture_failed.end();) {
    const HomePreview* p = known(it->first);
    const bool keep = p && p->image == it->second.first;
    it = keep ? std::next(it) : state.texture_failed.erase(it);
  }
  for (const auto& p : desk.services.home_previews) {
    if (p.preview != HomePreview::Preview::Ready || !p.image) continue;
    if (state.ready.contains(p.path) || state.texture_failed.contains(p.path)) continue;
    auto made = preview_frame::PreviewTexture::make(desk.services.textures, *p.image, max_texture_side);
    if (made) state.ready.emplace(p.path, ReadyTexture{p.image, std::move(*made)});
    else state.texture_failed.emplace(p.path, std::pair{p.image, app::Failure(app::FailureCode::ViewerFailed).with_cause(made.error())});
  }
}

void HomeParts::open_file(gui::Ui& ui, float width, bool primary) {
  form_controls::button::Button b;
  b.label = message(ui.ctx(), msg::Plain{"ui-open-file"});
  b.tone = form_controls::ButtonTone::Primary;
  b.min_width = width;
  b.id = gui::Id::from(primary ? "home-open-file-first" : "home-open-file");
  if (b.ui(ui).clicked && !desk.services.picker_running && !desk.shell.picker_running)
    desk.services.file_action = file_action::OpenChooser{message(ui.ctx(), msg::Plain{"ui-open-dialog-title"}),
                                                         message(ui.ctx(), msg::Plain{"ui-open-dialog-filter"})};
}

void HomeParts::panel(gui::Ui& ui, std::uint32_t max_texture_side, bool) {
  sync_textures(max_texture_side);
  const preview_frame::Colours& c = preview_frame::Colours::of(ui.ctx());
  const gui::Rect area = ui.max_rect();
  ui.painter().rect_filled(area, {}, c.page);
  const float w = area.width();
  const auto m = geometry::margins(w);
  const float left = area.min.x + m.side;
  const float content = std::max(0.0f, std::min(area.max.x - m.side - left, 1280.0f));
  const float top = area.min.y + m.top;
  if (desk.app.state().recents.entries().empty()) {
    first_start(ui, {{left, top}, {left + content, area.max.y}});
    return;
  }
  const float k = geometry::list_width(content);
  const bool narrow = content < 560;

  ui.child_at({{left, top}, {left + content, top + 36}}, gui::Layout::left_to_right(),
              [&](gui::Ui& row) { open_file(row, 84, false); });
  const float f = feedback(ui, {{left, top + 56}, {left + content, area.max.y}});
  const float h = top + 36 + 16 + (f > 0 ? f + 24 : 0);
  heading(ui, {{left, h}, {left + k, h + 32}});
  const float y = h + 32 + 12;
  gui::Rect list_rect = narrow ? gui::Rect{{left, y}, {left + content, y + std::clamp(0.23f * (area.max.y - y), 64.0f, 128.0f)}}
                               : gui::Rect{{left, y}, {left + k, area.max.y}};
  gui::Rect details_rect = narrow ? gui::Rect{{left, list_rect.max.y + 16}, {left + content, area.max.y}}
                                  : gui::Rect{{left + k + 24, y}, {left + content, area.max.y}};
  list(ui, list_rect);
  if (details_rect.width() <= 0 || details_rect.height() <= 0) return;
  ui.child_at(details_rect, gui::Layout::top_down(), [&](gui::Ui& col) {
    col.set_clip_rect(details_rect.intersect(ui.clip_rect()));
    col.style().scroll = style::solid_scroll_bars();
    gui::ScrollArea{gui::Id::from("home-details")}.show(col, [&](gui::Ui& scroll) {
      gui::Frame card{{}, gui::Rounding::same(10), {}, c.surface, gui::Stroke{1, c.border}};
      const float width = scroll.available_width();
      card.show(scroll, [&](gui::Ui& inner) {
        inner.set_width(width);
        details(inner, width, details_rect.height());
      });
    });
  });
}

void HomeParts::list(gui::Ui& ui, gui::Rect area) {
  using namespace panel_detail;
  gui::Context& ctx = ui.ctx();
  const preview_frame::Colours& c = preview_frame::Colours::of(ctx);
  if (ctx.key_pressed(gui::Key::Tab)) state.last_clicked.reset();
  const std::vector<std::string> entries = desk.app.state().recents.entries();
  const auto current = current_entry();
  const float row_width = std::max(area.width() - 16, 1.0f);
  std::optional<std::size_t> removal, select;
  std::optional<std::string> open;
  using app::application::command::SelectRecent;

  ui.child_at(area, gui::Layout::top_down(), [&](gui::Ui& col) {
    col.set_clip_rect(area.intersect(ui.clip_rect()));
    col.style().scroll = style::solid_scroll_bars();
    gui::ScrollArea{gui::Id::from("recent-files")}.show(col, [&](gui::Ui& rows) {
      rows.spacing().item_spacing.y = 4;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i];
        const gui::Id id = row_id(path);
        gui::Response r = rows.allocate_with_id(id, {row_width, kRowHeight}, gui::Sense::click_());
        const std::string shown = lossy_utf8(path);
        rows.describe(r, gui::AccessInfo{gui::Role::Button, shown});
        const bool row_focus = ctx.has_focus(id);
        form_controls::list_row::paint(rows, r.rect,
                                       {current == i, focus::visible(r),
                                        r.is_pressed ? form_controls::Pointer::Pressed
                                        : r.hovered  ? form_controls::Pointer::Hovered
                                                     : form_controls::Pointer::Idle});
        const HomePreview* meta = known(path);
        const bool problem = meta && meta->problem != HomePreview::Problem::None;
        const gui::Painter painter = rows.painter();
        icons::paint_sized(painter, Icon::Document, problem ? c.warning : c.secondary, r.rect.min.x + 16,
                           r.rect.center().y - 10, 20);
        home_text::row_texts(painter, r.rect, path, meta, c);

        // The remove button follows its row in focus order.
        const gui::Rect rb = gui::Rect::from_center_size({r.rect.max.x - 32, r.rect.center().y}, {32, 32});
        gui::Response rm = rows.interact(rb, id.with("remove"), gui::Sense::click_());
        const std::string remove_text = message(ctx, msg::Plain{"ui-remove-from-recent-files"});
        rows.describe(rm, gui::AccessInfo{gui::Role::Button, remove_text});
        tooltip::kestrin_tooltip(rm, remove_text);
        const bool inside = ctx.pointer_pos() && r.rect.contains(*ctx.pointer_pos());
        if (inside || row_focus || rm.has_focus || rm.hovered) {
          const auto& v = gui::visuals_for(rows, rm);
          painter.rect(rb, gui::Rounding::same(6), v.bg_fill, v.bg_stroke);
          icons::paint_sized(painter, Icon::Close, v.fg_stroke.color, rb.center().x - 10, rb.center().y - 10, 20);
        }
        tooltip::kestrin_tooltip(r, shown);

        if (rm.clicked) {
          removal = removal.value_or(i);
          continue;
        }
        if (r.clicked) {
          const double now = ctx.time();
          const bool twice = r.pointer_clicked && state.last_click && state.last_click->first == id &&
                             now - state.last_click->second <= kDoubleClick;
          state.last_click = r.pointer_clicked && !twice ? std::optional(std::pair{id, now}) : std::nullopt;
          state.last_clicked = id;
          desk.dispatch(SelectRecent{i});
          desk.services.home.retry.push_back(path);
          r.request_focus();
          if (twice) open = path;
        } else if (r.gained_focus && state.last_clicked != id) {
          desk.dispatch(SelectRecent{i});
        }
        if (row_focus) {
          ctx.lock_arrows(id);
          if (ctx.consume_key(kPlain, gui::Key::ArrowDown)) select = std::min(i + 1, entries.size() - 1);
          else if (ctx.consume_key(kPlain, gui::Key::ArrowUp)) select = i == 0 ? 0 : i - 1;
        }
      }
    });
  });

  if (removal) {
    desk.dispatch(app::application::command::RemoveRecent{*removal});
    state.last_clicked.reset();
    if (auto now = current_entry(); now && *now < desk.app.state().recents.entries().size())
      ctx.request_focus(row_id(desk.app.state().recents.entries()[*now]));
    return;
  }
  if (select && *select < entries.size()) {
    desk.dispatch(SelectRecent{*select});
    state.last_clicked.reset();
    ctx.request_focus(row_id(entries[*select]));
    ctx.request_repaint("recent selection moved");
  }
  if (open) desk.services.file_action = file_action::OpenPath{*open};
}

void HomeParts::first_start(gui::Ui& ui, gui::Rect area) {
  const preview_frame::Colours& c = preview_frame::Colours::of(ui.ctx());
  const float f = feedback(ui, {{area.min.x, area.min.y + 8}, area.max});
  gui::Rect rest = f > 0 ? gui::Rect{{area.min.x, area.min.y + 8 + f + 24}, area.max} : area;
  // The illustration over the rest of the view, in secondary ink made
  // translucent; the button's plate sits on it.
  state.illustration.paint(ui.painter(), desk.services.textures, rest, ui.ctx().pixels_per_point(),
                           illustration_tint(c.secondary));
  const gui::Rect cell = gui::Rect::from_center_size(rest.center(), {std::min(rest.width(), 204.0f), 40});
  ui.painter().rect_filled(cell.expand(12), gui::Rounding::same(6), c.page);
  ui.child_at(cell, gui::Layout::top_down(), [&](gui::Ui& b) { open_file(b, cell.width(), true); });
}

}  // namespace vornet::ui::home
