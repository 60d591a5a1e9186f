// The pass: input resolution at its start, interaction while widgets run,
// focus, popups, layers and tessellation at its end.
#include <gui/context.hpp>
#include <gui/tessellate.hpp>

#include <fmt/format.h>
#include <vornet-base/log.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace gui {

namespace {

// Compared with the distance from press_origin in points, after zoom is divided out. The test is
// strict, so a move of exactly 6 still ends as a click.
constexpr float kDragThreshold = 6;

// What interact records about a widget so that the next pass can hit-test against it; begin
// resolves input before any widget of its own pass has run.
struct WidgetRect {
  Id id;
  LayerId layer;
  Rect rect;  // already clipped
  Sense sense;
  bool enabled = true;
};

struct AreaRecord {
  LayerId layer;
  Rect rect;
};

}  // namespace

// State that outlives a pass sits beside state that begin resets. Widgets and areas are double
// buffered: the prev_ lists answer hit tests while the current lists are being filled, and finish
// swaps them. A widget therefore cannot take a press before the pass after its first appearance.
struct Context::Impl {
  std::shared_ptr<Fonts> fonts;
  Memory memory;
  Style styles[2] = {Style::light(), Style::dark()};
  Theme theme = Theme::Light;
  float zoom = 1;
  std::uint64_t pass = 0;
  bool tessellate = true;
  // The all-ones value matches no generation in practice, so the first run asks for the whole
  // atlas; resend_textures restores it for the same effect.
  std::uint64_t atlas_sent = ~0ULL;

  // Input of this pass, in points.
  double time = 0, prev_time = 0, last_move_time = 0;
  Rect screen{{0, 0}, {1280, 800}};
  float ppp = 1;
  std::vector<Event> events;
  std::optional<Modifiers> held_modifiers;
  std::optional<Vec2> pointer;
  bool down = false, pressed_this_pass = false, released_this_pass = false;
  // press_origin stays set after the release and serves the drag threshold, while press_pos exists
  // only in a pass that contains a primary press.
  std::optional<Vec2> press_origin, press_pos;
  Vec2 scroll;

  // Interaction.
  std::vector<WidgetRect> prev_widgets, widgets;
  // Maps an id to its first entry in widgets; a repeated id does not replace it. finish also uses
  // it to see whether the focused widget still exists.
  std::unordered_map<Id, std::size_t, IdHash> widget_index;
  // active is the widget that took the primary press and lasts until the release. dragging is set
  // to the same id once the pointer passes the threshold.
  std::optional<Id> active, dragging;
  bool drag_started_now = false;
  std::optional<Id> drag_stopped;
  // clicked also collects clicks from Enter, Space and accessibility actions; pointer_clicked
  // holds those made with the primary button alone.
  std::unordered_set<Id, IdHash> clicked, pointer_clicked;
  Vec2 drag_delta;
  std::optional<Id> focused, focused_at_start, focus_lost;
  // Net number of focus steps asked for in this pass, negative for backwards. It is applied in
  // finish, when focusables is complete.
  int tab_move = 0;
  std::vector<Id> focusables;
  std::optional<Id> popup;
  bool popup_shown = false;
  std::optional<Id> arrow_lock, arrow_lock_before;
  bool text_focus_before = false;

  // Areas and layers.
  std::vector<AreaRecord> prev_areas, areas;
  // Not cleared by begin, so a layer keeps its place among layers of the same order from pass to
  // pass.
  std::vector<LayerId> layer_order;  // by first appearance
  // The map's key order is the paint order: lower Order values first, then layers that appeared
  // earlier.
  std::map<std::pair<int, std::size_t>, std::vector<ClippedShape>> layers;  // (order, position) -> shapes
  std::unordered_map<Id, std::size_t, IdHash> layer_pos;
  // modal_now is gathered as areas register; modal_before is the last pass's result and the one
  // that blocks input, so blocking does not depend on whether the modal runs before or after the
  // other widgets.
  bool modal_before = false, modal_now = false;

