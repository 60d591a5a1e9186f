// The cards the marks open: the zone card beside its stamp, the schedule row
// list, and the element information of a label or row entry.
#include "sheet_links/marks.hpp"

#include <vornet-desk/element_info/panel.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/focus.hpp>

#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::sheet_links {

namespace cmd = app::application::command;

namespace cards_detail {
// What the card displays, already trimmed. The subtitle and the rows may be empty; the title has a
// fallback.
struct ZoneCard {
  std::string title, subtitle;
  std::vector<std::pair<std::string, std::string>> rows;
};

// Number "204" and category "Office" give the subtitle "204 · Office". With one of them blank the
// other stands alone, without a separator.
ZoneCard zone_card(gui::Context& ctx, const view::sheet::elements::Zone& zone) {
  ZoneCard c;
  c.title = trimmed(zone.fields.name);
  if (c.title.empty()) c.title = message(ctx, msg::Plain{"ui-zone"});
  const std::string number = trimmed(zone.fields.number), category = trimmed(zone.fields.category);
  c.subtitle = number;
  if (!category.empty()) c.subtitle += (c.subtitle.empty() ? "" : " · ") + category;
  for (const auto& [name, value] : zone.fields.properties) {
    std::string n = trimmed(name), v = trimmed(value);
    // A property is dropped only when both name and value are blank. One with just a name still
    // shows that the field exists.
    if (!n.empty() || !v.empty()) c.rows.push_back({std::move(n), std::move(v)});
  }
  return c;
}

// Beside the anchor, right when it fits, else left, kept inside the canvas.
gui::Vec2 beside(gui::Rect a, gui::Vec2 size, gui::Rect c) {
  // The same margin separates the card from its anchor and from the canvas edge.
  constexpr float m = 8;
  // The card starts level with the top of the anchor and moves up as far as needed to end above
  // the bottom margin.
  float y = std::min(a.min.y, c.max.y - m - size.y);
  float x = 0;
  // On a canvas from 0 to 1000, a card 296 wide beside an anchor from 100 to 200 starts at 208 and
  // ends at 504, within the limit of 992.
  if (a.max.x + m + size.x <= c.max.x - m) x = std::min(a.max.x + m, c.max.x - m - size.x);
  else {
    // With the anchor from 800 to 900 the right side would end at 1204, so the card goes left and
    // starts at 800 - 8 - 296 = 496.
    x = a.min.x - m - size.x;
    // When neither side has room the card covers part of the anchor. On a canvas 400 wide with the
    // anchor from 150 to 250, the left would be -154, so x becomes min(258, 96) = 96.
    if (x < c.min.x + m) x = std::min(a.max.x + m, c.max.x - m - size.x);
  }
  // The lower bounds come last, so a card larger than the canvas runs over at the right or bottom
  // and its header stays in view.
  return {std::max(x, c.min.x + m), std::max(y, c.min.y + m)};
}

// Closing a card with its button or with Escape hands the keyboard focus back to this id.
gui::Id canvas_id() { return gui::Id::from("plan-canvas"); }
gui::Id panel_id() { return gui::Id::from("element-info-panel"); }
}  // namespace cards_detail

namespace cd = cards_detail;

