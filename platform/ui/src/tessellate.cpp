// Anti-aliasing feathers one physical pixel around every edge: fills get a
// transparent outer ring, strokes a transparent rim on both sides.
#include <gui/tessellate.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gui {

namespace {

// In physical pixels: points are scaled by ppp before they reach the Builder.
constexpr float kFeather = 1.0f;

// Appends triangles to the mesh it points at, which target() in tessellate sets before each shape.
// Plain colour samples the white texel of the font atlas, so shapes and text can share one texture
// and one mesh.
struct Builder {
  Mesh* mesh = nullptr;
  Vec2 white;  // normalised uv of the white texel

  std::uint32_t vtx(Vec2 p, Color32 c) {
    mesh->vertices.push_back({p, white, c});
    return std::uint32_t(mesh->vertices.size() - 1);
  }
  void tri(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    mesh->indices.insert(mesh->indices.end(), {a, b, c});
  }

  // Gives each point an offset direction that keeps both neighbouring edges at the same distance.
  // For a right angle with normals (1,0) and (0,1), the mean is (0.5,0.5) with squared length 0.5,
  // so the result is (1,1): moving along it shifts either edge by exactly 1.
  static std::vector<Vec2> normals(const std::vector<Vec2>& pts, bool closed) {
    std::size_t n = pts.size();
    std::vector<Vec2> out(n);
    auto seg_normal = [&](std::size_t a, std::size_t b) { return (pts[b] - pts[a]).normalized().rot90(); };
    for (std::size_t i = 0; i < n; ++i) {
      Vec2 n0, n1;
      if (closed) {
        n0 = seg_normal((i + n - 1) % n, i);
        n1 = seg_normal(i, (i + 1) % n);
      } else {
        // The end points of an open path have one segment only, so its normal is used twice.
        n0 = i > 0 ? seg_normal(i - 1, i) : seg_normal(0, std::min<std::size_t>(1, n - 1));
        n1 = i + 1 < n ? seg_normal(i, i + 1) : n0;
      }
      Vec2 m = (n0 + n1) / 2;
      float l2 = m.x * m.x + m.y * m.y;
      // Where the path turns straight back the two normals cancel out, and the mean has no usable
      // direction. Otherwise the floor of 0.25 keeps the offset to at most twice the requested
      // distance.
      if (l2 < 1e-6f) out[i] = n0;
      else out[i] = m / std::max(l2, 0.25f);  // miter, limited for sharp turns
    }
    return out;
  }

  // Fills as a fan from the first point, so the outline must be convex. Each point gives two
  // vertices, the coloured inner one at an even offset from base and the transparent outer one at
  // the odd offset after it, half a feather to either side of the outline.
  void fill_convex(const std::vector<Vec2>& pts, Color32 color, float feather) {
    if (pts.size() < 3 || color.is_transparent()) return;
    auto nm = normals(pts, true);
    std::uint32_t base = std::uint32_t(mesh->vertices.size());
    std::uint32_t n = std::uint32_t(pts.size());
    // Outline winding decides which way the normals point.
    float area = 0;
    // Sums twice the signed area, of which only the sign is used. The unit square (0,0), (1,0),
    // (1,1), (0,1) gives 2.
    for (std::size_t i = 0; i < pts.size(); ++i) {
      Vec2 a = pts[i], b = pts[(i + 1) % pts.size()];
      area += a.x * b.y - b.x * a.y;
    }
    // With y pointing down, a positive area is a clockwise outline whose
    // normals point outwards.
    float s = area > 0 ? 1.0f : -1.0f;
    for (std::uint32_t i = 0; i < n; ++i) {
      vtx(pts[i] - nm[i] * (s * feather * 0.5f), color);
      vtx(pts[i] + nm[i] * (s * feather * 0.5f), Color32{});
    }
    // The fan uses inner vertices only, hence the steps of two: four points give (0,2,4) and
    // (0,4,6), counted from base.
    for (std::uint32_t i = 2; i < n; ++i) tri(base, base + 2 * (i - 1), base + 2 * i);
    // One quad per edge fades from the inner to the outer ring; j wraps round to close it.
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t j = (i + 1) % n;
      std::uint32_t i0 = base + 2 * i, i1 = i0 + 1, j0 = base + 2 * j, j1 = j0 + 1;
      tri(i0, i1, j1);
      tri(i0, j1, j0);
    }
  }