  // Output.
  AccessTree access;
  PlatformOutput platform;
  // Infinity means that no repaint is wanted; requests can only lower it within a pass.
  double repaint_after = std::numeric_limits<double>::infinity();
  std::vector<std::string> causes;
  std::vector<std::string> clashes;
  bool discard = false;
  std::size_t shape_count = 0;
  std::optional<Id> tooltip_shown, tooltip_shown_before;
  double tooltip_last_time = -1e9;

  const Style& style() const { return styles[int(theme)]; }

  // Returns the layer's stacking position, assigning the next free one on first sight. Lookup is
  // by id alone, so an id keeps its position even if it comes back with another order.
  std::size_t layer_slot(LayerId l) {
    auto it = layer_pos.find(l.id);
    if (it != layer_pos.end()) return it->second;
    std::size_t p = layer_order.size();
    layer_order.push_back(l);
    layer_pos.emplace(l.id, p);
    return p;
  }

  // Finds the uppermost area of the previous pass under pos. The higher order wins, and within one
  // order the later position: of two overlapping areas of equal order at positions 2 and 5, the
  // one at 5 is returned. Where no area matches, the background layer is the answer.
  LayerId top_layer(Vec2 pos) const {
    LayerId best{Order::Background, Id::from("background")};
    int best_order = -1;
    std::size_t best_pos = 0;
    for (const auto& a : prev_areas) {
      // Tooltips never take the pointer.
      if (a.layer.order == Order::Tooltip || !a.rect.contains(pos)) continue;
      int o = int(a.layer.order);
      auto it = layer_pos.find(a.layer.id);
      std::size_t p = it == layer_pos.end() ? 0 : it->second;
      if (o > best_order || (o == best_order && p >= best_pos)) {
        best = a.layer;
        best_order = o;
        best_pos = p;
      }
    }
    return best;
  }

  bool layer_blocked(LayerId l) const { return modal_before && int(l.order) < int(Order::Modal); }

  // Keeps overwriting hit, so the last matching widget wins: a button registered after the row
  // that contains it gets the press. Disabled widgets and those that sense nothing interactive let
  // the pointer through to earlier ones.
  std::optional<Id> top_interactive(Vec2 pos) const {
    LayerId top = top_layer(pos);
    std::optional<Id> hit;
    for (const auto& w : prev_widgets) {
      if (!(w.layer == top) || layer_blocked(w.layer)) continue;
      if (w.enabled && w.sense.interactive() && w.rect.contains(pos)) hit = w.id;
    }
    return hit;
  }

  bool prev_focusable(Id id) const {
    for (const auto& w : prev_widgets)
      if (w.id == id) return w.sense.focus && w.enabled;
    return false;
  }
  std::optional<Rect> prev_rect(Id id) const {
    for (const auto& w : prev_widgets)
      if (w.id == id) return w.rect;
    return std::nullopt;
  }

