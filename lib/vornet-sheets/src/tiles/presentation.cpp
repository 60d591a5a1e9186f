// Drawing the resident tiles: coarser resident tiles first wherever ready
// wanted tiles do not cover the view yet, then the wanted tiles from coarse to
// fine, the finest level cross-fading against the next coarser one.
#include <algorithm>
#include <cmath>

#include "sizes.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets::tiles {

namespace presentation {

namespace {

// max/min where a NaN operand yields `fallback`'s bound.
float pick_max(float a, float b, float fallback) {
  // With a NaN operand, std::max gives a result that depends on argument order, so both inputs are
  // tested as well as the result.
  const float v = std::max(a, b);
  return std::isnan(v) || std::isnan(a) || std::isnan(b) ? fallback : v;
}
float pick_min(float a, float b, float fallback) {
  const float v = std::min(a, b);
  return std::isnan(v) || std::isnan(a) || std::isnan(b) ? fallback : v;
}

}  // namespace

gui::Rect to_rect(const view::sheet::Box& box) { return {{box.min_x, box.min_y}, {box.max_x, box.max_y}}; }

// a clipped to b, NaN bounds taken from a.
gui::Rect clip_to(const gui::Rect& a, const gui::Rect& b) {
  // Rectangles that do not overlap give an inverted or empty result here, not an error; callers
  // must compare min with max before using it.
  return {{pick_max(a.min.x, b.min.x, a.min.x), pick_max(a.min.y, b.min.y, a.min.y)},
          {pick_min(a.max.x, b.max.x, a.max.x), pick_min(a.max.y, b.max.y, a.max.y)}};
}

// Splits what b leaves of a into at most four pieces that do not overlap: full-width bands above
// and below, then left and right strips between them. Taking (4,4)-(6,6) from (0,0)-(10,10) leaves
// (0,0)-(10,4), (0,6)-(10,10), (0,4)-(4,6) and (6,4)-(10,6).
std::vector<gui::Rect> subtract(const gui::Rect& a, const gui::Rect& b) {
  const gui::Rect i = clip_to(a, b);
  const gui::Vec2 c = i.min, d = i.max;
  // The negated test also catches NaN, so a doubtful overlap removes nothing and a counts as still
  // uncovered. Rectangles that only touch do not overlap.
  if (!(c.x < d.x && c.y < d.y)) return {a};
  std::vector<gui::Rect> out;
  const gui::Rect pieces[] = {{{a.min.x, a.min.y}, {a.max.x, c.y}},
                              {{a.min.x, d.y}, {a.max.x, a.max.y}},
                              {{a.min.x, c.y}, {c.x, d.y}},
                              {{d.x, c.y}, {a.max.x, d.y}}};
  for (const auto& p : pieces)
    if (p.is_positive()) out.push_back(p);
  return out;
}

// Places a tile by its share of the level's size within the sheet box, so tiles of different
// levels line up. Pixel 250 of a level 1000 wide, on a box from x 100 to 500, lands at 200.
std::optional<gui::Rect> screen_rect(const Key& key, const Target& target, const SheetViewport& view) {
  if (!target.plan) return std::nullopt;
  const auto size = target.plan->display_size(key.level);
  auto r = tile_rect(*target.plan, key);
  if (!r || size.width == 0 || size.height == 0) return std::nullopt;
  const gui::Rect s = to_rect(view.sheet);
  const float w = float(size.width), h = float(size.height);
  const gui::Vec2 span{s.max.x - s.min.x, s.max.y - s.min.y};
  // The far edge uses the same formula as the near edge of an adjoining tile, so both round to the
  // same float. Otherwise slivers between tiles would count as uncovered.
  return gui::Rect{{s.min.x + float(r->x) / w * span.x, s.min.y + float(r->y) / h * span.y},
                   {s.min.x + float(r->x + r->width) / w * span.x, s.min.y + float(r->y + r->height) / h * span.y}};
}

// The uploaded tile includes its padding, and this picks out the part inside it. A tile at x 256,
// 256 wide, whose padded rectangle starts at 252 and is 264 wide, gets u from 4/264 to 260/264.
std::optional<gui::Rect> tile_uv(const Key& key, const Target& target) {
  if (!target.plan) return std::nullopt;
  auto r = tile_rect(*target.plan, key);
  auto p = padded(*target.plan, key);
  if (!r || !p || p->width == 0 || p->height == 0) return std::nullopt;
  const float pw = float(p->width), ph = float(p->height);
  return gui::Rect{{float(r->x - p->x) / pw, float(r->y - p->y) / ph},
                   {float(r->x + r->width - p->x) / pw, float(r->y + r->height - p->y) / ph}};
}

}  // namespace presentation

namespace {

// Being resident is not enough: until the upload is acknowledged the tile cannot be drawn, so it
// must not count as covering anything.
bool ready(const std::map<Key, std::pair<std::uint64_t, Texture>>& resident, const Key& key) {
  auto it = resident.find(key);
  return it != resident.end() && it->second.second.acknowledged();
}

bool meets(const gui::Rect& r, const gui::Rect& clip) {
  const gui::Rect c = presentation::clip_to(r, clip);
  return c.max.x > c.min.x && c.max.y > c.min.y;
}

// Whether anything of `area` is left after taking away every covered rectangle.
bool uncovered(gui::Rect area, const std::vector<gui::Rect>& covered) {
  // Each covering rectangle is cut from every piece left by the ones before. An empty or inverted
  // area is never cut away, so it is reported as uncovered.
  std::vector<gui::Rect> pieces{area};
  for (const auto& c : covered) {
    std::vector<gui::Rect> next;
    for (const auto& p : pieces)
      for (const auto& q : presentation::subtract(p, c)) next.push_back(q);
    pieces = std::move(next);
    if (pieces.empty()) return false;
  }
  return !pieces.empty();
}

// A higher level number is coarser. The stable sort keeps the given order within a level.
void sort_coarse_first(std::vector<Key>& keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.level > b.level; });
}

}  // namespace

