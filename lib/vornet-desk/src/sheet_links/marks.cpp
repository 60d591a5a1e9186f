// The marks of the shown sheet: link hotspots, clustered link markers,
// labels, zone stamps and schedule rows in reading order, their rectangles on
// screen, the hit test, their texts and the command each one stands for.
#include "sheet_links/marks.hpp"

#include <vornet-desk/kit/rows.hpp>
#include <vornet-widgets/l10n.hpp>

#include <algorithm>
#include <cmath>

#include "vornet-app/sheet_queries.hpp"
#include "vornet-l10n/interface.hpp"

namespace vornet::ui::sheet_links {

namespace cmd = app::application::command;
namespace links = view::sheet::links;

namespace marks_detail {
// In screen units, so markers keep their size at any zoom. The rectangle and the hit test both use
// it and must agree.
constexpr float kMarkerRadius = 30;

// Total order of floats (IEEE 754 totalOrder) as a sortable integer.
std::int64_t total_key(float f) {
  // Positive floats already sort correctly by their bits; negative ones sort backwards and are
  // mirrored here. So -0.0 becomes -1 and comes just before +0.0, which is 0. NaN gets a fixed
  // place as well, where an ordinary comparison would break the sort.
  std::int32_t i = std::bit_cast<std::int32_t>(f);
  return i < 0 ? std::int64_t(std::numeric_limits<std::int32_t>::min()) - i - 1 : i;
}

// The point an item is sorted by: the centre of its own area, else its marker, else the place of
// its first region. An item whose region index is out of range falls back to the origin.
view::sheet::Vec2 anchor_of(const Item& item, const links::SheetLinks& sl) {
  if (item.key) {
    const auto& b = item.area.bounds;
    // Adding in double keeps two large float coordinates from overflowing before they are halved.
    return {float((double(b.min.x) + b.max.x) / 2), float((double(b.min.y) + b.max.y) / 2)};
  }
  if (item.marker) return *item.marker;
  if (item.regions.empty() || item.regions.front() >= sl.regions.size()) return {};
  const auto& r = sl.regions[item.regions.front()];
  if (r.marker) return *r.marker;
  return {(r.bounds.min.x + r.bounds.max.x) / 2, (r.bounds.min.y + r.bounds.max.y) / 2};
}

view::sheet::elements::Area rect_area(const view::sheet::DisplayRect& r) { return {{}, r}; }
}  // namespace marks_detail

namespace md = marks_detail;

// Strips spaces, tabs and line breaks from both ends and leaves the inside alone. A text of
// nothing else gives an empty string, which callers treat as a missing value.
std::string trimmed(std::string_view s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(a, b - a + 1));
}

// `entry` is the identifier stored in the row and not its index, hence the search. The pointer
// refers to the project's own rows and must not be kept beyond a change of them.
const app::reader::Row* row_at(const Application& app, std::uint64_t entry) {
  const auto& project = app.state().reader.project();
  if (!project) return nullptr;
  for (const auto& row : project->rows)
    if (row.entry == entry) return &row;
  return nullptr;
}

std::string row_text(gui::Context& ctx, const Application& app, std::uint64_t entry) {
  const auto* row = row_at(app, entry);
  if (!row || !row->available) return {};
  const auto& rows = app.state().reader.project()->rows;
  // The label function wants an index. The pointer comes from this same row list, so its distance
  // from the start is that index.
  return kit::row_label(ctx, app, std::uint64_t(row - rows.data()));
}

// The common precondition of the marks: a sheet, not a model, is displayed and its link data is
// there. Labels, zones and rows depend on the link data too, as nothing is returned without it.
std::optional<ShownSheet> shown(const Application& app) {
  const auto& s = app.state();
  const auto& project = s.reader.project();
  if (s.model_view || !project || !project->displayed || project->displayed->model) return std::nullopt;
  auto data = s.reader.shown_data();
  if (!data || !data->links) return std::nullopt;
  // The generation is part of the key, so the sheet with the same index in a newly opened document
  // does not match an old cache or focus.
  return ShownSheet{{s.document_generation, project->displayed->index}, std::move(data)};
}