  // Resets the per-pass state first and then replays the events in order against the previous
  // pass's widgets, so that every widget can read a finished result when it calls interact.
  void begin(const RawInput& in) {
    ++pass;
    prev_time = time;
    time = in.time;
    // Zoom raises the pixels per point and shrinks the screen in points by the same factor: at
    // zoom 2, a 1280 point wide screen at 1 pixel per point becomes 640 points at 2.
    ppp = in.pixels_per_point * zoom;
    screen = {in.screen_rect.min / zoom, in.screen_rect.max / zoom};
    fonts->begin_pass(ppp);
    // A copy, because widgets erase the events they consume. A second pass over the same input
    // starts again from the full list.
    events = in.events;
    held_modifiers = in.modifiers;
    for (auto& e : events) {
      if (auto* m = std::get_if<ev::PointerMoved>(&e)) m->pos = m->pos / zoom;
      if (auto* b = std::get_if<ev::PointerButton>(&e)) b->pos = b->pos / zoom;
      if (auto* z = std::get_if<ev::Zoom>(&e)) z->pos = z->pos / zoom;
    }
    pressed_this_pass = false;
    released_this_pass = false;
    press_pos.reset();
    scroll = {};
    clicked.clear();
    pointer_clicked.clear();
    drag_started_now = false;
    drag_stopped.reset();
    drag_delta = {};
    focus_lost.reset();
    tab_move = 0;
    focusables.clear();
    widgets.clear();
    widget_index.clear();
    areas.clear();
    layers.clear();
    access = {};
    platform = {};
    repaint_after = std::numeric_limits<double>::infinity();
    causes.clear();
    clashes.clear();
    discard = false;
    shape_count = 0;
    popup_shown = false;
    // Last pass's lock is kept so that arrows_locked can answer before the owner has renewed it;
    // an owner that stops calling lock_arrows loses it after one pass.
    arrow_lock_before = arrow_lock;
    arrow_lock.reset();
    modal_now = false;
    tooltip_shown_before = tooltip_shown;
    tooltip_shown.reset();
    // Must be taken before the events are replayed, or focus given by a press in this pass would
    // not show up as gained_focus.
    focused_at_start = focused;
    // Input may change what the next pass shows (a value set by a click is
    // drawn from the next pass on), so input always earns one more pass.
    if (!events.empty()) {
      repaint_after = 0;
      causes.push_back("input");
    }

    for (const auto& e : events) {
      if (const auto* m = std::get_if<ev::PointerMoved>(&e)) {
        // A drag needs a held press on an active widget and a move beyond the threshold from where
        // the press began, not from the last position. The loop below then requires that the
        // widget senses drags.
        if (pointer && down && press_origin && dragging == std::nullopt && active &&
            (m->pos - *press_origin).length() > kDragThreshold) {
          for (const auto& w : prev_widgets)
            if (w.id == *active && w.sense.drag) {
              dragging = active;
              drag_started_now = true;
            }
        }
        // Sums all moves of the pass; with no known previous position there is nothing to add.
        // Movement in passes before the drag starts is dropped: pressed at x 10, moved to 14 in
        // one pass and 18 in the next, the drag starts at distance 8 with a delta of 4.
        if (pointer) drag_delta = drag_delta + (m->pos - *pointer);
        pointer = m->pos;
        last_move_time = time;
      } else if (std::holds_alternative<ev::PointerGone>(e)) {
        pointer.reset();
      } else if (const auto* b = std::get_if<ev::PointerButton>(&e)) {
        // Any button updates the position, but only the primary one goes on to presses, clicks and
        // drags.
        pointer = b->pos;
        if (b->button != PointerButton::Primary) continue;
        if (b->pressed) {
          down = true;
          pressed_this_pass = true;
          press_origin = b->pos;
          press_pos = b->pos;
          active = top_interactive(b->pos);
          dragging.reset();
          // A press on something that cannot take focus, or on nothing, clears the focus.
          if (active && prev_focusable(*active)) set_focus(*active);
          else if (focused) set_focus(std::nullopt);
        } else {
          down = false;
          released_this_pass = true;
          if (active) {
            auto r = prev_rect(*active);
            // A release that ends a drag is not a click. Otherwise the release has to fall inside
            // the pressed widget's rectangle, so sliding off before letting go cancels the click.
            if (dragging) drag_stopped = dragging;
            else if (r && r->contains(b->pos)) {
              clicked.insert(*active);
              pointer_clicked.insert(*active);
            }
          }
          active.reset();
          dragging.reset();
        }
      } else if (const auto* w = std::get_if<ev::Wheel>(&e)) {
        scroll = scroll + w->delta;
      } else if (const auto* k = std::get_if<ev::Key>(&e)) {
        if (!k->pressed) continue;
        if (k->key == Key::Tab && !k->mods.ctrl && !k->mods.alt) tab_move += k->mods.shift ? -1 : 1;
        // Only the focused widget is clicked, and only without modifiers. Whether the click counts
        // is decided in interact, which checks that the widget senses clicks and is enabled and
        // not blocked.
        if ((k->key == Key::Enter || k->key == Key::Space) && focused && !k->mods.any()) clicked.insert(*focused);
      } else if (const auto* t = std::get_if<ev::TouchStart>(&e)) {
        pointer = t->pos;
      } else if (const auto* a = std::get_if<ev::Access>(&e)) {
        if (a->action == ev::Access::Action::Click) clicked.insert(Id{a->target});
        if (a->action == ev::Access::Action::Focus) set_focus(Id{a->target});
      }
    }
    // A held button on a widget that stayed still keeps it active; movement
    // this pass is the drag delta.
    if (!dragging && !drag_stopped) drag_delta = {};
  }

