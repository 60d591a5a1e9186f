// Font faces, the glyph atlas and text layout.
#include <gui/text.hpp>
#include <gui/id.hpp>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <vornet-base/utf8.hpp>

#include <array>
#include <cstring>
#include <filesystem>
#include <unordered_map>

namespace gui {

// Bad input does not fail: each byte that cannot start a valid sequence becomes U+FFFD. The byte
// count bounds the number of characters, so one reservation is enough.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = std::uint8_t(s[i]);
    // The lead byte gives the length: 0xE2 >> 4 is 14, so three bytes. A stray continuation byte
    // or 0xF8 and above gives 0, which counts as malformed.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    // Checked before the loop so that a sequence cut off by the end of the string is not read past
    // it.
    bool ok = len > 0 && i + std::size_t(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      auto c = std::uint8_t(s[i + std::size_t(k)]);
      if ((c & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3f);
    }
    // Smallest code point that needs each length. C0 80 decodes to 0 with length 2, below 0x80,
    // and is refused as overlong.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (!ok) {
      out.push_back(0xfffd);
      // Skipping one byte, not the claimed length, keeps good characters after a broken one: E2 82
      // 41 gives U+FFFD twice, then A.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += std::size_t(len);
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) vornet::append_utf8(out, c);
  return out;
}

// An index past the end is clamped to the last caret slot, the one after the final character. The
// y returned is the top of the row, not its baseline.
Vec2 Galley::caret_pos(std::size_t index) const {
  if (caret_x.empty()) return {};
  index = std::min(index, caret_x.size() - 1);
  const GalleyRow& r = rows[caret_row[index]];
  return {caret_x[index], r.top};
}

// Takes the last row whose top is at or above the point, so points above the text fall in the
// first row and points below it in the last, then the caret nearest in x within that row.
std::size_t Galley::index_at(Vec2 pos) const {
  if (caret_x.empty()) return 0;
  std::uint32_t row = 0;
  for (std::uint32_t i = 0; i < rows.size(); ++i)
    if (pos.y >= rows[i].top) row = i;
  std::size_t best = rows.empty() ? 0 : rows[row].first;
  float best_d = std::numeric_limits<float>::infinity();
  std::size_t last = rows.empty() ? 0 : rows[row].end;
  for (std::size_t i = rows.empty() ? 0 : rows[row].first; i <= last && i < caret_x.size(); ++i) {
    float d = std::abs(caret_x[i] - pos.x);
    // Strict comparison lets the earlier caret win a tie. This matters at a wrap: the slot at the
    // row's end belongs to the next row and holds 0, just as the row's first slot does.
    if (d < best_d) { best_d = d; best = i; }
  }
  return best;
}

namespace {

// The atlas starts as a strip and doubles in height when a glyph needs
// room, so the first frame uploads only what a screenful of labels uses (a
// whole atlas costs a software rasterizer tens of milliseconds to widen and
// copy). Neither side is a power of two: such a rasterizer compiles a shader
// variant for each texture shape it meets (power-of-two sides or not), and
// most interface images are not, so the first frame needs one variant, not two.
constexpr std::uint32_t kAtlasWidth = 2040;
constexpr std::uint32_t kAtlasFirstHeight = 120;
// Six doublings of the first height: 120 << 6 is 7680 rows.
constexpr std::uint32_t kAtlasMaxHeight = kAtlasFirstHeight << 6;

// A plain copyable handle that does not close the face itself; Impl's destructor closes those in
// its list. The default ascent and descent stay when a face reports no units per em.
struct Face {
  FT_Face face = nullptr;
  float ascent = 0.9f, descent = 0.25f;  // per unit of size
};

// Measurements are in physical pixels, and ax, ay is the bitmap's corner in the atlas. A zero w
// means there is nothing to draw, though the advance may still count.
struct GlyphInfo {
  float advance = 0;  // pixels
  int left = 0, top = 0;
  std::uint32_t w = 0, h = 0, ax = 0, ay = 0;
};

}  // namespace

