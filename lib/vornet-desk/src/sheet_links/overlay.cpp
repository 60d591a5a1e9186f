// The live marks: hover, keyboard focus and Tab order, one accessibility node
// per mark, tooltips, pointer activation and Escape.
#include "sheet_links/marks.hpp"

#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <algorithm>

#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::sheet_links {

namespace cmd = app::application::command;

namespace marks_overlay_detail {
// True as soon as one of the four kinds of mark can be used, so it does not say which. Pointer,
// keyboard and accessibility handling all depend on it; painting does not.
bool interactive(const Application& app) {
  return app::application::sheet_links_interactive(app) || app::application::sheet_labels_interactive(app) ||
         app::application::sheet_zones_interactive(app) || app::application::sheet_rows_interactive(app);
}

// A link key fits a mark without its own key when the index is any of its regions, not just the
// first: index 7 finds a marker standing for regions 3 and 7. Stored focus thus survives a
// regrouping of the links. Other kinds need an equal key.
bool matches(const Item& item, const MarkKey& key) {
  if (key.kind == MarkKey::Kind::Link)
    return !item.key && std::find(item.regions.begin(), item.regions.end(), key.index) != item.regions.end();
  return item.key && *item.key == key;
}

// The identity that focus is stored under, since positions in the item list may differ between
// frames. A link mark goes by its first region, which `matches` can find again; one without
// regions has no identity and cannot hold focus.
std::optional<MarkKey> key_of(const Item& item) {
  if (item.key) return item.key;
  if (item.regions.empty()) return std::nullopt;
  return MarkKey{MarkKey::Kind::Link, item.regions.front()};
}

// Built from the region, or from kind and index, and not from the list position, so that an
// accessibility event sent to a node still reaches the same mark when the list changes order.
gui::Id node_id(const Item& item) {
  if (!item.key) return item.regions.empty() ? gui::Id::from("sheet-link") : gui::Id::from("sheet-link").with(item.regions.front());
  return gui::Id::from("sheet-info").with(std::uint64_t(item.key->kind)).with(item.key->index);
}

// Only looks through the frame's events and consumes nothing, so the overlay can ask about several
// marks and both actions in turn.
bool access_event(gui::Context& ctx, gui::Id id, gui::ev::Access::Action action) {
  for (const auto& e : ctx.events())
    if (const auto* a = std::get_if<gui::ev::Access>(&e); a && a->target == id.v && a->action == action) return true;
  return false;
}

// The mark whose card is open: a schedule row, the element of a label or row, or a zone.
std::optional<MarkKey> open_target(const Application& app) {
  // The order decides when several are set: the schedule row wins over the element, and the
  // element over the zone.
  if (const auto* row = app::application::schedule_row(app)) return MarkKey{MarkKey::Kind::Row, row->row};
  if (const auto* info = app::application::element_info(app)) {
    if (info->request.kind == app::application::ElementInfoRequest::Kind::Label) return MarkKey{MarkKey::Kind::Label, info->request.index};
    // Any request kind other than Label is taken as a row here, so a new kind would highlight a
    // row mark.
    return MarkKey{MarkKey::Kind::Row, info->request.index};
  }
  if (auto zone = app::application::zone_info(app)) return MarkKey{MarkKey::Kind::Zone, zone->zone};
  return std::nullopt;
}
// The mark under the pointer on the canvas, when the marks are live, the
// pointer rests on the canvas (not dragging it) and the measuring tool does
// not claim it.
std::optional<std::size_t> under_pointer(DeskFrame& desk, const gui::Response& canvas, measure::MeasureView& measure,
                                         const sheet::Placement& at, const std::vector<Item>& items,
                                         const view::sheet::links::SheetLinks& links) {
  gui::Context& ctx = desk.ctx;
  if (!interactive(desk.app) || ctx.any_popup_open() || !canvas.hovered || canvas.dragged) return std::nullopt;
  const auto p = ctx.pointer_pos();
  if (!p || !at.canvas.contains(*p) || measure::Tool{measure, desk}.under(at, *p)) return std::nullopt;
  return hit(links, items, at, *p);
}
}  // namespace marks_overlay_detail

namespace mod = marks_overlay_detail;

// Resolves the stored key to a position in this frame's items. Focus stored for another sheet
// gives nothing but is left in place, and so does a record without a key, which `link_keys` leaves
// when Tab runs past the last mark.
std::optional<std::size_t> focused_index(const LinkView& view, const std::vector<Item>& items, const SheetKey& key) {
  if (!view.focused || view.focused->sheet != key || !view.focused->key) return std::nullopt;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (mod::matches(items[i], *view.focused->key)) return i;
  return std::nullopt;
}