  // Records the widget that loses focus so that its Response can report lost_focus; setting the
  // same id again records nothing.
  void set_focus(std::optional<Id> id) {
    if (focused && focused != id) focus_lost = focused;
    focused = id;
  }

  // Settles what needs the complete widget list, then hands this pass's records to the next. The
  // Tab move comes before the check that the focused widget still exists, since it starts from
  // that widget's place in focusables.
  void finish() {
    if (tab_move != 0 && !focusables.empty()) {
      auto it = focused ? std::find(focusables.begin(), focusables.end(), *focused) : focusables.end();
      std::ptrdiff_t n = std::ptrdiff_t(focusables.size());
      std::ptrdiff_t idx;
      // With no focused widget in the list, going forward starts at the first and going backward
      // at the last, whatever the number of steps.
      if (it == focusables.end()) idx = tab_move > 0 ? 0 : n - 1;
      else idx = ((it - focusables.begin()) + tab_move % n + n) % n;
      set_focus(focusables[std::size_t(idx)]);
      causes.push_back("focus moved");
      repaint_after = 0;
    }
    if (focused && !widget_index.contains(*focused)) focused.reset();
    // A popup lives only as long as its area registers in each pass, so one whose owner is no
    // longer drawn closes by itself.
    if (popup && !popup_shown) popup.reset();
    // Read from the access tree now, because run moves the tree into the output afterwards.
    text_focus_before = false;
    if (focused)
      if (const AccessNode* n = access.by_id(*focused)) text_focus_before = n->info.role == Role::TextInput;
    modal_before = modal_now;
    prev_widgets.swap(widgets);
    prev_areas.swap(areas);
    fonts->end_pass();
    if (tooltip_shown) tooltip_last_time = time;
  }
};

Context::Context(std::shared_ptr<Fonts> fonts) : impl_(std::make_unique<Impl>()) { impl_->fonts = std::move(fonts); }
Context::~Context() = default;

FrameOutput Context::run(const RawInput& input, const std::function<void(Context&)>& ui) {
  FrameOutput out;
  // A second pass runs only when the first called request_discard, and a request made in the
  // second is ignored, so a layout that never settles cannot loop. begin clears the first pass's
  // shapes, so only the last pass is drawn.
  for (int p = 0; p < 2; ++p) {
    Impl& m = *impl_;
    m.begin(input);
    ui(*this);
    // Paint id clashes where they happen so they cannot go unnoticed.
    if (!m.clashes.empty()) out.id_clashes = m.clashes;
    m.finish();
    out.passes = p + 1;
    if (!m.discard || p == 1) break;
  }
  Impl& m = *impl_;
  out.pixels_per_point = m.ppp;
  out.screen_size_px = m.screen.size() * m.ppp;
  std::vector<ClippedShape> ordered;
  std::vector<std::pair<std::pair<int, std::size_t>, std::vector<ClippedShape>*>> keys;
  // Pointers into the map avoid copying the shape lists, and following the map's order puts the
  // lowest layers first in ordered.
  for (auto& [k, v] : m.layers) keys.push_back({k, &v});
  for (auto& [k, v] : keys) {
    (void)k;
    for (auto& s : *v) ordered.push_back(std::move(s));
  }
  out.shape_count = ordered.size();
  if (m.tessellate) out.primitives = tessellate(ordered, m.ppp, *m.fonts);
  // True when the atlas generation is not the one last sent, which makes take_deltas return whole
  // textures instead of changes.
  bool whole = m.atlas_sent != m.fonts->atlas_generation();
  out.textures_set = m.fonts->take_deltas(whole);
  m.atlas_sent = m.fonts->atlas_generation();
  out.platform = std::move(m.platform);
  out.access = std::move(m.access);
  out.repaint_after = m.repaint_after;
  out.repaint_causes = std::move(m.causes);
  return out;
}

