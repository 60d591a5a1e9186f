#include "vornet-skp/build/earcut.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace vornet_skp::prepare::earcut {

namespace {

struct Node {
  std::uint32_t i = 0;  // point index
  double x = 0;
  double y = 0;
  Node* prev = nullptr;
  Node* next = nullptr;
  bool steiner = false;
  // Z-order (Morton) key and the ring's nodes linked in key order, so an ear
  // test looks only at points near the candidate triangle.
  std::uint32_t z = 0;
  bool keyed = false;
  Node* prev_z = nullptr;
  Node* next_z = nullptr;
};

// Rings up to this size are tested by a plain walk; larger ones are hashed.
constexpr std::size_t kHashFrom = 80;

// One clipping run: owns its nodes (a deque keeps their addresses stable) and
// collects the triangles.
class Clipper {
 public:
  std::vector<std::uint32_t> triangles;

  explicit Clipper(std::uint64_t budget) : budget_(budget) {}

  // Enables the z-order index over the bounding box of `coords`.
  void hash(std::span<const double> c, std::size_t points) {
    double x0 = c[0], y0 = c[1], x1 = c[0], y1 = c[1];
    for (std::size_t i = 1; i < points; ++i) {
      x0 = std::min(x0, c[2 * i]);
      y0 = std::min(y0, c[2 * i + 1]);
      x1 = std::max(x1, c[2 * i]);
      y1 = std::max(y1, c[2 * i + 1]);
    }
    const double size = std::max(x1 - x0, y1 - y0);
    if (!(size > 0) || !std::isfinite(size)) return;
    min_x_ = x0;
    min_y_ = y0;
    inv_size_ = 32767.0 / size;
    hashed_ = true;
  }

  // True when the work bound ran out: the result must be dropped.
  [[nodiscard]] bool exhausted() const { return budget_ == 0; }

  Node* linked_list(std::span<const double> c, std::size_t start, std::size_t end, bool clockwise) {
    Node* last = nullptr;
    if (clockwise == (signed_area(c, start, end) > 0)) {
      for (std::size_t i = start; i < end; ++i) last = insert(static_cast<std::uint32_t>(i), c[2 * i], c[2 * i + 1], last);
    } else {
      for (std::size_t i = end; i-- > start;) last = insert(static_cast<std::uint32_t>(i), c[2 * i], c[2 * i + 1], last);
    }
    if (last != nullptr && equals(last, last->next)) {
      remove(last);
      last = last->next;
    }
    return last;
  }

  Node* eliminate_holes(std::span<const double> c, std::span<const std::uint32_t> holes, std::size_t points,
                        Node* outer) {
    std::vector<Node*> queue;
    for (std::size_t h = 0; h < holes.size(); ++h) {
      const std::size_t start = holes[h];
      const std::size_t end = h + 1 < holes.size() ? holes[h + 1] : points;
      Node* list = linked_list(c, start, end, false);
      if (list == nullptr) continue;
      if (list == list->next) list->steiner = true;
      queue.push_back(leftmost(list));
    }
    std::stable_sort(queue.begin(), queue.end(), [](const Node* a, const Node* b) { return a->x < b->x; });
    for (Node* hole : queue) outer = eliminate_hole(hole, outer);
    return outer;
  }

  // Clips every ring split off on the way from a work list rather than by
  // recursion, so a face of thousands of points needs no deep stack.
  void run(Node* start) {
    work_.push_back({start, 0});
    while (!work_.empty() && !exhausted()) {
      const auto [ear, pass] = work_.back();
      work_.pop_back();
      earcut_linked(ear, pass);
    }
  }

  void earcut_linked(Node* ear, int pass) {
    if (ear == nullptr) return;
    if (pass == 0 && hashed_) index_curve(ear);
    Node* stop = ear;
    while (ear->prev != ear->next && !exhausted()) {
      Node* prev = ear->prev;
      Node* next = ear->next;
      if (hashed_ ? is_ear_hashed(ear) : is_ear(ear)) {
        triangles.insert(triangles.end(), {prev->i, ear->i, next->i});
        remove(ear);
        ear = next->next;
        stop = next->next;
        continue;
      }
      ear = next;
      if (ear == stop) {
        if (pass == 0) {
          work_.push_back({filter(ear, nullptr), 1});
        } else if (pass == 1) {
          work_.push_back({cure_local_intersections(filter(ear, nullptr)), 2});
        } else {
          split_earcut(ear);
        }
        break;
      }
    }
  }