  // Takes the points by value because square caps move the two ends. The line is centred on the
  // path, and a closed path gets an extra segment from the last point back to the first.
  void stroke(std::vector<Vec2> pts, bool closed, float width, Color32 color) {
    if (pts.size() < 2 || width <= 0 || color.is_transparent()) return;
    if (!closed) {  // square caps: extend both ends by half the width
      Vec2 d0 = (pts[0] - pts[1]).normalized();
      Vec2 d1 = (pts[pts.size() - 1] - pts[pts.size() - 2]).normalized();
      pts.front() = pts.front() + d0 * (width * 0.5f);
      pts.back() = pts.back() + d1 * (width * 0.5f);
    }
    auto nm = normals(pts, closed);
    std::uint32_t n = std::uint32_t(pts.size());
    std::uint32_t base = std::uint32_t(mesh->vertices.size());
    // A line no wider than a feather has no solid core. It becomes a centre line with a
    // transparent vertex on either side, and its colour is weakened instead: width 0.4 multiplies
    // it by 0.4, so thin lines fade rather than vanish.
    if (width <= kFeather) {
      Color32 c = color.gamma_multiply(width / kFeather);
      for (std::uint32_t i = 0; i < n; ++i) {
        vtx(pts[i] + nm[i] * kFeather, Color32{});
        vtx(pts[i], c);
        vtx(pts[i] - nm[i] * kFeather, Color32{});
      }
      // An open path has one segment fewer than points, so the modulo below only wraps for closed
      // ones.
      std::uint32_t segs = closed ? n : n - 1;
      for (std::uint32_t i = 0; i < segs; ++i) {
        std::uint32_t a = base + 3 * i, b = base + 3 * ((i + 1) % n);
        for (std::uint32_t k = 0; k < 2; ++k) {
          tri(a + k, a + k + 1, b + k + 1);
          tri(a + k, b + k + 1, b + k);
        }
      }
      return;
    }
    // For width 3 the full colour reaches 1 pixel from the path and fades out at 2, which puts
    // half coverage at the true edge of 1.5. Widths here exceed one feather, so inner stays
    // positive.
    float inner = width * 0.5f - kFeather * 0.5f, outer = width * 0.5f + kFeather * 0.5f;
    for (std::uint32_t i = 0; i < n; ++i) {
      vtx(pts[i] + nm[i] * outer, Color32{});
      vtx(pts[i] + nm[i] * inner, color);
      vtx(pts[i] - nm[i] * inner, color);
      vtx(pts[i] - nm[i] * outer, Color32{});
    }
    std::uint32_t segs = closed ? n : n - 1;
    for (std::uint32_t i = 0; i < segs; ++i) {
      std::uint32_t a = base + 4 * i, b = base + 4 * ((i + 1) % n);
      // Three strips per segment: rim, solid core, rim. They rely on the four vertices of each
      // point being pushed in that order.
      for (std::uint32_t k = 0; k < 3; ++k) {
        tri(a + k, a + k + 1, b + k + 1);
        tri(a + k, b + k + 1, b + k);
      }
    }
  }
};

Rect to_px(Rect r, float ppp) { return {r.min * ppp, r.max * ppp}; }

// The segment count grows with the radius, within 8 to 96: radius 5 gives 8, radius 50 gives 60.
// The first point isn't repeated, since the callers treat the path as closed.
void circle_path(std::vector<Vec2>& out, Vec2 c, float r) {
  int n = std::clamp(int(r * 1.2f), 8, 96);
  for (int i = 0; i < n; ++i) {
    float a = float(i) * 2.0f * std::numbers::pi_v<float> / float(n);
    out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
}

}  // namespace

// Appends to out without clearing it, clockwise from the top left corner. ppp only sets how finely
// the arcs are split; tessellate passes 1 because its rectangles are already in pixels.
void rounded_rect_path(std::vector<Vec2>& out, Rect r, Rounding rd, float ppp) {
  float maxr = std::min(r.width(), r.height()) / 2;
  auto corner = [&](Vec2 c, float rad, float a0) {
    // A radius can't exceed half the shorter side, or opposite arcs would cross. The inner max
    // matters when shrinking has turned the rectangle inside out: clamp needs its upper bound to
    // be no less than the lower.
    rad = std::clamp(rad, 0.0f, std::max(maxr, 0.0f));
    // A square corner is a single point; an arc this small would pile up points whose edges have
    // no clear direction.
    if (rad <= 0.01f) {
      out.push_back(c);
      return;
    }
    int n = std::clamp(int(rad * ppp * 0.6f), 2, 24);
    // The start angle also names the corner, so these exact comparisons hold only for the four
    // values passed below. The centre lies rad inwards on both axes.
    Vec2 center = {c.x + (a0 == 180.0f || a0 == 90.0f ? rad : -rad), c.y + (a0 == 180.0f || a0 == 270.0f ? rad : -rad)};
    for (int i = 0; i <= n; ++i) {
      float a = (a0 + 90.0f * float(i) / float(n)) * std::numbers::pi_v<float> / 180.0f;
      out.push_back({center.x + rad * std::cos(a), center.y + rad * std::sin(a)});
    }
  };
  // Corners in screen coordinates (y down), angles clockwise on screen.
  corner({r.min.x, r.min.y}, rd.nw, 180.0f);
  corner({r.max.x, r.min.y}, rd.ne, 270.0f);
  corner({r.max.x, r.max.y}, rd.se, 0.0f);
  corner({r.min.x, r.max.y}, rd.sw, 90.0f);
}