struct Fonts::Impl {
  FT_Library lib = nullptr;
  std::vector<Face> faces;  // 0 regular, 1 semibold, then fallbacks
  // One coverage byte per texel, row after row, kAtlasWidth bytes to a row.
  std::vector<std::uint8_t> atlas;
  std::uint32_t atlas_h = kAtlasFirstHeight;
  // Glyphs are packed left to right on shelves: the next free x, the top of the current shelf and
  // its tallest glyph so far.
  std::uint32_t shelf_x = 4, shelf_y = 0, shelf_h = 0;
  bool atlas_full_dirty = true;
  // Rows [dirty_y0, dirty_y1) changed since the last take_deltas; equal values mean none did.
  std::uint32_t dirty_y0 = 0, dirty_y1 = 0;
  // Rows [0, sent_rows) are on the renderer's texture as here; the rows
  // below were never sent and may hold anything there.
  std::uint32_t sent_rows = 0;
  // Set when a bitmap could not be stored; the next begin_pass then starts an empty atlas.
  bool atlas_overflow = false;
  // Grows at each reset, after which the uv rectangles of older galleys point at texels that other
  // glyphs may take.
  std::uint64_t generation = 0;
  // Family and character to face index and glyph id, with face -1 when no face has the character.
  // It does not depend on size, so a reset leaves it alone.
  std::unordered_map<std::uint64_t, std::pair<int, std::uint32_t>> char_map;
  // Keyed by face, pixel size and glyph id. Layout keeps pointers to the entries, which an
  // unordered_map does not move when it grows.
  std::unordered_map<std::uint64_t, GlyphInfo> glyphs;
  float ppp = 1;
  std::uint64_t pass = 0;
  struct CacheEntry {
    LayoutJob job;
    float ppp = 1;
    std::shared_ptr<Galley> galley;
    std::uint64_t used = 0;
  };
  std::unordered_map<std::uint64_t, CacheEntry> cache;
  // Null when ICU could not create it; wrapping then cuts between characters instead of words.
  std::unique_ptr<icu::BreakIterator> breaker;

  // Faces go first, because closing the library also destroys the faces it still owns.
  ~Impl() {
    for (auto& f : faces)
      if (f.face) FT_Done_Face(f.face);
    if (lib) FT_Done_FreeType(lib);
  }