  Node* filter(Node* start, Node* end) {
    if (start == nullptr) return start;
    if (end == nullptr) end = start;
    Node* p = start;
    bool again = false;
    do {
      if (!spend()) return end;
      again = false;
      if (!p->steiner && (equals(p, p->next) || area(p->prev, p, p->next) == 0)) {
        remove(p);
        p = end = p->prev;
        if (p == p->next) break;
        again = true;
      } else {
        p = p->next;
      }
    } while (again || p != end);
    return end;
  }

 private:
  std::deque<Node> pool_;
  std::vector<std::pair<Node*, int>> work_;
  std::uint64_t budget_;
  bool hashed_ = false;
  double min_x_ = 0;
  double min_y_ = 0;
  double inv_size_ = 0;

  bool spend() {
    if (budget_ == 0) return false;
    --budget_;
    return true;
  }

  // The Morton key of a point: 15 bits of each coordinate, interleaved.
  [[nodiscard]] std::uint32_t z_order(double x, double y) const {
    auto spread = [](double v) {
      auto n = static_cast<std::uint32_t>(std::clamp(v, 0.0, 32767.0));
      n = (n | (n << 8)) & 0x00FF00FFu;
      n = (n | (n << 4)) & 0x0F0F0F0Fu;
      n = (n | (n << 2)) & 0x33333333u;
      n = (n | (n << 1)) & 0x55555555u;
      return n;
    };
    return spread((x - min_x_) * inv_size_) | (spread((y - min_y_) * inv_size_) << 1);
  }

  // Links the ring's nodes in key order (a merge sort of the list).
  void index_curve(Node* start) {
    Node* p = start;
    do {
      if (!p->keyed) {
        p->z = z_order(p->x, p->y);
        p->keyed = true;
      }
      p->prev_z = p->prev;
      p->next_z = p->next;
      p = p->next;
    } while (p != start);
    p->prev_z->next_z = nullptr;
    p->prev_z = nullptr;
    sort_by_key(p);
  }

  static Node* sort_by_key(Node* list) {
    std::size_t size = 1;
    for (;;) {
      Node* p = list;
      Node* tail = nullptr;
      list = nullptr;
      std::size_t merges = 0;
      while (p != nullptr) {
        ++merges;
        Node* q = p;
        std::size_t p_size = 0;
        for (std::size_t i = 0; i < size && q != nullptr; ++i) {
          ++p_size;
          q = q->next_z;
        }
        std::size_t q_size = size;
        while (p_size > 0 || (q_size > 0 && q != nullptr)) {
          Node* e = nullptr;
          if (p_size != 0 && (q_size == 0 || q == nullptr || p->z <= q->z)) {
            e = p;
            p = p->next_z;
            --p_size;
          } else {
            e = q;
            q = q->next_z;
            --q_size;
          }
          if (tail != nullptr) {
            tail->next_z = e;
          } else {
            list = e;
          }
          e->prev_z = tail;
          tail = e;
        }
        p = q;
      }
      tail->next_z = nullptr;
      if (merges <= 1) return list;
      size *= 2;
    }
  }

  bool blocks(const Node* p, const Node* a, const Node* b, const Node* c, double x0, double y0, double x1,
              double y1) {
    spend();
    return p != a && p != c && p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 &&
           point_in_triangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y) && area(p->prev, p, p->next) >= 0;
  }