void Context::set_tessellate(bool on) { impl_->tessellate = on; }
void Context::resend_textures() { impl_->atlas_sent = ~0ULL; }
std::uint64_t Context::pass_number() const { return impl_->pass; }
double Context::time() const { return impl_->time; }
Rect Context::screen_rect() const { return impl_->screen; }
float Context::pixels_per_point() const { return impl_->ppp; }
float Context::zoom_factor() const { return impl_->zoom; }
void Context::set_zoom_factor(float z) {
  // begin divides by the zoom, so zero, negative and NaN values are ignored. The new factor takes
  // effect when the next pass begins.
  if (z > 0 && z != impl_->zoom) {
    impl_->zoom = z;
    request_repaint("zoom changed");
  }
}
Theme Context::theme() const { return impl_->theme; }
void Context::set_theme(Theme t) { impl_->theme = t; }
Style& Context::style_of(Theme t) { return impl_->styles[int(t)]; }
const Style& Context::style() const { return impl_->style(); }
Memory& Context::memory() { return impl_->memory; }
Fonts& Context::fonts() { return *impl_->fonts; }

std::span<const Event> Context::events() const { return impl_->events; }
std::optional<Modifiers> Context::held_modifiers() const { return impl_->held_modifiers; }
// Ignores modifiers and leaves the event in place, but no longer sees presses that another widget
// consumed earlier in the pass.
bool Context::key_pressed(Key key) const {
  for (const auto& e : impl_->events)
    if (const auto* k = std::get_if<ev::Key>(&e); k && k->pressed && k->key == key) return true;
  return false;
}
// A Tab press taken by a widget no longer moves keyboard focus at the end of the pass.
static void untab(int& tab_move, const ev::Key& k) {
  // Reverses what begin counted: Shift+Tab had added -1, and subtracting -1 brings the count back
  // to 0. The conditions have to stay the same as those in begin.
  if (k.pressed && k.key == Key::Tab && !k.mods.ctrl && !k.mods.alt) tab_move -= k.mods.shift ? -1 : 1;
}
// Takes one press per call and requires exactly these modifiers, so Ctrl+Shift+Z does not satisfy
// a request for Ctrl+Z. untab has to run before the erase, which invalidates k.
bool Context::consume_key(Modifiers mods, Key key) {
  auto& evs = impl_->events;
  for (auto it = evs.begin(); it != evs.end(); ++it)
    if (const auto* k = std::get_if<ev::Key>(&*it); k && k->pressed && k->key == key && k->mods == mods) {
      untab(impl_->tab_move, *k);
      evs.erase(it);
      return true;
    }
  return false;
}
void Context::move_focus(int direction) { impl_->tab_move += direction < 0 ? -1 : 1; }
// Removes every key event the predicate accepts, and returns them in event order. The predicate
// sees releases too, so it must check pressed if it wants presses only.
std::vector<ev::Key> Context::take_keys(const std::function<bool(const ev::Key&)>& which) {
  std::vector<ev::Key> out;
  auto& evs = impl_->events;
  std::erase_if(evs, [&](const Event& e) {
    const auto* k = std::get_if<ev::Key>(&e);
    if (!k || !which(*k)) return false;
    untab(impl_->tab_move, *k);
    out.push_back(*k);
    return true;
  });
  return out;
}
// Only removes the event from the list. begin has already resolved the press, so pointer_down, the
// active widget and focus stay as they are.
bool Context::consume_pointer_button(PointerButton button) {
  auto& evs = impl_->events;
  for (auto it = evs.begin(); it != evs.end(); ++it)
    if (const auto* b = std::get_if<ev::PointerButton>(&*it); b && b->pressed && b->button == button) {
      evs.erase(it);
      return true;
    }
  return false;
}
std::optional<Vec2> Context::pointer_pos() const { return impl_->pointer; }
bool Context::pointer_down() const { return impl_->down; }
bool Context::pointer_pressed() const { return impl_->pressed_this_pass; }
bool Context::pointer_released() const { return impl_->released_this_pass; }
std::optional<Vec2> Context::press_pos() const { return impl_->press_pos; }
Vec2 Context::scroll_delta() const { return impl_->scroll; }
void Context::consume_scroll() { impl_->scroll = {}; }
double Context::time_since_pointer_moved() const { return impl_->time - impl_->last_move_time; }