// A marker gets a square 60 units wide on screen around its point. Other items have their sheet
// rectangle mapped, with the corners put in order again because the placement may swap them.
gui::Rect screen_bounds(const sheet::Placement& at, const links::SheetLinks& sl, const Item& item) {
  auto mapped = [&](const view::sheet::DisplayRect& r) {
    const gui::Vec2 a = at.to_screen(r.min), b = at.to_screen(r.max);
    return gui::Rect{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
  };
  if (item.marker) {
    const gui::Vec2 c = at.to_screen(*item.marker);
    return {c - gui::Vec2{md::kMarkerRadius, md::kMarkerRadius}, c + gui::Vec2{md::kMarkerRadius, md::kMarkerRadius}};
  }
  if (item.key) return mapped(item.area.bounds);
  if (item.regions.empty() || item.regions.front() >= sl.regions.size()) return mapped({});
  return mapped(sl.regions[item.regions.front()].bounds);
}

// Tests in order of precedence: markers, then labels, zone stamps and rows, then plain link
// rectangles. The result is an index into `items` and holds only for that same list.
std::optional<std::size_t> hit(const links::SheetLinks& sl, const std::vector<Item>& items, const sheet::Placement& at,
                               gui::Vec2 q) {
  if (items.empty()) return std::nullopt;
  // Markers are measured on screen since their radius does not scale. Going backwards lets the
  // later item win where two overlap.
  for (std::size_t i = items.size(); i-- > 0;)
    if (items[i].marker && (at.to_screen(*items[i].marker) - q).length() <= md::kMarkerRadius) return i;
  // The remaining tests work in sheet coordinates, so the point is converted once.
  const gui::Vec2 s = at.to_sheet(q);
  const view::sheet::Vec2 p{s.x, s.y};
  for (std::size_t i = items.size(); i-- > 0;)
    if (items[i].key && items[i].area.contains(p)) return i;
  // The link data finds the region, and this looks up the item that stands for it. Items with a
  // marker are skipped, as they were tested by distance above.
  if (auto region = sl.hit_rectangle(p))
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!items[i].key && !items[i].marker && !items[i].regions.empty() && items[i].regions.front() == *region) return i;
  return std::nullopt;
}

std::optional<SheetKey> Marks::sheet_key() const {
  auto s = shown(desk.app);
  if (!s) return std::nullopt;
  return s->key;
}