  bool is_ear_hashed(const Node* ear) {
    const Node* a = ear->prev;
    const Node* b = ear;
    const Node* c = ear->next;
    if (area(a, b, c) >= 0) return false;
    const double x0 = std::min({a->x, b->x, c->x});
    const double y0 = std::min({a->y, b->y, c->y});
    const double x1 = std::max({a->x, b->x, c->x});
    const double y1 = std::max({a->y, b->y, c->y});
    const std::uint32_t min_z = z_order(x0, y0);
    const std::uint32_t max_z = z_order(x1, y1);
    const Node* p = ear->prev_z;
    const Node* n = ear->next_z;
    while (p != nullptr && p->z >= min_z && n != nullptr && n->z <= max_z) {
      if (blocks(p, a, b, c, x0, y0, x1, y1) || blocks(n, a, b, c, x0, y0, x1, y1)) return false;
      p = p->prev_z;
      n = n->next_z;
    }
    for (; p != nullptr && p->z >= min_z; p = p->prev_z) {
      if (blocks(p, a, b, c, x0, y0, x1, y1)) return false;
    }
    for (; n != nullptr && n->z <= max_z; n = n->next_z) {
      if (blocks(n, a, b, c, x0, y0, x1, y1)) return false;
    }
    return true;
  }

  Node* insert(std::uint32_t i, double x, double y, Node* last) {
    Node& p = pool_.emplace_back();
    p.i = i;
    p.x = x;
    p.y = y;
    if (last == nullptr) {
      p.prev = &p;
      p.next = &p;
    } else {
      p.next = last->next;
      p.prev = last;
      last->next->prev = &p;
      last->next = &p;
    }
    return &p;
  }

  static void remove(Node* p) {
    p->next->prev = p->prev;
    p->prev->next = p->next;
    if (p->prev_z != nullptr) p->prev_z->next_z = p->next_z;
    if (p->next_z != nullptr) p->next_z->prev_z = p->prev_z;
  }

  static double signed_area(std::span<const double> c, std::size_t start, std::size_t end) {
    double sum = 0;
    for (std::size_t i = start, j = end - 1; i < end; j = i++) {
      sum += (c[2 * j] - c[2 * i]) * (c[2 * i + 1] + c[2 * j + 1]);
    }
    return sum;
  }

  static bool equals(const Node* a, const Node* b) { return a->x == b->x && a->y == b->y; }

  static double area(const Node* p, const Node* q, const Node* r) {
    return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
  }