// Draws the card of the open zone beside its stamp and handles the two ways to close it with the
// pointer. It draws nothing without a stamp or a usable placement, but the zone stays open in that
// case.
void Marks::sheet_zone_info() {
  gui::Context& ctx = desk.ctx;
  auto zone = app::application::zone_info(desk.app);
  if (!zone || !zone->data || !zone->data->stamp) return;
  auto at = sheet::current(desk);
  auto s = shown(desk.app);
  if (!at || !at->usable() || !s) return;
  const auto& b = zone->data->stamp->bounds;
  const gui::Vec2 p0 = at->to_screen(b.min), p1 = at->to_screen(b.max);
  // Depending on the placement, the sheet's minimum corner need not be the upper left one on
  // screen, so the corners are ordered again.
  const gui::Rect anchor{{std::min(p0.x, p1.x), std::min(p0.y, p1.y)}, {std::max(p0.x, p1.x), std::max(p0.y, p1.y)}};
  const cd::ZoneCard card = cd::zone_card(ctx, *zone->data);
  const gui::Id id = gui::Id::from("zone-info-card");
  // The position depends on the size, which is known only after drawing. The size of the previous
  // pass is used, and 320 by 160 the first time, so the card may settle into place one pass later.
  const gui::Vec2 size = ctx.area_rect(id).value_or(gui::Rect::from_min_size({}, {320, 160})).size();
  bool close = false;
  gui::Response r = floating::Floating::make(id, cd::beside(anchor, size, at->canvas)).width(296).show(ctx, [&](gui::Ui& ui) {
    ui.spacing().item_spacing = {8, 10};
    close = card_header(ui, Icon::Corners, card.title, card.subtitle);
    // Leaves only the drawing function; a zone without properties gets a card with just the
    // header.
    if (card.rows.empty()) return;
    card_separator(ui);
    ui.spacing().item_spacing.y = 6;
    const Palette& p = Palette::of(ui);
    for (const auto& [name, value] : card.rows) {
      ui.horizontal([&](gui::Ui& row) {
        // The fixed width of the name column makes the values start at the same x in each row.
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
  // The mark and the canvas get the focus before the command is sent, so keyboard use goes on from
  // the stamp the card belonged to.
  if (close) {
    view.focused = FocusedMark{s->key, MarkKey{MarkKey::Kind::Zone, zone->zone}};
    ctx.request_focus(cd::canvas_id());
    desk.dispatch(cmd::CloseZoneInfo{});
    return;
  }
  // A click elsewhere closes the card, judged by where the press began: a drag from inside the
  // card that ends outside leaves it open. Hovered marks and open popups are left out, as the
  // click is meant for them. The focus stays untouched here, unlike with the close button.
  const auto press = ctx.press_pos();
  if (ctx.pointer_released() && press && !r.rect.contains(*press) && !view.hovered_info && !view.hovered_regions &&
      !ctx.any_popup_open())
    desk.dispatch(cmd::CloseZoneInfo{});
}

// Returns whether a zone was open, so the caller knows if the key was used up. The focused mark is
// set only while a sheet is shown, but the zone is closed either way.
bool Marks::zone_info_escape() {
  auto zone = app::application::zone_info(desk.app);
  if (!zone) return false;
  if (auto key = sheet_key()) view.focused = FocusedMark{*key, MarkKey{MarkKey::Kind::Zone, zone->zone}};
  desk.ctx.request_focus(cd::canvas_id());
  desk.dispatch(cmd::CloseZoneInfo{});
  return true;
}

// Draws one of two cards in the same place. An open element comes first; without one, the list of
// the open schedule row is shown. The row can stay open behind the element of one of its entries,
// which is what makes the way back possible.
void Marks::sheet_element_info() {
  gui::Context& ctx = desk.ctx;
  auto at = sheet::current(desk);
  auto s = shown(desk.app);
  if (!at || !s) return;
  const gui::Rect c = at->canvas;
  const auto* el = s->data->elements.get();
  auto card = floating::Floating::make(cd::panel_id(), {c.max.x - 368, c.min.y + 24}).constrain_to(c.shrink(8));
  // The height left for the content: a canvas 800 high allows 696.
  const float max_height = c.height() - 48 - 56;
  const auto* row = app::application::schedule_row(desk.app);
  if (const auto* info = app::application::element_info(desk.app)) {
    using Kind = app::application::ElementInfoRequest::Kind;
    // The heading comes from the element's own information once that has been read. Until then the
    // name and type published with the sheet are used, and without those the input stays empty.
    element_info::HeadingInput input;
    if (const auto* e = std::get_if<app::inspection::Element>(&info->information); e && *e)
      input = element_info::heading_input(**e);
    else if (el)
      input = published_input(el->find(info->element));
    element_info::Panel panel;
    // The back button needs more than an entry request: the row must still be open, be the same
    // one and have its entries loaded. Otherwise there would be no list to return to and no count
    // for the heading.
    const bool from_list = info->request.kind == Kind::RowEntry && row && row->row == info->request.index && row->entries;
    const element_info::Heading heading =
        from_list ? element_info::detail_heading(ctx, input, info->request.position, row->entries->size())
                  : element_info::heading(ctx, input);
    panel.title = heading.title;
    panel.subtitle = heading.subtitle;
    panel.back = from_list;
    panel.technical = info->element.to_string();
    panel.information = &info->information;
    panel.no_footer = true;
    std::exchange(view.element_focus_request, false);
    std::optional<element_info::PanelChoice> choice;
    gui::Response r = std::move(card).show(ctx, [&](gui::Ui& ui) {
      choice = element_info::show_panel(ui, cd::panel_id(), panel, max_height);
    });
    desk.layout.occluders.push_back(r.rect);
    if (!choice) return;
    namespace pick = element_info::choice;
    // Closing with the button takes the same path as Escape, so both put the focus on the same
    // mark.
    if (std::holds_alternative<pick::Close>(*choice)) {
      element_info_escape();
    } else if (std::holds_alternative<pick::Back>(*choice) && from_list) {
      // Remembers the place in the list, so that the list drawn after going back can focus the
      // entry the user came from.
      view.pending_entry = std::size_t(info->request.position);
      using Request = app::application::ElementInfoRequest;
      desk.dispatch(cmd::OpenElementInfo{Request{Request::Kind::Row, 0, row->row}});
    } else if (const auto* link = std::get_if<pick::OpenLink>(&*choice)) {
      desk.services.file_action = file_action::OpenWebLink{link->address};
    }
    return;
  }
  // A row whose entries have not been loaded shows no card yet.
  if (!row || !row->entries) return;
  const auto& entries = *row->entries;
  RowList list;
  for (const auto& e : entries) list.rows.push_back(entry_heading(ctx, el, e));
  list.title = message(ctx, msg::Count{"ui-schedule-row-elements", entries.size()});
  list.subtitle = message(ctx, msg::Plain{"ui-schedule-row"});
  // The shared title is added only when the entries agree on it; row_part returns nothing for a
  // mixed row.
  if (auto common = row_part(ctx, el, entries)) list.subtitle += " · " + *common;
  const bool focus_request = std::exchange(view.element_focus_request, false);
  // Taken out of the view as it is read, so the entry is focused once and does not pull the focus
  // back on later passes.
  list.pending = std::exchange(view.pending_entry, std::nullopt);
  bool closed = false;
  std::optional<std::pair<std::size_t, bool>> chosen;
  gui::Response r = std::move(card).width(320).show(ctx, [&](gui::Ui& ui) {
    chosen = row_list(ui, cd::panel_id(), list, max_height, closed);
  });
  desk.layout.occluders.push_back(r.rect);
  // Without a remembered entry the first one, index 0, gets the focus.
  if (focus_request || list.pending) ctx.request_focus(row_list_entry_id(cd::panel_id(), list.pending.value_or(0)));
  // Closing takes precedence over a chosen entry, so one pass sends at most one command.
  if (closed) {
    view.focused = FocusedMark{s->key, MarkKey{MarkKey::Kind::Row, row->row}};
    ctx.request_focus(cd::canvas_id());
    desk.dispatch(cmd::CloseElementInfo{});
  } else if (chosen) {
    view.element_focus_request = chosen->second;
    using Request = app::application::ElementInfoRequest;
    // The request holds the entry's position and the row. The position is what the detail card
    // counts with and what going back returns to.
    desk.dispatch(cmd::OpenElementInfo{Request{Request::Kind::RowEntry, chosen->first, row->row}});
  }
}

// Returns false when neither card is open, so the key can serve something else. For an element
// opened from a label the focus returns to that label, otherwise to the schedule row, be it the
// list or one of its entries that was open.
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