// Builds the list that drawing, hit test and keyboard share. Plain links, clustered markers,
// labels, zone stamps and rows are collected in this order and then sorted by position.
std::vector<Item> Marks::link_items(const sheet::Placement& at) {
  std::vector<Item> items;
  auto s = shown(desk.app);
  if (!s) return items;
  const links::SheetLinks& sl = *s->data->links;
  const float scale = at.scale();
  float distance = std::numeric_limits<float>::infinity();
  // The clustering distance in sheet units follows the zoom in quarter steps of a doubling. Scale
  // 1 gives 60 and scale 2 gives 30, while 1.1 is rounded down to the step of 1 and still gives
  // 60. Small zoom changes thus keep the clusters and the cache. A scale that is not usable leaves
  // the distance infinite.
  if (std::isfinite(scale) && scale > 0) distance = 60.0f / std::exp2(std::floor(4 * std::log2(scale)) / 4);
  const bool markers = desk.app.state().settings.show_link_markers;
  if (markers) {
    auto& cache = view.markers;
    // The clusters are computed again when the sheet, the number of regions or the distance step
    // changes. Comparing the bits of the distance asks for exactly the same value.
    if (!cache || cache->sheet != s->key || cache->regions != sl.regions.size() ||
        std::bit_cast<std::uint32_t>(cache->distance) != std::bit_cast<std::uint32_t>(distance))
      cache = LinkView::MarkerCache{s->key, sl.regions.size(), distance, sl.markers(distance)};
  }
  // Regions that have a marker are left to the clusters below, so they would otherwise appear
  // twice. With markers switched off they are not listed.
  for (std::size_t i = 0; i < sl.regions.size(); ++i)
    if (!sl.regions[i].marker) items.push_back(Item{std::nullopt, {}, std::nullopt, {i}, std::nullopt});
  if (markers)
    for (const auto& g : view.markers->groups) items.push_back(Item{std::nullopt, {}, std::nullopt, g.regions, g.position});
  // The indices come from the application's queries and the data from the shown sheet, so each
  // index is checked against its list and skipped when out of range. Zones without a stamp have
  // nothing to click and are skipped too.
  if (const auto& el = s->data->elements) {
    for (auto i : app::application::sheet_labels(desk.app))
      if (i < el->labels.size()) items.push_back(Item{MarkKey{MarkKey::Kind::Label, i}, el->labels[i].area, std::nullopt, {}, std::nullopt});
    for (auto i : app::application::sheet_zones(desk.app))
      if (i < el->zones.size() && el->zones[i].stamp)
        items.push_back(Item{MarkKey{MarkKey::Kind::Zone, i}, *el->zones[i].stamp, el->zones[i].area, {}, std::nullopt});
    for (auto i : app::application::sheet_rows(desk.app))
      if (i < el->element_links.size())
        items.push_back(Item{MarkKey{MarkKey::Kind::Row, i}, el->element_links[i].area, std::nullopt, {}, std::nullopt});
  }
  if (items.size() > 1) {
    // The anchors are worked out before any item is moved, as they are read from the items
    // themselves.
    std::vector<std::pair<view::sheet::Vec2, std::size_t>> keyed;
    for (std::size_t i = 0; i < items.size(); ++i) keyed.push_back({md::anchor_of(items[i], sl), i});
    // Orders by y first and by x only when y is exactly equal. The stable sort keeps items with
    // the same anchor in the order they were collected, so the sequence does not change between
    // passes.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return std::pair(md::total_key(a.first.y), md::total_key(a.first.x)) <
             std::pair(md::total_key(b.first.y), md::total_key(b.first.x));
    });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in `keyed`, so no item is moved from twice.
    for (const auto& [a, i] : keyed) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
  }
  return items;
}

// A destination in the document is named after its row. Other targets, and rows that are unknown
// or unavailable, get the general link text.
std::string Marks::link_label(const links::Region& region) const {
  if (const auto* d = std::get_if<document::links::Destination>(&region.destination)) {
    std::string label = row_text(desk.ctx, desk.app, d->page.entry);
    if (!label.empty()) return message(desk.ctx, msg::Text{"ui-sheet-link-to", label});
  }
  return message(desk.ctx, msg::Plain{"ui-sheet-link"});
}

std::string Marks::item_label(const Item& item) const {
  gui::Context& ctx = desk.ctx;
  auto s = shown(desk.app);
  if (!s) return {};
  // An item without a key is a link or a cluster. One usable region gives its plain label; three
  // give a heading with the count 3 and three lines below it.
  if (!item.key) {
    std::vector<std::string> texts;
    for (auto r : item.regions)
      if (r < s->data->links->regions.size()) texts.push_back(link_label(s->data->links->regions[r]));
    if (texts.size() == 1) return texts.front();
    if (texts.empty()) return {};
    std::string out = message(ctx, msg::Count{"ui-sheet-link-group", texts.size()});
    for (const auto& t : texts) out += "\n" + t;
    return out;
  }
  const auto* el = s->data->elements.get();
  switch (item.key->kind) {
    case MarkKey::Kind::Label: {
      const view::sheet::elements::PublishedElement* p =
          el && item.key->index < el->labels.size() ? el->find(el->labels[item.key->index].element) : nullptr;
      // A label whose element is not published with the sheet still gets a general text, so the
      // mark is not left without a name.
      return p ? element_title(ctx, p->name, p->type) : message(ctx, msg::Plain{"ui-selected-element"});
    }
    case MarkKey::Kind::Zone: {
      const auto* zone = app::application::sheet_zone(desk.app, item.key->index);
      if (!zone) return message(ctx, msg::Plain{"ui-zone"});
      std::string title = trimmed(zone->fields.name);
      if (title.empty()) title = message(ctx, msg::Plain{"ui-zone"});
      const std::string number = trimmed(zone->fields.number);
      return number.empty() ? title : title + " · " + number;
    }
    case MarkKey::Kind::Row: {
      const auto entries = app::application::sheet_row_entries(desk.app, item.key->index);
      // A single entry is named directly by title and subtitle. Several are given as a count,
      // followed by the title they share if there is one.
      if (entries.size() == 1) {
        auto [title, subtitle] = entry_heading(ctx, el, entries.front());
        if (title.empty()) return subtitle;
        return subtitle.empty() ? title : title + " · " + subtitle;
      }
      std::string out = message(ctx, msg::Count{"ui-schedule-row-elements", entries.size()});
      if (auto common = row_part(ctx, el, entries)) out += " · " + *common;
      return out;
    }
    case MarkKey::Kind::Link: break;
  }
  return {};
}