  static bool point_in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px,
                                double py) {
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
  }

  bool is_ear(const Node* ear) {
    const Node* a = ear->prev;
    const Node* b = ear;
    const Node* c = ear->next;
    if (area(a, b, c) >= 0) return false;  // reflex corner
    const double x0 = std::min({a->x, b->x, c->x});
    const double y0 = std::min({a->y, b->y, c->y});
    const double x1 = std::max({a->x, b->x, c->x});
    const double y1 = std::max({a->y, b->y, c->y});
    for (const Node* p = c->next; p != a; p = p->next) {
      spend();
      if (p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 &&
          point_in_triangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y) && area(p->prev, p, p->next) >= 0) {
        return false;
      }
    }
    return true;
  }

  static int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

  static bool on_segment(const Node* p, const Node* q, const Node* r) {
    return q->x <= std::max(p->x, r->x) && q->x >= std::min(p->x, r->x) && q->y <= std::max(p->y, r->y) &&
           q->y >= std::min(p->y, r->y);
  }

  static bool intersects(const Node* p1, const Node* q1, const Node* p2, const Node* q2) {
    const int o1 = sign(area(p1, q1, p2));
    const int o2 = sign(area(p1, q1, q2));
    const int o3 = sign(area(p2, q2, p1));
    const int o4 = sign(area(p2, q2, q1));
    if (o1 != o2 && o3 != o4) return true;
    if (o1 == 0 && on_segment(p1, p2, q1)) return true;
    if (o2 == 0 && on_segment(p1, q2, q1)) return true;
    if (o3 == 0 && on_segment(p2, p1, q2)) return true;
    if (o4 == 0 && on_segment(p2, q1, q2)) return true;
    return false;
  }

  static bool locally_inside(const Node* a, const Node* b) {
    return area(a->prev, a, a->next) < 0 ? area(a, b, a->next) >= 0 && area(a, a->prev, b) >= 0
                                         : area(a, b, a->prev) < 0 || area(a, a->next, b) < 0;
  }

  bool middle_inside(const Node* a, const Node* b) {
    const Node* p = a;
    bool inside = false;
    const double px = (a->x + b->x) / 2;
    const double py = (a->y + b->y) / 2;
    do {
      if (!spend()) return false;
      if (((p->y > py) != (p->next->y > py)) && p->next->y != p->y &&
          (px < (p->next->x - p->x) * (py - p->y) / (p->next->y - p->y) + p->x)) {
        inside = !inside;
      }
      p = p->next;
    } while (p != a);
    return inside;
  }

  bool intersects_polygon(const Node* a, const Node* b) {
    const Node* p = a;
    do {
      if (!spend()) return true;
      if (p->i != a->i && p->next->i != a->i && p->i != b->i && p->next->i != b->i && intersects(p, p->next, a, b)) {
        return true;
      }
      p = p->next;
    } while (p != a);
    return false;
  }

  bool is_valid_diagonal(const Node* a, const Node* b) {
    return a->next->i != b->i && a->prev->i != b->i && !intersects_polygon(a, b) &&
           ((locally_inside(a, b) && locally_inside(b, a) && middle_inside(a, b) &&
             (area(a->prev, a, b->prev) != 0 || area(a, b->prev, b) != 0)) ||
            (equals(a, b) && area(a->prev, a, a->next) > 0 && area(b->prev, b, b->next) > 0));
  }

  static bool sector_contains_sector(const Node* m, const Node* p) {
    return area(m->prev, m, p->prev) < 0 && area(p->next, m, m->next) < 0;
  }

  static Node* leftmost(Node* start) {
    Node* p = start;
    Node* best = start;
    do {
      if (p->x < best->x || (p->x == best->x && p->y < best->y)) best = p;
      p = p->next;
    } while (p != start);
    return best;
  }

  // Joins a and b by a diagonal, splitting the ring in two; returns the copy of b.
  Node* split(Node* a, Node* b) {
    Node& a2 = pool_.emplace_back(Node{a->i, a->x, a->y, nullptr, nullptr, false});
    Node& b2 = pool_.emplace_back(Node{b->i, b->x, b->y, nullptr, nullptr, false});
    Node* an = a->next;
    Node* bp = b->prev;
    a->next = b;
    b->prev = a;
    a2.next = an;
    an->prev = &a2;
    b2.next = &a2;
    a2.prev = &b2;
    bp->next = &b2;
    b2.prev = bp;
    return &b2;
  }

  Node* find_hole_bridge(const Node* hole, Node* outer) {
    Node* p = outer;
    const double hx = hole->x;
    const double hy = hole->y;
    double qx = -std::numeric_limits<double>::infinity();
    Node* m = nullptr;
    // The segment left of the hole's leftmost point that a ray towards -x meets first.
    do {
      if (!spend()) return nullptr;
      if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
        const double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
        if (x <= hx && x > qx) {
          qx = x;
          m = p->x < p->next->x ? p : p->next;
          if (x == hx) return m;
        }
      }
      p = p->next;
    } while (p != outer);
    if (m == nullptr) return nullptr;
    // Prefer a visible point inside the triangle (hole, hit, m) with the smallest angle.
    const Node* stop = m;
    const double mx = m->x;
    const double my = m->y;
    double tan_min = std::numeric_limits<double>::infinity();
    p = m;
    do {
      if (!spend()) return nullptr;
      if (hx >= p->x && p->x >= mx && hx != p->x &&
          point_in_triangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y)) {
        const double tan = std::abs(hy - p->y) / (hx - p->x);
        if (locally_inside(p, hole) &&
            (tan < tan_min || (tan == tan_min && (p->x > m->x || (p->x == m->x && sector_contains_sector(m, p)))))) {
          m = p;
          tan_min = tan;
        }
      }
      p = p->next;
    } while (p != stop);
    return m;
  }

  Node* eliminate_hole(Node* hole, Node* outer) {
    Node* bridge = find_hole_bridge(hole, outer);
    if (bridge == nullptr) return outer;
    Node* reverse = split(bridge, hole);
    filter(reverse, reverse->next);
    return filter(bridge, bridge->next);
  }

  Node* cure_local_intersections(Node* start) {
    if (start == nullptr) return start;
    Node* p = start;
    do {
      if (!spend()) return start;
      Node* a = p->prev;
      Node* b = p->next->next;
      if (!equals(a, b) && intersects(a, p, p->next, b) && locally_inside(a, b) && locally_inside(b, a)) {
        triangles.insert(triangles.end(), {a->i, p->i, b->i});
        remove(p);
        remove(p->next);
        p = start = b;
      }
      p = p->next;
    } while (p != start);
    return filter(p, nullptr);
  }

  void split_earcut(Node* start) {
    Node* a = start;
    do {
      Node* b = a->next->next;
      while (b != a->prev) {
        if (exhausted()) return;
        if (a->i != b->i && is_valid_diagonal(a, b)) {
          Node* c = split(a, b);
          a = filter(a, a->next);
          c = filter(c, c->next);
          work_.push_back({c, 0});
          work_.push_back({a, 0});
          return;
        }
        b = b->next;
      }
      a = a->next;
    } while (a != start);
  }
};

}  // namespace

