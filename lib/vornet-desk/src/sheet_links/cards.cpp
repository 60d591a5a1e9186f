// The cards the marks open: the zone card beside its stamp, the schedule row
// list, and the element information of a label or row entry.
#include "sheet_links/marks.hpp"

#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/focus.hpp>

#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::sheet_links {

namespace cmd = app::application::command;

namespace cards_detail {
struct ZoneCard {
  std::string title, subtitle;
  std::vector<std::pair<std::string, std::string>> rows;
};

ZoneCard zone_card(gui::Context& ctx, const view::sheet::elements::Zone& zone) {
  ZoneCard c;
  c.title = trimmed(zone.fields.name);
  if (c.title.empty()) c.title = message(ctx, msg::Plain{"ui-zone"});
  const std::string number = trimmed(zone.fields.number), category = trimmed(zone.fields.category);
  c.subtitle = number;
  if (!category.empty()) c.subtitle += (c.subtitle.empty() ? "" : " · ") + category;
  for (const auto& [name, value] : zone.fields.properties) {
    std::string n = trimmed(name), v = trimmed(value);
    if (!n.empty() || !v.empty()) c.rows.push_back({std::move(n), std::move(v)});
  }
  return c;
}

// Beside the anchor, right when it fits, else left, kept inside the canvas.
gui::Vec2 beside(gui::Rect a, gui::Vec2 size, gui::Rect c) {
  constexpr float m = 8;
  float y = std::min(a.min.y, c.max.y - m - size.y);
  float x = 0;
  if (a.max.x + m + size.x <= c.max.x - m) x = std::min(a.max.x + m, c.max.x - m - size.x);
  else {
    x = a.min.x - m - size.x;
    if (x < c.min.x + m) x = std::min(a.max.x + m, c.max.x - m - size.x);
  }
  return {std::max(x, c.min.x + m), std::max(y, c.min.y + m)};
}

gui::Id canvas_id() { return gui::Id::from("plan-canvas"); }
gui::Id panel_id() { return gui::Id::from("element-info-panel"); }
}  // namespace cards_detail

namespace cd = cards_detail;

void Marks::sheet_zone_info() {
  gui::Context& ctx = desk.ctx;
  auto zone = app::application::zone_info(desk.app);
  if (!zone || !zone->data || !zone->data->stamp) return;
  auto at = sheet::current(desk);
  auto s = shown(desk.app);
  if (!at || !at->usable() || !s) return;
  const auto& b = zone->data->stamp->bounds;
  const gui::Vec2 p0 = at->to_screen(b.min), p1 = at->to_screen(b.max);
  const gui::Rect anchor{{std::min(p0.x, p1.x), std::min(p0.y, p1.y)}, {std::max(p0.x, p1.x), std::max(p0.y, p1.y)}};
  const cd::ZoneCard card = cd::zone_card(ctx, *zone->data);
  const gui::Id id = gui::Id::from("zone-info-card");
  const gui::Vec2 size = ctx.area_rect(id).value_or(gui::Rect::from_min_size({}, {320, 160})).size();
  bool close = false;
  gui::Response r = floating::Floating::make(id, cd::beside(anchor, size, at->canvas)).width(296).show(ctx, [&](gui::Ui& ui) {
    ui.spacing().item_spacing = {8, 10};
    close = card_header(ui, Icon::Corners, card.title, card.subtitle);
    if (card.rows.empty()) return;
    card_separator(ui);
    ui.spacing().item_spacing.y = 6;
    const Palette& p = Palette::of(ui);
    for (const auto& [name, value] : card.rows) {
      ui.horizontal([&](gui::Ui& row) {
        row.child_at(gui::Rect::from_min_size(row.cursor(), {128, 20}), gui::Layout::top_down(),
                     [&](gui::Ui& c) {
                       c.set_width(128);
                       gui::label(c, name, p.muted_text, gui::FontId{12});
                     });
        gui::label(row, value, p.text);
      });
    }
  });
  desk.layout.occluders.push_back(r.rect);
  if (close) {
    view.focused = FocusedMark{s->key, MarkKey{MarkKey::Kind::Zone, zone->zone}};
    ctx.request_focus(cd::canvas_id());
    desk.dispatch(cmd::CloseZoneInfo{});
    return;
  }
  const auto press = ctx.press_pos();
  if (ctx.pointer_released() && press && !r.rect.contains(*press) && !view.hovered_info && !view.hovered_regions &&
      !ctx.any_popup_open())
    desk.dispatch(cmd::CloseZoneInfo{});
}

bool Marks::zone_info_escape() {
  auto zone = app::application::zone_info(desk.app);
  if (!zone) return false;
  if (auto key = sheet_key()) view.focused = FocusedMark{*key, MarkKey{MarkKey::Kind::Zone, zone->zone}};
  desk.ctx.request_focus(cd::canvas_id());
  desk.dispatch(cmd::CloseZoneInfo{});
  return true;
}

// The element's information. The full card is shared with the 3D view; until
// it is here the sheet shows the element's name with a close button.
static bool element_card(gui::Ui& ui, const app::application::ElementInfo& info, const view::sheet::elements::SheetElements* el) {
  const auto* p = el ? el->find(info.element) : nullptr;
  const std::string title = p ? element_title(ui.ctx(), p->name, p->type) : message(ui.ctx(), msg::Plain{"ui-selected-element"});
  return card_header(ui, Icon::Tag, title, {});
}