std::optional<Id> Context::focused() const { return impl_->focused; }
bool Context::has_focus(Id id) const { return impl_->focused == id; }
void Context::request_focus(Id id) { impl_->set_focus(id); }
void Context::surrender_focus(Id id) {
  if (impl_->focused == id) impl_->set_focus(std::nullopt);
}

bool Context::is_popup_open(Id id) const { return impl_->popup == id; }
// Marking it shown keeps finish from closing the popup in the pass that opens it, before its area
// has had a chance to register. From the next pass on, register_area must see a layer with this
// id.
void Context::open_popup(Id id) { impl_->popup = id; impl_->popup_shown = true; }
void Context::close_popup() { impl_->popup.reset(); }
bool Context::modal_open() const { return impl_->modal_before; }
void Context::toggle_popup(Id id) {
  if (impl_->popup == id) impl_->popup.reset();
  else open_popup(id);
}

void Context::register_area(LayerId layer, Rect rect) {
  impl_->areas.push_back({layer, rect});
  impl_->layer_slot(layer);
  if (layer.order == Order::Modal) impl_->modal_now = true;
  if (impl_->popup == layer.id) impl_->popup_shown = true;
}
// Answers from the previous pass, so an area has no rectangle yet in the pass where it first
// appears.
std::optional<Rect> Context::area_rect(Id id) const {
  for (const auto& a : impl_->prev_areas)
    if (a.layer.id == id) return a.rect;
  return std::nullopt;
}
LayerId Context::layer_at(Vec2 pos) const { return impl_->top_layer(pos); }