void Marks::activate_item(const Item& item) {
  using Request = app::application::ElementInfoRequest;
  if (!item.key) {
    // The regions of a cluster go out together in one command, so choosing between them is left to
    // its handler.
    desk.dispatch(cmd::ActivateLink{std::vector<std::uint64_t>(item.regions.begin(), item.regions.end())});
    return;
  }
  switch (item.key->kind) {
    // The 0 is the position within a row's entries, which has no meaning for a label or a whole
    // row; the last value is the index of the mark.
    case MarkKey::Kind::Label: desk.dispatch(cmd::OpenElementInfo{Request{Request::Kind::Label, 0, item.key->index}}); break;
    case MarkKey::Kind::Zone: desk.dispatch(cmd::OpenZoneInfo{item.key->index}); break;
    case MarkKey::Kind::Row: desk.dispatch(cmd::OpenElementInfo{Request{Request::Kind::Row, 0, item.key->index}}); break;
    case MarkKey::Kind::Link: break;
  }
}

// "name · type", one of them, or "Selected element".
std::string element_title(gui::Context& ctx, const std::optional<std::string>& name, const std::optional<std::string>& type) {
  // Both parts are trimmed first, so a blank name counts as missing: " " and "D-01" give just
  // "D-01".
  const std::string n = trimmed(name.value_or("")), t = trimmed(type.value_or(""));
  if (!n.empty() && !t.empty()) return n + " · " + t;
  if (!n.empty()) return n;
  if (!t.empty()) return t;
  return message(ctx, msg::Plain{"ui-selected-element"});
}

// Without a published element the input stays empty, and the heading function chooses the wording
// for that case.
element_info::HeadingInput published_input(const view::sheet::elements::PublishedElement* p) {
  element_info::HeadingInput input;
  if (p) {
    input.library_part_name = p->name;
    input.type_property = p->type;
  }
  return input;
}

element_info::Heading published_heading(gui::Context& ctx, const view::sheet::elements::PublishedElement* p) {
  return element_info::heading(ctx, published_input(p));
}

std::pair<std::string, std::string> entry_heading(gui::Context& ctx, const view::sheet::elements::SheetElements* el,
                                                  const app::schedule_rows::RowEntry& entry) {
  element_info::Heading h = published_heading(ctx, el ? el->find(entry.element) : nullptr);
  // The number tells apart entries that would otherwise read the same: "Door" with ordinal 2
  // becomes "Door · 2".
  if (entry.ordinal_shown) h.title += " · " + std::to_string(entry.ordinal);
  return {std::move(h.title), std::move(h.subtitle)};
}

// Returns the title shared by all entries, or nothing without element data, without entries or at
// the first difference. It compares the headings without the ordinals that entry_heading adds,
// since "Door · 1" and "Door · 2" would count as different parts.
std::optional<std::string> row_part(gui::Context& ctx, const view::sheet::elements::SheetElements* el,
                                    const std::vector<app::schedule_rows::RowEntry>& entries) {
  if (!el || entries.empty()) return std::nullopt;
  std::optional<std::string> common;
  for (const auto& e : entries) {
    std::string t = published_heading(ctx, el->find(e.element)).title;
    if (common && *common != t) return std::nullopt;
    common = std::move(t);
  }
  return common;
}

}  // namespace vornet::ui::sheet_links