void Marks::link_overlay(gui::Ui& ui, const gui::Response& canvas, measure::MeasureView& measure) {
  gui::Context& ctx = desk.ctx;
  // Cleared before the early returns so that no hover from an earlier frame remains. `link_popup`
  // reads `hovered_regions` to decide whether a release outside its card closes it.
  view.hovered_regions.reset();
  view.hovered_info.reset();
  auto at = sheet::current(desk);
  if (!at || !at->usable()) return;
  const bool live = mod::interactive(desk.app);
  auto s = shown(desk.app);
  if (!s) return;
  const auto& sl = *s->data->links;
  const std::vector<Item> items = link_items(*at);
  const std::optional<std::size_t> hovered = mod::under_pointer(desk, canvas, measure, *at, items, sl);
  const bool canvas_focus = ctx.has_focus(canvas.id);
  // The focused look needs keyboard focus on the canvas as well as a stored mark, which is why a
  // pick below also requests canvas focus.
  const std::optional<std::size_t> focused = live && canvas_focus ? focused_index(view, items, s->key) : std::nullopt;
  const auto target = mod::open_target(desk.app);
  const gui::Painter painter = ui.painter().with_clip_rect(at->canvas);
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Areas are painted first and round markers last, so a marker is not covered by an area. The
  // stable partition keeps the list order within both groups: area, marker, area is painted as 0,
  // 2, 1.
  std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !items[i].marker; });
  for (auto i : order) {
    MarkState state = MarkState::Rest;
    // Focus wins over hover when both fall on one mark. A mark whose card is open stays
    // highlighted without the pointer.
    if (focused == i) state = MarkState::Focused;
    else if (hovered == i || (items[i].key && target && *items[i].key == *target)) state = MarkState::Highlighted;
    paint_mark(painter, *at, sl, items[i], state);
  }
  std::optional<std::pair<std::size_t, bool>> picked;  // mark, activate
  for (std::size_t i = 0; i < items.size(); ++i) {
    const gui::Id id = mod::node_id(items[i]);
    const gui::Rect rect = screen_bounds(*at, sl, items[i]);
    // The nodes sense hover only. Clicks are read from the canvas response in `link_pointer`.
    gui::Response r = ctx.interact(ui.layer(), at->canvas, rect, id, gui::Sense::hover(), true);
    gui::AccessInfo info{items[i].key ? gui::Role::Button : gui::Role::Link, item_label(items[i])};
    // Marks that are not live keep their node, reported as disabled.
    info.enabled = live;
    ctx.describe(r, std::move(info), canvas.id);
    // The first mark with an event wins, and Click is tried before Focus. The pick is acted on
    // after the loop, so activation cannot change state while the nodes are still being described.
    if (live && !picked) {
      if (mod::access_event(ctx, id, gui::ev::Access::Action::Click)) picked = {i, true};
      else if (mod::access_event(ctx, id, gui::ev::Access::Action::Focus)) picked = {i, false};
    }
  }
  const bool keyboard = focus::keyboard_mode(ctx);
  // Hover and keyboard focus may offer a tooltip for different marks in one frame. The focused
  // mark offers one only in keyboard mode, so focus set by a click does not bring one up.
  for (auto [index, trigger] : {std::pair{hovered, tooltip::Trigger{true, false}}, std::pair{keyboard ? focused : std::nullopt, tooltip::Trigger{false, true}}}) {
    if (!index || *index >= items.size()) continue;
    tooltip::offer(ctx, gui::Id::from("sheet-mark-tooltip").with(std::uint64_t(*index)), screen_bounds(*at, sl, items[*index]),
                   item_label(items[*index]), trigger);
  }
  if (hovered) {
    if (items[*hovered].key) view.hovered_info = items[*hovered].key;
    else view.hovered_regions = items[*hovered].regions;
    ctx.set_cursor(gui::CursorIcon::PointingHand);
  }
  if (picked) {
    const Item& item = items[picked->first];
    // Focus is stored before activation, so it is in place whatever the activation opens.
    view.focused = FocusedMark{s->key, mod::key_of(item)};
    canvas.request_focus();
    if (picked->second) activate_item(item);
  }
}