  // Empties the atlas but keeps the height it has grown to. Glyph positions and cached galleys
  // both refer to the old texels, so they are dropped together.
  void reset_atlas() {
    atlas.assign(std::size_t(kAtlasWidth) * atlas_h, 0);
    // The opaque 2 by 2 block that white_uv points at, for drawing plain fills with the font
    // texture.
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 2; ++x) atlas[y * kAtlasWidth + x] = 255;
    // Starting at x 4 with a shelf height of 4 keeps glyphs clear of the white block, both beside
    // it and on the next shelf.
    shelf_x = 4;
    shelf_y = 0;
    shelf_h = 4;
    glyphs.clear();
    cache.clear();
    atlas_full_dirty = true;
    atlas_overflow = false;
    ++generation;
  }

  // Tries the family's own face, then the fallbacks from index 2 on in their order. Misses are
  // remembered too, so an unknown character is searched for once.
  std::pair<int, std::uint32_t> lookup(FontFamily fam, char32_t cp) {
    std::uint64_t key = (std::uint64_t(fam) << 32) | cp;
    if (auto it = char_map.find(key); it != char_map.end()) return it->second;
    std::pair<int, std::uint32_t> r{-1, 0};
    int primary = fam == FontFamily::Semibold ? 1 : 0;
    if (auto g = FT_Get_Char_Index(faces[std::size_t(primary)].face, cp)) r = {primary, g};
    for (std::size_t i = 2; r.first < 0 && i < faces.size(); ++i)
      if (auto g = FT_Get_Char_Index(faces[i].face, cp)) r = {int(i), g};
    char_map.emplace(key, r);
    return r;
  }

  // Reserves a w by h cell plus one empty texel to the right and below, so that neighbours do not
  // bleed in under linear sampling. False means the glyph is too wide or the atlas is at its
  // largest.
  bool place(std::uint32_t w, std::uint32_t h, std::uint32_t& ax, std::uint32_t& ay) {
    if (w + 2 > kAtlasWidth) return false;
    // With shelf_x 2015, a glyph 30 wide needs 2046 of 2040 texels, so a new shelf opens; if the
    // old one was at 0 and 14 tall, the new top is 15.
    if (shelf_x + w + 1 > kAtlasWidth) {
      shelf_y += shelf_h + 1;
      shelf_x = 0;
      shelf_h = 0;
    }
    while (shelf_y + h + 1 > atlas_h) {
      if (atlas_h * 2 > kAtlasMaxHeight) return false;
      atlas_h *= 2;
      // The width is fixed, so growing just appends empty rows and the places already given out
      // stay valid.
      atlas.resize(std::size_t(kAtlasWidth) * atlas_h, 0);
      // The renderer's texture still has the old height and must be allocated again.
      atlas_full_dirty = true;
    }
    ax = shelf_x;
    ay = shelf_y;
    shelf_x += w + 1;
    shelf_h = std::max(shelf_h, h);
    return true;
  }

  // Rasterizes a glyph on first use and remembers it until the next reset. A glyph that fails to
  // load is stored as well, with no advance and no bitmap, so it is not tried again each time.
  const GlyphInfo& glyph(int face_index, std::uint32_t gid, std::uint32_t px) {
    // Layout limits px to 512, so it fits in the 24 bits between the glyph id and the face index.
    std::uint64_t key = (std::uint64_t(face_index) << 56) | (std::uint64_t(px) << 32) | gid;
    if (auto it = glyphs.find(key); it != glyphs.end()) return it->second;
    GlyphInfo info;
    FT_Face f = faces[std::size_t(face_index)].face;
    // The size belongs to the shared face, and the previous call may have set another one.
    FT_Set_Pixel_Sizes(f, 0, px);
    if (FT_Load_Glyph(f, gid, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0 &&
        FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = f->glyph->bitmap;
      // FreeType gives advances in 1/64 pixel: 640 means 10 pixels.
      info.advance = float(f->glyph->advance.x) / 64.0f;
      info.left = f->glyph->bitmap_left;
      info.top = f->glyph->bitmap_top;
      if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY &&
          place(bm.width, bm.rows, info.ax, info.ay)) {
        info.w = bm.width;
        info.h = bm.rows;
        // Copied row by row because the bitmap's pitch can differ from its width.
        for (std::uint32_t y = 0; y < bm.rows; ++y)
          std::memcpy(&atlas[std::size_t(info.ay + y) * kAtlasWidth + info.ax], bm.buffer + std::ptrdiff_t(y) * bm.pitch,
                      bm.width);
        // An empty range rests at 0, so without this the minimum below would stay 0 and every row
        // from the top would be sent.
        if (dirty_y0 == dirty_y1) dirty_y0 = info.ay;
        dirty_y0 = std::min(dirty_y0, info.ay);
        dirty_y1 = std::max(dirty_y1, info.ay + info.h);
      } else if (bm.width > 0 && bm.rows > 0) {
        // The entry keeps w at 0, so the text holds its spacing but this glyph is not drawn until
        // the atlas is reset.
        atlas_overflow = true;
      }
    }
    return glyphs.emplace(key, info).first->second;
  }

  std::shared_ptr<Galley> do_layout(const LayoutJob& job);
};

namespace {

// Turns font units into fractions of the size: 1000 units per em, ascender 900 and descender -250
// give 0.9 and 0.25. FreeType's descender is negative below the baseline, hence the sign change.
bool open_face(FT_Library lib, const std::string& path, long index, Face& out) {
  if (FT_New_Face(lib, path.c_str(), index, &out.face) != 0) return false;
  if (out.face->units_per_EM > 0) {
    out.ascent = float(out.face->ascender) / float(out.face->units_per_EM);
    out.descent = -float(out.face->descender) / float(out.face->units_per_EM);
  }
  return true;
}

// Does nothing for a face without variation axes, which keeps its built-in weight.
void set_weight(FT_Face face, double weight) {
  FT_MM_Var* mm = nullptr;
  if (!FT_HAS_MULTIPLE_MASTERS(face) || FT_Get_MM_Var(face, &mm) != 0) return;
  std::vector<FT_Fixed> coords(mm->num_axis);
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    // The call below sets all axes at once, so those other than weight are given their defaults.
    coords[i] = mm->axis[i].def;
    // Axis values are 16.16 fixed point: 600 becomes 39321600.
    if (mm->axis[i].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) coords[i] = FT_Fixed(weight * 65536.0);
  }
  FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
  FT_Done_MM_Var(face->glyph->library, mm);
}

}  // namespace