// Turns shapes into meshes in painting order. Neighbours with the same pixel clip and texture are
// merged; a shape never joins an earlier mesh than the last, since that would change what covers
// what.
std::vector<ClippedPrimitive> tessellate(const std::vector<ClippedShape>& shapes, float ppp, Fonts& fonts) {
  std::vector<ClippedPrimitive> out;
  Vec2 atlas = fonts.atlas_size();
  Rect wuv = fonts.white_uv();
  Builder b;
  b.white = {wuv.center().x / atlas.x, wuv.center().y / atlas.y};
  std::vector<Vec2> path;

  // A frame usually repeats the last one: each new mesh starts with the room
  // the mesh in its place took then, instead of growing by doubling.
  thread_local std::vector<std::pair<std::size_t, std::size_t>> sizes;
  // Returns the builder aimed at the last mesh, or at a new one if clip or texture changes or the
  // mesh has grown large. Size is checked between shapes only, so one big shape can still pass the
  // limit. The clip is rounded outwards to whole pixels so that partly covered ones aren't cut.
  auto target = [&](Rect clip, TextureId tex) -> Builder& {
    Rect cpx = to_px(clip, ppp);
    cpx = {{std::floor(cpx.min.x), std::floor(cpx.min.y)}, {std::ceil(cpx.max.x), std::ceil(cpx.max.y)}};
    if (out.empty() || !(out.back().clip == cpx) || out.back().mesh.texture != tex ||
        out.back().mesh.vertices.size() > 60000) {
      out.push_back({cpx, Mesh{}});
      out.back().mesh.texture = tex;
      if (out.size() <= sizes.size()) {
        out.back().mesh.vertices.reserve(sizes[out.size() - 1].first);
        out.back().mesh.indices.reserve(sizes[out.size() - 1].second);
      }
    }
    // Set on every call, because push_back may have moved the meshes.
    b.mesh = &out.back().mesh;
    return b;
  };

  for (const auto& cs : shapes) {
    if (!cs.clip.is_positive()) continue;
    std::visit(
        [&](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, RectShape>) {
            // The clip is widened by how far blur and stroke can reach, so a rectangle outside it
            // can still show its soft edge. Returning before target() avoids opening a mesh for
            // nothing.
            if (!s.rect.intersects(cs.clip.expand(s.blur + s.stroke.width + 2))) return;
            Builder& bb = target(cs.clip, kFontTexture);
            Rect r = to_px(s.rect, ppp);
            Rounding rd{s.rounding.nw * ppp, s.rounding.ne * ppp, s.rounding.sw * ppp, s.rounding.se * ppp};
            if (!s.fill.is_transparent()) {
              path.clear();
              float blur = s.blur * ppp;
              // The feather is centred on the path, so pulling the path in by half the blur makes
              // the fade end at the rectangle itself. With blur 8 the path lies 4 inside and the
              // fade runs from 8 inside to the edge.
              rounded_rect_path(path, blur > 0 ? r.shrink(blur / 2) : r, rd, 1);
              bb.fill_convex(path, s.fill, std::max(kFeather, blur));
            }
            if (!s.stroke.is_empty()) {
              float w = s.stroke.width * ppp;
              // stroke() centres on its path, so the path is moved by half the width: an inside
              // stroke of 2 pixels runs along the rectangle shrunk by 1. The radii move along with
              // it, not below zero.
              float off = s.stroke_kind == StrokeKind::Inside ? -w / 2 : s.stroke_kind == StrokeKind::Outside ? w / 2 : 0;
              Rounding sr{std::max(0.0f, rd.nw + off), std::max(0.0f, rd.ne + off), std::max(0.0f, rd.sw + off),
                          std::max(0.0f, rd.se + off)};
              path.clear();
              rounded_rect_path(path, r.expand(off), sr, 1);
              bb.stroke(path, true, w, s.stroke.color);
            }
          } else if constexpr (std::is_same_v<T, CircleShape>) {
            Builder& bb = target(cs.clip, kFontTexture);
            path.clear();
            circle_path(path, s.center * ppp, s.radius * ppp);
            // No tests are needed here: both calls return early for a transparent colour, and
            // stroke() also for zero width.
            bb.fill_convex(path, s.fill, kFeather);
            bb.stroke(path, true, s.stroke.width * ppp, s.stroke.color);
          } else if constexpr (std::is_same_v<T, PathShape>) {
            Builder& bb = target(cs.clip, kFontTexture);
            path.clear();
            for (Vec2 p : s.points) path.push_back(p * ppp);
            // Open paths are never filled, whatever their fill colour.
            if (s.closed) bb.fill_convex(path, s.fill, kFeather);
            bb.stroke(path, s.closed, s.stroke.width * ppp, s.stroke.color);
          } else if constexpr (std::is_same_v<T, TextShape>) {
            if (!s.galley) return;
            Builder& bb = target(cs.clip, kFontTexture);
            // The origin is rounded to a whole pixel once. Glyph positions are scaled by the
            // density the galley was laid out at, which need not equal ppp.
            Vec2 origin{std::round(s.pos.x * ppp), std::round(s.pos.y * ppp)};
            float gppp = s.galley->pixels_per_point;
            Rect vis = to_px(cs.clip, ppp);
            for (const auto& q : s.galley->glyphs) {
              // A transparent override means each glyph keeps its own colour.
              Color32 c = s.override_color.is_transparent() ? q.color : s.override_color;
              if (s.opacity < 1) c = c.gamma_multiply(s.opacity);
              Rect r{origin + q.rect.min * gppp, origin + q.rect.max * gppp};
              if (!r.intersects(vis)) continue;
              // A glyph the fonts lack is drawn as an outlined box.
              if (q.missing) {
                path.clear();
                rounded_rect_path(path, r, {}, 1);
                bb.stroke(path, true, std::max(1.0f, ppp), c);
                continue;
              }
              // The quad takes its size from the glyph's atlas rectangle in texels and starts on a
              // whole pixel, so one texel lands on one pixel and the text stays sharp.
              r = {{std::round(r.min.x), std::round(r.min.y)}, {std::round(r.min.x) + q.uv.width(), std::round(r.min.y) + q.uv.height()}};
              std::uint32_t i0 = std::uint32_t(bb.mesh->vertices.size());
              Vec2 u0{q.uv.min.x / atlas.x, q.uv.min.y / atlas.y}, u1{q.uv.max.x / atlas.x, q.uv.max.y / atlas.y};
              bb.mesh->vertices.push_back({r.min, u0, c});
              bb.mesh->vertices.push_back({{r.max.x, r.min.y}, {u1.x, u0.y}, c});
              bb.mesh->vertices.push_back({r.max, u1, c});
              bb.mesh->vertices.push_back({{r.min.x, r.max.y}, {u0.x, u1.y}, c});
              bb.tri(i0, i0 + 1, i0 + 2);
              bb.tri(i0, i0 + 2, i0 + 3);
            }
          } else if constexpr (std::is_same_v<T, ImageShape>) {
            // An image needs its own texture, so one between two runs of text splits them into
            // separate meshes. Its uv is used as it stands, without dividing by the atlas size.
            Builder& bb = target(cs.clip, s.texture);
            Rect r = to_px(s.rect, ppp);
            std::uint32_t i0 = std::uint32_t(bb.mesh->vertices.size());
            bb.mesh->vertices.push_back({r.min, s.uv.min, s.tint});
            bb.mesh->vertices.push_back({{r.max.x, r.min.y}, {s.uv.max.x, s.uv.min.y}, s.tint});
            bb.mesh->vertices.push_back({r.max, s.uv.max, s.tint});
            bb.mesh->vertices.push_back({{r.min.x, r.max.y}, {s.uv.min.x, s.uv.max.y}, s.tint});
            bb.tri(i0, i0 + 1, i0 + 2);
            bb.tri(i0, i0 + 2, i0 + 3);
          }
        },
        cs.shape);
  }
  // Recorded before empty meshes are dropped, because target() looks sizes up by a mesh's position
  // while building.
  sizes.clear();
  for (const auto& p : out) sizes.emplace_back(p.mesh.vertices.size(), p.mesh.indices.size());
  // A shape can open a mesh and then add nothing, such as a circle with neither fill nor stroke.
  std::erase_if(out, [](const ClippedPrimitive& p) { return p.mesh.indices.empty(); });
  return out;
}

}  // namespace gui