std::optional<std::vector<std::uint32_t>> clip(std::span<const double> coords, std::span<const std::uint32_t> holes) {
  if (coords.size() % 2 != 0) return std::nullopt;
  const std::size_t points = coords.size() / 2;
  if (points > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::size_t previous = 0;
  for (const std::uint32_t h : holes) {
    if (h < previous || h > points || h == 0) return std::nullopt;
    previous = h;
  }
  Clipper clipper(kStepsPerFace + kStepsPerPoint * points);
  if (points > kHashFrom) clipper.hash(coords, points);
  const std::size_t outer_end = holes.empty() ? points : holes[0];
  Node* outer = clipper.linked_list(coords, 0, outer_end, true);
  if (outer == nullptr || outer->next == outer->prev) return std::vector<std::uint32_t>{};
  if (!holes.empty()) outer = clipper.eliminate_holes(coords, holes, points, outer);
  clipper.run(outer);
  if (clipper.exhausted()) return std::nullopt;
  return std::move(clipper.triangles);
}

std::vector<Triangle> earcut_2d(const std::vector<std::vector<EarPoint>>& rings) {
  if (rings.empty() || rings.front().empty()) return {};
  std::size_t total = 0;
  for (const auto& ring : rings) {
    if (ring.size() < 3) return {};
    total += ring.size();
    if (total > kMaxPoints) return {};
  }
  // Relative to the first point, so large model coordinates keep their precision.
  const double ox = rings.front().front().x;
  const double oy = rings.front().front().y;
  std::vector<double> coords;
  std::vector<std::int64_t> ids;
  std::vector<std::uint32_t> holes;
  coords.reserve(2 * total);
  ids.reserve(total);
  for (std::size_t r = 0; r < rings.size(); ++r) {
    if (r > 0) holes.push_back(static_cast<std::uint32_t>(ids.size()));
    for (const EarPoint& p : rings[r]) {
      const double x = p.x - ox;
      const double y = p.y - oy;
      if (!std::isfinite(x) || !std::isfinite(y)) return {};
      coords.push_back(x);
      coords.push_back(y);
      ids.push_back(p.vertex);
    }
  }
  const auto indices = clip(coords, holes);
  if (!indices || indices->size() % 3 != 0) return {};
  std::vector<Triangle> out;
  out.reserve(indices->size() / 3);
  for (std::size_t t = 0; t < indices->size(); t += 3) {
    std::array<std::uint32_t, 3> idx{(*indices)[t], (*indices)[t + 1], (*indices)[t + 2]};
    for (const std::uint32_t i : idx) {
      if (std::size_t{i} * 2 + 1 >= coords.size() || i >= ids.size()) return {};
    }
    const double x0 = coords[2 * idx[0]], y0 = coords[2 * idx[0] + 1];
    const double c = (coords[2 * idx[1]] - x0) * (coords[2 * idx[2] + 1] - y0) -
                     (coords[2 * idx[1] + 1] - y0) * (coords[2 * idx[2]] - x0);
    if (!std::isfinite(c)) return {};
    if (c < 0) std::swap(idx[1], idx[2]);
    out.push_back({ids[idx[0]], ids[idx[1]], ids[idx[2]]});
  }
  return out;
}

}  // namespace vornet_skp::prepare::earcut