// The interface face must exist or load fails; a fallback that is missing is skipped.
Fonts::Faces Fonts::default_faces() {
  Faces f;
  f.interface_face = "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf";
  f.fallback = {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
                "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
  return f;
}

// On an early return, Impl's destructor closes whatever was opened so far.
std::expected<std::shared_ptr<Fonts>, std::string> Fonts::load(const Faces& faces) {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->lib) != 0) return std::unexpected("FreeType could not start");
  Face regular, semibold;
  if (!open_face(impl->lib, faces.interface_face, 0, regular))
    return std::unexpected("Cannot open the interface face " + faces.interface_face);
  impl->faces.push_back(regular);
  // The same file is opened twice because the weight is a property of the open face; one handle
  // could not serve both 400 and 600.
  if (!open_face(impl->lib, faces.interface_face, 0, semibold))
    return std::unexpected("Cannot open the interface face " + faces.interface_face);
  impl->faces.push_back(semibold);
  set_weight(impl->faces[0].face, 400);
  set_weight(impl->faces[1].face, 600);
  // The order of this list is the order in which lookup tries the faces.
  for (const auto& path : faces.fallback) {
    Face f;
    if (std::filesystem::exists(path) && open_face(impl->lib, path, 0, f)) impl->faces.push_back(f);
  }
  UErrorCode status = U_ZERO_ERROR;
  impl->breaker.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) impl->breaker.reset();
  // The atlas has no storage until this runs, so it must come before the first layout.
  impl->reset_atlas();
  return std::shared_ptr<Fonts>(new Fonts(std::move(impl)));
}

Fonts::Fonts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Fonts::~Fonts() = default;

void Fonts::begin_pass(float pixels_per_point) {
  ++impl_->pass;
  // An overflow waits for the start of a pass, so that it does not invalidate galleys already
  // handed out during one.
  if (impl_->atlas_overflow) impl_->reset_atlas();
  // A new scale needs no reset: glyphs are keyed by pixel size and cached layouts record their
  // scale, so old ones simply stop matching.
  if (pixels_per_point != impl_->ppp) impl_->ppp = pixels_per_point;
}

// Drops the layouts not asked for since begin_pass. A galley someone still holds lives on through
// its shared pointer.
void Fonts::end_pass() {
  for (auto it = impl_->cache.begin(); it != impl_->cache.end();) {
    if (it->second.used != impl_->pass) it = impl_->cache.erase(it);
    else ++it;
  }
}

// Must agree with the row height do_layout uses when a job sets no line height, as widgets size
// themselves by it.
float Fonts::row_height(FontId font) const {
  const Face& f = impl_->faces[font.family == FontFamily::Semibold ? 1 : 0];
  return font.size * (f.ascent + f.descent);
}

std::uint64_t Fonts::atlas_generation() const { return impl_->generation; }

// Hands out each change once, since it clears the dirty state. A new allocation comes as two
// deltas: the size without pixels, then the rows in use.
std::vector<TextureDelta> Fonts::take_deltas(bool whole) {
  std::vector<TextureDelta> out;
  Impl& m = *impl_;
  // A new or taller atlas is allocated whole but filled only down to the
  // rows glyphs use: most of a fresh atlas is empty, and a software
  // rasterizer pays for every texel it is sent. Each band sent starts at the
  // first row not sent yet (or the first changed row above it) and reaches
  // one row past the last changed one, so the empty row that parts a glyph
  // from the next shelf (which linear sampling at its edge reads) is sent.
  std::uint32_t from = m.sent_rows, to = m.sent_rows;
  const bool allocate = m.atlas_full_dirty || whole;
  if (allocate) {
    out.push_back({kFontTexture, false, 0, 0, kAtlasWidth, m.atlas_h, TextureFormat::Alpha8, {}});
    from = 0;
    to = std::min(m.atlas_h, m.shelf_y + m.shelf_h + 1);
  } else if (m.dirty_y1 > m.dirty_y0) {
    // With 30 rows sent and rows 40 to 51 changed, this sends 30 to 52: the untouched rows between
    // were never sent, and 52 is the empty row below.
    from = std::min(m.dirty_y0, m.sent_rows);
    to = std::min(m.atlas_h, std::max(m.dirty_y1 + 1, m.sent_rows));
  }
  if (to > from) {
    TextureDelta d{kFontTexture, true, 0, from, kAtlasWidth, to - from, TextureFormat::Alpha8, {}};
    d.pixels.assign(m.atlas.begin() + std::ptrdiff_t(std::size_t(from) * kAtlasWidth),
                    m.atlas.begin() + std::ptrdiff_t(std::size_t(to) * kAtlasWidth));
    out.push_back(std::move(d));
  }
  // A fresh texture holds just what was sent now; otherwise the count must not shrink when a
  // change lies higher up.
  m.sent_rows = allocate ? to : std::max(m.sent_rows, to);
  m.atlas_full_dirty = false;
  m.dirty_y0 = m.dirty_y1 = 0;
  return out;
}