// Records the widget for the next pass's hit tests and builds its Response from input that begin
// has resolved. Hit tests use the clipped rectangle, while the Response carries the full one for
// layout and painting.
Response Context::interact(LayerId layer, Rect clip, Rect rect, Id id, Sense sense, bool enabled) {
  Impl& m = *impl_;
  Rect vis = rect.intersect(clip);
  if (auto it = m.widget_index.find(id); it != m.widget_index.end()) {
    // Calling again with the same id and the same visible rectangle is accepted as the same
    // widget; only a different rectangle is reported as a clash.
    if (!(m.widgets[it->second].rect == vis)) {
      m.clashes.push_back(fmt::format("id {:016x} used twice in one pass", id.v));
      vornet::log_event(vornet::LogLevel::Warn, "interface id used by two widgets in one pass",
                        {{"id", fmt::format("{:016x}", id.v)}});
      add_shape({Order::Tooltip, Id::from("id-clash")},
                {Rect::everything(), RectShape{rect, {}, {}, Stroke{2, Color32::rgb(255, 0, 0)}, StrokeKind::Outside}});
    }
  } else {
    m.widget_index.emplace(id, m.widgets.size());
  }
  // A disabled widget still reports hovering, which lets it show a tooltip, but no longer senses
  // clicks, drags or focus.
  if (!enabled) sense = Sense::hover();
  m.widgets.push_back({id, layer, vis, sense, enabled});
  // Below an open modal layer a widget is out of reach of the keyboard too:
  // Tab passes it by, and Enter, Space or an accessibility click on it (it may
  // hold the focus it had before the modal opened) do nothing.
  const bool blocked = m.layer_blocked(layer);
  // The order of the calls becomes the Tab order.
  if (sense.focus && enabled && !blocked) m.focusables.push_back(id);

  Response r;
  r.ctx = this;
  r.id = id;
  r.layer = layer;
  r.rect = rect;
  r.sense = sense;
  r.enabled = enabled;
  if (m.pointer) {
    r.contains_pointer = vis.contains(*m.pointer);
    if (r.contains_pointer && !m.layer_blocked(layer) && m.top_layer(*m.pointer) == layer) {
      auto top = m.top_interactive(*m.pointer);
      // An interactive widget loses its hover to a later one on top of it; a widget that senses
      // nothing interactive keeps it. While a press is held on one widget, no other reports hover.
      bool covered = sense.interactive() && top && *top != id;
      bool others_active = m.active && *m.active != id;
      r.hovered = !covered && !others_active;
    }
  }
  r.is_pressed = m.down && m.active == id;
  r.clicked = enabled && !blocked && sense.click && m.clicked.contains(id);
  r.pointer_clicked = enabled && !blocked && sense.click && m.pointer_clicked.contains(id);
  if (sense.drag) {
    r.drag_started = m.drag_started_now && m.dragging == id;
    // Movement up to a release in the same pass still counts as dragging.
    r.dragged = m.dragging == id || m.drag_stopped == id;
    r.drag_stopped = m.drag_stopped == id;
    if (r.dragged) r.drag_delta = m.drag_delta;
  }
  r.has_focus = m.focused == id;
  r.gained_focus = r.has_focus && m.focused_at_start != id;
  r.lost_focus = m.focus_lost == id;
  // Keeps passes coming while a widget is held, even if no new input arrives.
  if (r.is_pressed || r.dragged) request_repaint("widget pressed");
  return r;
}

void Context::describe(const Response& r, AccessInfo info, Id parent) {
  AccessNode n;
  n.id = r.id;
  n.parent = parent;
  info.enabled = info.enabled && r.enabled;
  n.info = std::move(info);
  n.focused = r.has_focus;
  n.bounds = r.rect;
  impl_->access.nodes.push_back(std::move(n));
}

void Context::request_repaint(std::string cause) {
  impl_->repaint_after = 0;
  impl_->causes.push_back(std::move(cause));
}
void Context::request_repaint_after(double s, std::string cause) {
  // The shortest delay wins: requests for 0.5 and 0.2 seconds leave 0.2. A negative delay counts
  // as 0, and the cause is recorded even when it does not shorten the wait.
  if (s < impl_->repaint_after) impl_->repaint_after = std::max(0.0, s);
  impl_->causes.push_back(std::move(cause));
}
void Context::request_discard() { impl_->discard = true; }
void Context::copy_text(std::string text) { impl_->platform.copied_text = std::move(text); }
void Context::set_text_cursor() {
  impl_->platform.text_cursor = true;
  // Replaces only the default cursor, so an icon chosen earlier in the pass is kept; a later
  // set_cursor still overrides it.
  if (impl_->platform.cursor == CursorIcon::Default) impl_->platform.cursor = CursorIcon::Text;
}
void Context::set_cursor(CursorIcon icon) { impl_->platform.cursor = icon; }
void Context::request_fullscreen(bool on) { impl_->platform.fullscreen = on; }
void Context::lock_arrows(Id id) { impl_->arrow_lock = id; }
bool Context::arrows_locked() const {
  const Impl& m = *impl_;
  // Falls back to the previous pass's lock, so widgets that run before the owner see it as well.
  // It counts only while the owner has the focus.
  std::optional<Id> lock = m.arrow_lock ? m.arrow_lock : m.arrow_lock_before;
  return lock && m.focused == lock;
}
bool Context::text_input_focused() const { return impl_->focused && impl_->text_focus_before; }
bool Context::any_popup_open() const { return impl_->popup.has_value(); }