static std::optional<std::pair<std::size_t, bool>> row_list(gui::Ui& ui, const std::string& title, const std::string& subtitle,
                                                            const std::vector<std::pair<std::string, std::string>>& rows,
                                                            float max_height, bool& closed) {
  std::optional<std::pair<std::size_t, bool>> chosen;
  const Palette& p = Palette::of(ui);
  ui.spacing().item_spacing = {8, 6};
  closed = card_header(ui, Icon::List, title, subtitle);
  card_separator(ui);
  (void)max_height;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    gui::Response r = ui.allocate_with_id(cd::panel_id().with("entry").with(std::uint64_t(i)), {ui.available_width(), 44},
                                          gui::Sense::click_());
    std::string label = rows[i].first;
    if (!rows[i].second.empty()) label += (label.empty() ? "" : " · ") + rows[i].second;
    ui.describe(r, gui::AccessInfo{gui::Role::Button, label});
    form_controls::list_row::paint(ui, r.rect, {false, focus::visible(r), form_controls::pointer_of(r)});
    const gui::Rect inner{{r.rect.min.x + 8, r.rect.min.y + 4}, {r.rect.max.x - 8, r.rect.max.y - 4}};
    const gui::Painter painter = ui.painter().with_clip_rect(inner);
    painter.text(inner.min, gui::Align2::LeftTop, rows[i].first, gui::FontId{14}, p.text);
    if (!rows[i].second.empty())
      painter.text({inner.min.x, inner.max.y}, gui::Align2::LeftBottom, rows[i].second, gui::FontId{12}, p.muted_text);
    icons::paint_sized(painter, Icon::ChevronRight, p.muted_text, inner.max.x - 20, r.rect.center().y - 10, 20);
    if (r.clicked) chosen = {i, r.has_focus};
  }
  return chosen;
}

void Marks::sheet_element_info() {
  gui::Context& ctx = desk.ctx;
  auto at = sheet::current(desk);
  auto s = shown(desk.app);
  if (!at || !s) return;
  const gui::Rect c = at->canvas;
  const auto* el = s->data->elements.get();
  auto card = floating::Floating::make(cd::panel_id(), {c.max.x - 368, c.min.y + 24}).constrain_to(c.shrink(8));
  if (const auto* info = app::application::element_info(desk.app)) {
    bool closed = false;
    gui::Response r = std::move(card).width(320).show(ctx, [&](gui::Ui& ui) { closed = element_card(ui, *info, el); });
    desk.layout.occluders.push_back(r.rect);
    std::exchange(view.element_focus_request, false);
    if (closed) element_info_escape();
    return;
  }
  const auto* row = app::application::schedule_row(desk.app);
  if (!row || !row->entries) return;
  const auto& entries = *row->entries;
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& e : entries) rows.push_back(entry_heading(ctx, el, e));
  const std::string title = message(ctx, msg::Count{"ui-schedule-row-elements", entries.size()});
  std::string subtitle = message(ctx, msg::Plain{"ui-schedule-row"});
  if (auto common = row_part(ctx, el, entries)) subtitle += " · " + *common;
  const bool focus_request = std::exchange(view.element_focus_request, false);
  const auto pending = std::exchange(view.pending_entry, std::nullopt);
  bool closed = false;
  std::optional<std::pair<std::size_t, bool>> chosen;
  gui::Response r = std::move(card).width(320).show(ctx, [&](gui::Ui& ui) {
    chosen = row_list(ui, title, subtitle, rows, c.height() - 48 - 56, closed);
  });
  desk.layout.occluders.push_back(r.rect);
  if (focus_request || pending)
    ctx.request_focus(cd::panel_id().with("entry").with(std::uint64_t(pending.value_or(0))));
  if (closed) {
    view.focused = FocusedMark{s->key, MarkKey{MarkKey::Kind::Row, row->row}};
    ctx.request_focus(cd::canvas_id());
    desk.dispatch(cmd::CloseElementInfo{});
  } else if (chosen) {
    view.element_focus_request = chosen->second;
    using Request = app::application::ElementInfoRequest;
    desk.dispatch(cmd::OpenElementInfo{Request{Request::Kind::RowEntry, chosen->first, row->row}});
  }
}

bool Marks::element_info_escape() {
  const auto* info = app::application::element_info(desk.app);
  const auto* row = app::application::schedule_row(desk.app);
  if (!info && !row) return false;
  if (auto key = sheet_key()) {
    if (info && info->request.kind == app::application::ElementInfoRequest::Kind::Label)
      view.focused = FocusedMark{*key, MarkKey{MarkKey::Kind::Label, info->request.index}};
    else if (info || row)
      view.focused = FocusedMark{*key, MarkKey{MarkKey::Kind::Row, info ? info->request.index : row->row}};
  }
  desk.ctx.request_focus(cd::canvas_id());
  desk.dispatch(cmd::CloseElementInfo{});
  return true;
}

}  // namespace vornet::ui::sheet_links