Vec2 Fonts::atlas_size() const { return {float(kAtlasWidth), float(impl_->atlas_h)}; }
// In texels, from the centre of the first white texel to the centre of the last, so linear
// sampling reads nothing but white.
Rect Fonts::white_uv() const { return {{0.5f, 0.5f}, {1.5f, 1.5f}}; }
std::size_t Fonts::cached_layouts() const { return impl_->cache.size(); }
std::size_t Fonts::atlas_glyphs() const { return impl_->glyphs.size(); }
void Fonts::clear_atlas() { impl_->reset_atlas(); }

namespace {

// Mixes in the scale and every field same_job compares. Floats go in by their bits, so 0 and -0
// hash apart though they compare equal, which costs a second layout and nothing else.
std::uint64_t job_hash(const LayoutJob& j, float ppp) {
  std::uint64_t h = std::hash<std::string_view>{}(j.text);
  auto mix = [&h](std::uint64_t v) { h = Id::mix(h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2))); };
  auto bits = [](float f) { std::uint32_t u; std::memcpy(&u, &f, 4); return std::uint64_t(u); };
  mix(bits(j.font.size));
  mix(std::uint64_t(j.font.family));
  mix(std::uint64_t(j.color.r) | std::uint64_t(j.color.g) << 8 | std::uint64_t(j.color.b) << 16 |
      std::uint64_t(j.color.a) << 24);
  mix(bits(j.wrap_width));
  mix(j.max_rows);
  mix(j.break_anywhere);
  mix(std::hash<std::string_view>{}(j.overflow));
  mix(bits(j.line_height));
  mix(bits(ppp));
  return h;
}

// Guards against two jobs with the same hash. A new LayoutJob field that affects the result must
// be added here, or layout returns a stale galley.
bool same_job(const LayoutJob& a, const LayoutJob& b) {
  return a.text == b.text && a.font == b.font && a.color == b.color && a.wrap_width == b.wrap_width &&
         a.max_rows == b.max_rows && a.break_anywhere == b.break_anywhere && a.overflow == b.overflow &&
         a.line_height == b.line_height;
}

}  // namespace

// There is one entry per hash, so colliding jobs replace each other and are laid out again. A hit
// is stamped with the current pass, which keeps it through end_pass.
std::shared_ptr<const Galley> Fonts::layout(const LayoutJob& job) {
  std::uint64_t h = job_hash(job, impl_->ppp);
  auto it = impl_->cache.find(h);
  if (it != impl_->cache.end() && it->second.ppp == impl_->ppp && same_job(it->second.job, job)) {
    it->second.used = impl_->pass;
    return it->second.galley;
  }
  auto g = impl_->do_layout(job);
  impl_->cache[h] = Impl::CacheEntry{job, impl_->ppp, g, impl_->pass};
  return g;
}

std::shared_ptr<const Galley> Fonts::layout_line(std::string_view text, FontId font, Color32 color) {
  LayoutJob job;
  job.text = std::string(text);
  job.font = font;
  job.color = color;
  return layout(job);
}

namespace {
// Format characters that shape or order text but have no look of their own
// (bidirectional marks, embeddings and isolates, zero-width space and joiners,
// the byte order mark): they take no room and never show a missing-glyph box.
// Localised messages wrap their arguments in isolates.
bool invisible(char32_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}
}  // namespace