// Moves a stored value between 0 and 1 at constant speed and asks for repaints until it arrives.
// The first call for an id returns the goal at once, so a widget does not animate into its initial
// state.
float Context::animate_bool(Id id, bool target, double seconds) {
  struct Anim { float value = 0; double time = 0; };
  Impl& m = *impl_;
  Anim* a = m.memory.get<Anim>(id);
  float goal = target ? 1.0f : 0.0f;
  if (!a) {
    m.memory.insert(id, Anim{goal, m.time});
    return goal;
  }
  double dt = std::max(0.0, m.time - a->time);
  a->time = m.time;
  // With 0.2 seconds for the full way and 0.05 since the last call, the value moves by 0.25. A
  // duration of zero or less jumps to the goal, and a second call at the same time moves nothing.
  float step = seconds > 0 ? float(dt / seconds) : 1.0f;
  if (a->value < goal) a->value = std::min(goal, a->value + step);
  else if (a->value > goal) a->value = std::max(goal, a->value - step);
  if (a->value != goal) request_repaint("animation");
  return a->value;
}

void Context::add_shape(LayerId layer, ClippedShape shape) {
  std::size_t p = impl_->layer_slot(layer);
  impl_->layers[{int(layer.order), p}].push_back(std::move(shape));
}

// Holds a place in the paint order for a shape whose size is known only later, such as a
// background behind contents not yet laid out. The index is valid for this layer and this pass
// only, as begin clears the lists.
std::size_t Context::reserve_shape(LayerId layer, Rect clip) {
  std::size_t p = impl_->layer_slot(layer);
  auto& v = impl_->layers[{int(layer.order), p}];
  v.push_back({clip, RectShape{}});
  return v.size() - 1;
}

void Context::set_shape(LayerId layer, std::size_t slot, Shape shape) {
  std::size_t p = impl_->layer_slot(layer);
  auto& v = impl_->layers[{int(layer.order), p}];
  // Replaces the shape but keeps the clip given when the slot was reserved; a slot beyond the list
  // is ignored.
  if (slot < v.size()) v[slot].shape = std::move(shape);
}

void Context::set_tooltip_shown(Id id) { impl_->tooltip_shown = id; }
bool Context::tooltip_in_grace() const {
  const Impl& m = *impl_;
  // Requires that the previous pass showed a tooltip and that it was recent enough, so moving from
  // one widget to its neighbour shows the next tooltip without the delay.
  return m.tooltip_shown_before.has_value() && m.time - m.tooltip_last_time <= m.style().interaction.tooltip_grace_time;
}

// Reacts to the press rather than the release, and is false in passes without a primary press.
bool Response::clicked_elsewhere() const {
  auto p = ctx->press_pos();
  return p && !rect.contains(*p);
}

void Response::request_focus() const { ctx->request_focus(id); }
void Response::surrender_focus() const { ctx->surrender_focus(id); }

bool Response::should_show_hover_tooltip() const {
  if (!hovered || !ctx) return false;
  if (ctx->pointer_down()) return false;
  const auto& it = ctx->style().interaction;
  double still = ctx->time_since_pointer_moved();
  if (ctx->tooltip_in_grace()) return true;
  if (still >= it.tooltip_delay) return true;
  // A resting pointer sends no events, so the pass that will show the tooltip has to be scheduled:
  // with a delay of 0.5 seconds and 0.2 already still, it is asked for in 0.3.
  ctx->request_repaint_after(it.tooltip_delay - still, "tooltip delay");
  return false;
}

// Lets a widget made of several parts answer as one. The id, layer, sense and drag fields remain
// those of this response, so call it on the part that should represent the whole.
Response Response::union_with(const Response& o) const {
  Response r = *this;
  r.rect = rect.union_with(o.rect);
  r.hovered |= o.hovered;
  r.clicked |= o.clicked;
  r.changed |= o.changed;
  r.has_focus |= o.has_focus;
  r.lost_focus |= o.lost_focus;
  r.gained_focus |= o.gained_focus;
  r.is_pressed |= o.is_pressed;
  return r;
}

}  // namespace gui