KeySet Tiles::fallback_keys(const Target& target, const SheetViewport& view) const {
  KeySet out;
  // The empty test matters because all_of is true for an empty list; with nothing wanted yet, the
  // resident tiles in view should still be returned.
  if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [&](const Key& k) { return ready(resident, k); }))
    return out;
  std::vector<gui::Rect> covered;
  for (const auto& key : wanted)
    if (ready(resident, key))
      if (auto r = presentation::screen_rect(key, target, view)) covered.push_back(*r);
  const gui::Rect clip = presentation::to_rect(view.clip);
  for (const auto& [key, entry] : resident) {
    if (!same_sheet(key, target)) continue;
    auto r = presentation::screen_rect(key, target, view);
    if (!r || !meets(*r, clip)) continue;
    // Candidates of any level are tested against ready wanted tiles only, not against each other,
    // so overlapping fallbacks can all be returned; draw() drops the hidden ones.
    if (uncovered(presentation::clip_to(*r, clip), covered)) out.insert(key);
  }
  return out;
}

void Tiles::draw(const gui::Painter& painter, const Target& target, const SheetViewport& view) {
  if (!target.plan) return;
  const auto selection = view::sheet::filtering::select(view::sheet::level_count(*target.plan), view.scale);
  std::vector<Key> fallback_list;
  // A wanted tile that is resident but not yet acknowledged can also come back as a fallback; it
  // is left to the wanted list so it is not added twice.
  for (const auto& key : fallback_keys(target, view))
    if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) fallback_list.push_back(key);
  sort_coarse_first(fallback_list);
  std::vector<Key> wanted_list = wanted;
  sort_coarse_first(wanted_list);

  const gui::Rect view_clip = presentation::to_rect(view.clip);
  const gui::Rect paint_clip = presentation::clip_to(view_clip, painter.clip_rect());
  const gui::Painter clipped(&painter.ctx(), painter.layer(), paint_clip);
  std::vector<gui::Rect> next_ready;
  // Ready tiles of the coarser level, which decide below whether a fine tile may fade.
  for (const auto& key : wanted)
    if (key.level == selection.coarse && ready(resident, key))
      if (auto r = presentation::screen_rect(key, target, view)) next_ready.push_back(*r);

  struct Paint {
    gui::Rect rect, uv;
    gui::TextureId id;
    std::uint8_t alpha = 255;
  };
  std::vector<Paint> paints;
  auto add = [&](const Key& key, bool is_wanted) {
    auto it = resident.find(key);
    if (it == resident.end()) return;
    const Texture& texture = it->second.second;
    if (!texture.acknowledged()) {
      // Asks for another frame so the tile gets drawn once its upload is acknowledged.
      painter.ctx().request_repaint("sheet tile upload");
      return;
    }
    auto rect = presentation::screen_rect(key, target, view);
    auto uv = presentation::tile_uv(key, target);
    auto id = texture.id();
    if (!rect || !uv || !id) return;
    float alpha = 1.0f;
    // A fine tile fades only where ready coarser tiles fill its whole visible part; elsewhere the
    // background would show through, so it stays opaque. A blend of 0.25 gives alpha 0.75, stored
    // as 191.
    if (is_wanted && key.level == selection.fine && selection.coarse != selection.fine &&
        !uncovered(presentation::clip_to(*rect, view_clip), next_ready))
      alpha = 1.0f - selection.blend;
    const gui::Rect scaled{{uv->min.x * texture.uv[0], uv->min.y * texture.uv[1]},
                           {uv->max.x * texture.uv[0], uv->max.y * texture.uv[1]}};
    paints.push_back({*rect, scaled, *id, std::uint8_t(std::lround(std::clamp(alpha, 0.0f, 1.0f) * 255.0f))});
  };
  for (const auto& key : fallback_list) add(key, false);
  for (const auto& key : wanted_list) add(key, true);

  // Later tiles are painted over earlier ones and sheet tiles have no
  // transparency, so a tile whose visible part lies wholly under fully opaque
  // later tiles would never show: it is left out rather than painted over.
  std::vector<bool> hidden(paints.size(), false);
  std::vector<gui::Rect> opaque;
  // Walks from the topmost tile down, so each is tested against those painted after it. A fading
  // tile is not added to the opaque list, which keeps the coarser tile beneath it.
  for (std::size_t i = paints.size(); i-- > 0;) {
    hidden[i] = !uncovered(presentation::clip_to(paints[i].rect, paint_clip), opaque);
    if (!hidden[i] && paints[i].alpha == 255) opaque.push_back(paints[i].rect);
  }
  for (std::size_t i = 0; i < paints.size(); ++i) {
    if (hidden[i]) continue;
    const Paint& p = paints[i];
    // Colour and alpha are scaled by the same value, as premultiplied colour needs for a fade.
    clipped.add(gui::ImageShape{p.rect, p.id, p.uv, gui::Color32{p.alpha, p.alpha, p.alpha, p.alpha}});
  }
}

}  // namespace vornet::render::sheets::tiles