// Measures every character, splits the text into rows, shortens the last row if there are too
// many, then places glyphs and carets. The chars, adv and caret arrays share one index, which each
// step must preserve.
std::shared_ptr<Galley> Fonts::Impl::do_layout(const LayoutJob& job) {
  auto g = std::make_shared<Galley>();
  g->pixels_per_point = ppp;
  std::u32string chars = decode_utf8(job.text);
  const FontFamily fam = job.font.family;
  // Glyphs are rasterized at whole pixel sizes: 13 points at a scale of 1.25 is 16.25, so 16.
  const auto px = std::uint32_t(std::clamp(std::lround(job.font.size * ppp), 1L, 512L));
  const float scale = 1.0f / ppp;
  const Face& primary = faces[fam == FontFamily::Semibold ? 1 : 0];
  const float row_h = job.line_height > 0 ? job.line_height : job.font.size * (primary.ascent + primary.descent);
  // Extra line height is split evenly above and below the text. At size 10 with 0.9 and 0.25 the
  // natural height is 11.5; a line height of 15.5 puts the baseline at 11.
  const float ascent = job.font.size * primary.ascent + (row_h - job.font.size * (primary.ascent + primary.descent)) / 2;
  const float box_adv = job.font.size * 0.6f;

  // The glyph of a character at this size, or none when no face has it.
  // ASCII is looked up once per layout: long Latin texts repeat few characters.
  std::array<const GlyphInfo*, 128> ascii{};
  // Needed beside the pointers because null is itself an answer: no face has the character.
  std::array<bool, 128> ascii_done{};
  auto resolve = [&](char32_t c) -> const GlyphInfo* {
    if (c < 128 && ascii_done[c]) return ascii[c];
    auto [fi, gid] = lookup(fam, c);
    const GlyphInfo* gi = fi < 0 ? nullptr : &glyph(fi, gid, px);
    if (c < 128) {
      ascii[c] = gi;
      ascii_done[c] = true;
    }
    return gi;
  };
  auto advance_of = [&](char32_t c) -> float {
    if (c == '\n' || invisible(c)) return 0;
    // A tab counts as one space; the drawing loop makes the same swap, and the two must stay in
    // step.
    if (c == '\t') c = ' ';
    const GlyphInfo* gi = resolve(c);
    return gi ? gi->advance * scale : box_adv;
  };
  std::vector<float> adv(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) adv[i] = advance_of(chars[i]);

  // Break opportunities, asked of ICU only when wrapping is needed.
  std::vector<bool> can_break;
  const bool wraps = std::isfinite(job.wrap_width);
  float total = 0;
  for (float a : adv) total += a;
  // The total spans all lines, so if it fits, each line does too and ICU need not be asked.
  if (wraps && !job.break_anywhere && total > job.wrap_width && breaker) {
    can_break.assign(chars.size() + 1, false);
    icu::UnicodeString us = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(chars.data()),
                                                          std::int32_t(chars.size()));
    // The iterator refers to this string rather than copying it, so it must stay alive and
    // unchanged through the loop below.
    breaker->setText(us);
    // Map UTF-16 offsets back to code point indices.
    std::vector<std::size_t> cp_of(std::size_t(us.length()) + 1, 0);
    // A character outside the basic plane takes two UTF-16 units. For a letter, an emoji and a
    // letter, cp_of becomes 0, 1, 1, 2, 3.
    for (std::int32_t u = 0, c = 0; u < us.length(); ++c) {
      std::int32_t next = us.moveIndex32(u, 1);
      for (std::int32_t k = u; k < next; ++k) cp_of[std::size_t(k)] = std::size_t(c);
      u = next;
      cp_of[std::size_t(u)] = std::size_t(c + 1);
    }
    for (std::int32_t b = breaker->first(); b != icu::BreakIterator::DONE; b = breaker->next())
      can_break[cp_of[std::size_t(b)]] = true;
  }

  // Rows: [first, end) ranges.
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  std::size_t first = 0;
  float x = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] == '\n') {
      // The newline belongs to the row it ends. A text that ends in one therefore gets a further
      // empty row from the last push, where the caret can stand.
      rows.push_back({first, i + 1});
      first = i + 1;
      x = 0;
      continue;
    }
    // Requiring i > first gives each wrapped row at least one character, so a width narrower than
    // a glyph still makes progress.
    if (wraps && i > first && x + adv[i] > job.wrap_width) {
      std::size_t cut = i;
      if (!job.break_anywhere && !can_break.empty()) {
        // Walks back to the nearest break. With "ab cd", 10 per character and a width of 45, i = 4
        // overflows and the cut falls at 3. With no break in the row, the word is split at i.
        std::size_t b = i;
        while (b > first && !can_break[b]) --b;
        if (b > first) cut = b;
      }
      rows.push_back({first, cut});
      first = cut;
      x = 0;
      // The characters carried over to the new row have to be measured again.
      for (std::size_t k = cut; k < i; ++k) x += adv[k];
    }
    x += adv[i];
  }
  rows.push_back({first, chars.size()});

  // Cut to max_rows, shortening the last row so the overflow mark fits.
  std::u32string mark;
  if (job.max_rows > 0 && rows.size() > job.max_rows) {
    rows.resize(job.max_rows);
    auto& last = rows.back();
    mark = decode_utf8(job.overflow);
    float mark_w = 0;
    for (char32_t c : mark) mark_w += advance_of(c);
    // A width of 100 and a mark of 12 leave 88 for text. If the mark is wider than the row, the
    // limit is negative and the mark stands alone.
    float limit = wraps ? job.wrap_width - mark_w : std::numeric_limits<float>::infinity();
    float w = 0;
    std::size_t end = last.first;
    while (end < last.second && chars[end] != '\n' && w + adv[end] <= limit) w += adv[end++];
    last.second = end;
    g->elided = true;
  }
  std::size_t kept = rows.empty() ? 0 : rows.back().second;
  g->chars.assign(chars.begin(), chars.begin() + std::ptrdiff_t(kept));
  g->chars += mark;
  if (!mark.empty()) {
    rows.back().second = g->chars.size();
    // The mark's advances go in at the cut, so that adv matches the shortened text; the entries
    // behind them are not read again.
    for (char32_t c : mark) adv.insert(adv.begin() + std::ptrdiff_t(kept++), advance_of(c));
  }

  g->caret_x.assign(g->chars.size() + 1, 0);
  g->caret_row.assign(g->chars.size() + 1, 0);
  float width = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    GalleyRow row;
    row.top = float(r) * row_h;
    row.height = row_h;
    row.first = rows[r].first;
    row.end = rows[r].second;
    float cx = 0;
    const float baseline = row.top + ascent;
    for (std::size_t i = row.first; i < row.end; ++i) {
      g->caret_x[i] = cx;
      g->caret_row[i] = std::uint32_t(r);
      char32_t c = g->chars[i];
      if (c == '\n' || invisible(c)) continue;
      if (c == '\t') c = ' ';
      const GlyphInfo* found = resolve(c);
      if (!found) {
        // Control characters without a glyph take up room but show no box.
        if (c >= 0x20) {
          GlyphQuad q;
          q.rect = {{cx + box_adv * 0.1f, baseline - job.font.size * 0.7f}, {cx + box_adv * 0.9f, baseline}};
          q.color = job.color;
          q.missing = true;
          g->glyphs.push_back(q);
        }
      } else {
        const GlyphInfo& gi = *found;
        if (gi.w > 0) {
          GlyphQuad q;
          // Snapping to whole pixels keeps the bitmap sharp, while cx keeps its fraction so errors
          // do not add up: at scale 2, 10.3 is drawn at 10.5.
          float gx = std::round(cx * ppp) / ppp + float(gi.left) * scale;
          float gy = std::round(baseline * ppp) / ppp - float(gi.top) * scale;
          q.rect = Rect::from_min_size({gx, gy}, {float(gi.w) * scale, float(gi.h) * scale});
          q.uv = Rect::from_min_size({float(gi.ax), float(gi.ay)}, {float(gi.w), float(gi.h)});
          q.color = job.color;
          g->glyphs.push_back(q);
        }
      }
      cx += adv[i];
    }
    // After a newline the next slot belongs to the following row, so the end caret goes on the
    // newline itself. At a wrap this slot is overwritten by the next row.
    std::size_t after = row.end > row.first && g->chars[row.end - 1] == '\n' ? row.end - 1 : row.end;
    g->caret_x[after] = cx;
    g->caret_row[after] = std::uint32_t(r);
    row.width = cx;
    width = std::max(width, cx);
    g->rows.push_back(row);
  }
  g->size = {width, float(rows.size()) * row_h};
  return g;
}

}  // namespace gui