// Does nothing when `taken` is set. Otherwise it stores focus and activates the mark, or only
// activates it when no sheet key is available.
void Marks::link_pointer(const gui::Response& canvas, bool taken, measure::MeasureView& measure) {
  if (taken || !canvas.pointer_clicked) return;
  // The click is handled before the marks are drawn in this frame: the mark
  // under the pointer is found here, on the sheet as it is placed now.
  auto at = sheet::current(desk);
  auto s = shown(desk.app);
  if (!at || !at->usable() || !s) return;
  const std::vector<Item> items = link_items(*at);
  const auto hovered = mod::under_pointer(desk, canvas, measure, *at, items, *s->data->links);
  if (!hovered) return;
  const Item& item = items[*hovered];
  auto key = sheet_key();
  if (item.key) {
    if (key) view.focused = FocusedMark{*key, item.key};
    // The activation gets an item holding the key alone; a link goes through the command below
    // with all its regions instead.
    activate_item(Item{item.key, {}, std::nullopt, {}, std::nullopt});
  } else {
    if (key) {
      std::optional<MarkKey> k;
      if (!item.regions.empty()) k = MarkKey{MarkKey::Kind::Link, item.regions.front()};
      view.focused = FocusedMark{*key, k};
    }
    desk.dispatch(cmd::ActivateLink{std::vector<std::uint64_t>(item.regions.begin(), item.regions.end())});
  }
}

// The first value says whether marks are live, the second whether one is focused on the current
// sheet. The key is not checked against the items, so it may name a mark that is no longer there.
Marks::Wanted Marks::link_keys_wanted() const {
  const bool live = mod::interactive(desk.app);
  auto key = sheet_key();
  return {live, live && key && view.focused && view.focused->sheet == *key && view.focused->key};
}

void Marks::link_keys(const gui::Response& canvas) {
  gui::Context& ctx = desk.ctx;
  if (!mod::interactive(desk.app)) {
    // Drops the mark but keeps the record of its sheet.
    if (view.focused) view.focused->key.reset();
    return;
  }
  auto at = sheet::current(desk);
  auto s = shown(desk.app);
  if (!at || !at->usable() || !s) return;
  const std::vector<Item> items = link_items(*at);
  const bool backward = ctx.consume_key({false, false, true, false}, gui::Key::Tab);
  const bool forward = !backward && ctx.consume_key({}, gui::Key::Tab);
  if (backward || forward) {
    const auto current = focused_index(view, items, s->key);
    // With three marks, Tab from index 2 gives 3 and leaves the marks, while a backward Tab with
    // no current mark starts at 2. An empty list gives 0 or -1, both out of range, so Tab passes
    // straight on.
    std::ptrdiff_t target = current ? std::ptrdiff_t(*current) + (backward ? -1 : 1)
                                    : (backward ? std::ptrdiff_t(items.size()) - 1 : 0);
    if (target < 0 || target >= std::ptrdiff_t(items.size())) {
      view.focused = FocusedMark{s->key, std::nullopt};
      // Past either end the move is handed on through `pending_move`, so Tab does not wrap round
      // within the marks.
      view.pending_move = backward ? FocusMove::Previous : FocusMove::Next;
    } else {
      const Item& item = items[std::size_t(target)];
      view.focused = FocusedMark{s->key, mod::key_of(item)};
      const gui::Rect r = screen_bounds(*at, s->data->links ? *s->data->links : view::sheet::links::SheetLinks{}, item);
      const gui::Rect inset = at->canvas.shrink(4);
      // A mark not wholly inside the canvas, less 4 points at the edges, is brought to the centre.
      // With the mark's centre at x 900 and the canvas centre at 500, the pan is -400.
      if (!(inset.contains(r.min) && inset.contains(r.max))) {
        const gui::Vec2 d = at->canvas.center() - r.center();
        desk.dispatch(cmd::SheetView{cmd::Pan{{d.x, d.y}}});
      }
    }
  }
  // Looked up again after the Tab step, so Tab and Enter arriving in one frame activate the newly
  // focused mark.
  if (auto i = focused_index(view, items, s->key)) {
    if (ctx.consume_key({}, gui::Key::Enter) || ctx.consume_key({}, gui::Key::Space)) {
      activate_item(items[*i]);
      // Read after the activation, so focus is requested only for a card that is open by then.
      // `link_popup` takes the link request when it draws.
      view.focus_request = app::application::activated_link(desk.app).has_value();
      view.element_focus_request =
          app::application::element_info(desk.app) != nullptr || app::application::schedule_row(desk.app) != nullptr;
    }
  }
  (void)canvas;
}

// Clears a stored mark in any case, but reports Escape as handled only when that mark was on the
// current sheet and marks are live.
bool Marks::link_escape() {
  if (!view.focused || !view.focused->key) return false;
  auto key = sheet_key();
  const bool handled = key && view.focused->sheet == *key && mod::interactive(desk.app);
  view.focused->key.reset();
  return handled;
}

}  // namespace vornet::ui::sheet_links
