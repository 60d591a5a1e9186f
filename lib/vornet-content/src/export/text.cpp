/*
 * Turns UTF-8 label text into flattened glyph contours, using a list of FreeType faces tried in
 * order. LabelFonts opens the faces once and shares them; a Typesetter decodes the text, fetches
 * glyphs through load and keeps them in its own cache. On a cache miss load locks the shared faces
 * and picks one that maps the character, and draw sends its outline through Flatten. Glyphs are
 * stored in em units with y pointing down, so a single cached copy serves every font size and only
 * outline applies one.
 */
#include "vornet-content/export/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace vornet::content::marks::text {

namespace {
// Glyphs are loaded at this many pixels per em and scaled back to em units.
constexpr double kPpem = 1024;
// Largest distance allowed between a curve and its chords, in em units, unless the segment cap in
// Flatten is reached first.
constexpr double kFlatTolerance = 0.002;

// Copied freely as a plain record: it does not own the FT_Face, which Impl releases.
struct Face {
  FT_Face face = nullptr;
  bool usable = false;     // has a Unicode character map
  std::optional<std::size_t> weight_axis;
  std::vector<FT_Fixed> defaults;  // design coordinates of every axis
};
}  // namespace

struct LabelFonts::Impl {
  FT_Library library = nullptr;
  // FreeType reads a memory face from the caller's buffer without copying it, so these bytes must
  // stay in place as long as the faces are open.
  std::vector<FaceData> data;
  std::vector<Face> faces;
  // FreeType faces are not safe to use from several threads at once.
  mutable std::mutex lock;

  // Faces go before the library that made them. The body runs before the members are destroyed, so
  // the font bytes still exist while the faces close.
  ~Impl() {
    for (auto& f : faces) {
      if (f.face) FT_Done_Face(f.face);
    }
    if (library) FT_Done_FreeType(library);
  }
};

LabelFonts::LabelFonts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LabelFonts::~LabelFonts() = default;

std::expected<std::shared_ptr<const LabelFonts>, std::string> LabelFonts::make(std::vector<FaceData> faces) {
  if (faces.empty()) return std::unexpected(std::string("Label fonts are unavailable"));
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0) return std::unexpected(std::string("Label fonts are unavailable"));
  // Take ownership before opening anything, because the faces keep pointers into these buffers.
  impl->data = std::move(faces);
  for (const auto& d : impl->data) {
    Face f;
    const FT_Error err = FT_New_Memory_Face(impl->library, d.bytes.data(), static_cast<FT_Long>(d.bytes.size()),
                                            d.index, &f.face);
    // One unreadable face fails the whole set. Faces opened earlier are already in impl->faces, so
    // its destructor closes them on this return.
    if (err != 0) {
      const char* why = FT_Error_String(err);
      return std::unexpected(std::string("Cannot read label font: ") +
                             (why ? why : "unknown font error " + std::to_string(err)));
    }
    f.usable = FT_Select_Charmap(f.face, FT_ENCODING_UNICODE) == 0;
    FT_MM_Var* mm = nullptr;
    if (FT_HAS_MULTIPLE_MASTERS(f.face) && FT_Get_MM_Var(f.face, &mm) == 0) {
      // The default of each axis is kept because draw must pass a full coordinate list even when
      // it changes only the weight.
      for (FT_UInt a = 0; a < mm->num_axis; ++a) {
        f.defaults.push_back(mm->axis[a].def);
        if (mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't')) f.weight_axis = a;
      }
      FT_Done_MM_Var(impl->library, mm);
    }
    FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(kPpem));
    impl->faces.push_back(f);
  }
  return std::shared_ptr<const LabelFonts>(new LabelFonts(std::move(impl)));
}

namespace {
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > limit) return std::nullopt;
  return bytes;
}
}  // namespace

// Builds the lookup order: general Latin text first, then broad fallbacks, then single scripts. If
// no file can be read, make gets an empty list and reports the error.
std::expected<std::shared_ptr<const LabelFonts>, std::string> LabelFonts::system() {
  struct Source {
    std::string path;
    long index;
  };
  std::vector<Source> sources;
  const char* custom = std::getenv("VORNET_FONT");
  bool have_custom = false;
  // The custom font replaces the first entry only when it can be read and is at most 4 MiB;
  // otherwise the default path stays in use.
  if (custom && *custom) {
    if (auto bytes = read_file(custom, 4U << 20U)) have_custom = true;
  }
  sources.push_back({have_custom ? std::string(custom) : "/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf", 0});
  sources.push_back({"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0});
  sources.push_back({"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0});  // face 0 is JP
  for (const char* script : {"Arabic", "Hebrew", "Devanagari", "Bengali", "Tamil", "Telugu", "Kannada", "Malayalam",
                             "Gujarati", "Gurmukhi", "Thai", "Lao", "Khmer", "Myanmar", "Sinhala", "Ethiopic",
                             "Georgian", "Armenian"}) {
    sources.push_back({std::string("/usr/share/fonts/truetype/noto/NotoSans") + script + "-Regular.ttf", 0});
  }
  std::vector<FaceData> faces;
  for (const auto& s : sources) {
    // A face missing from this machine is left out of the lookup order.
    if (auto bytes = read_file(s.path, std::size_t{256} << 20U)) faces.push_back({std::move(*bytes), s.index});
  }
  return make(std::move(faces));
}

namespace {
using Contour = std::vector<Point>;

class Flatten {
 public:
  // A new contour ends the previous one, since FreeType's callbacks include no separate close
  // event. The sign of y flips because font outlines point up and the output points down.
  void move_to(double x, double y) {
    finish();
    current_.push_back(pt(x, -y));
  }
  void line_to(double x, double y) { current_.push_back(pt(x, -y)); }
  void quad_to(double cx, double cy, double x, double y) {
    const Point p0 = last(), c = pt(cx, -cy), p = pt(x, -y);
    // The length of the second difference measures the bend. Splitting a quadratic into n equal
    // steps leaves an error of at most d / (4 n²), hence the factor 0.25 below.
    const double d = std::hypot(p0.x - 2.0 * c.x + p.x, p0.y - 2.0 * c.y + p.y);
    const int n = segments(d * 0.25);
    for (int i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / n, u = 1 - t;
      current_.push_back(pt(u * u * p0.x + 2 * u * t * c.x + t * t * p.x, u * u * p0.y + 2 * u * t * c.y + t * t * p.y));
    }
  }
  void cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    const Point p0 = last(), c1 = pt(c1x, -c1y), c2 = pt(c2x, -c2y), p = pt(x, -y);
    // A cubic has two second differences; the larger one bounds the error by 0.75 d / n².
    const double d = std::max(std::hypot(p0.x - 2.0 * c1.x + c2.x, p0.y - 2.0 * c1.y + c2.y),
                              std::hypot(c1.x - 2.0 * c2.x + p.x, c1.y - 2.0 * c2.y + p.y));
    const int n = segments(d * 0.75);
    for (int i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / n, u = 1 - t;
      current_.push_back(pt(u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p.x,
                            u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p.y));
    }
  }
  void close() { finish(); }
  std::vector<Contour> take() {
    finish();
    return std::move(contours_);
  }

 private:
  static Point pt(double x, double y) { return {static_cast<float>(x), static_cast<float>(y)}; }
  // Solves the error bound for n. A quadratic with d = 0.16 gives 0.04 / 0.002 = 20, whose root
  // 4.47 rounds up to 5 segments. The negated test also sends NaN to 1, and 16 caps the points per
  // curve.
  static int segments(double scaled) {
    const double n = std::ceil(std::sqrt(scaled / kFlatTolerance));
    if (!(n >= 1)) return 1;
    return static_cast<int>(std::min(n, 16.0));
  }
  Point last() const { return current_.empty() ? Point{} : current_.back(); }
  // Fewer than three points enclose no area, so such contours are dropped. The clear leaves the
  // moved-from vector ready for reuse.
  void finish() {
    if (current_.size() >= 3) contours_.push_back(std::move(current_));
    current_.clear();
  }
  std::vector<Contour> contours_;
  Contour current_;
};

// Outline coordinates are 26.6 fixed point at kPpem pixels per em: 32768 is 512 pixels, or 0.5 em.
double em(FT_Pos v) { return static_cast<double>(v) / 64.0 / kPpem; }

// These callbacks get the Flatten object back through the user pointer. Returning 0 tells FreeType
// to go on; any other value would stop the outline.
int ft_move(const FT_Vector* to, void* user) {
  static_cast<Flatten*>(user)->move_to(em(to->x), em(to->y));
  return 0;
}
int ft_line(const FT_Vector* to, void* user) {
  static_cast<Flatten*>(user)->line_to(em(to->x), em(to->y));
  return 0;
}
int ft_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  static_cast<Flatten*>(user)->quad_to(em(c->x), em(c->y), em(to->x), em(to->y));
  return 0;
}
int ft_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  static_cast<Flatten*>(user)->cubic_to(em(c1->x), em(c1->y), em(c2->x), em(c2->y), em(to->x), em(to->y));
  return 0;
}

bool invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         c == 0xAD || c == 0xFEFF || (c >= 0x2060 && c <= 0x206F);
}

bool whitespace(char32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The caller must hold the font lock, as this changes the variation and the glyph slot of a shared
// face. A failed load gives an empty glyph with no advance.
Glyph draw(const Face& f, FT_UInt index, Weight weight) {
  Glyph g;
  if (!f.defaults.empty()) {
    std::vector<FT_Fixed> coords = f.defaults;
    // Design coordinates are 16.16 fixed point, so weight 600 is passed as 600 * 65536. Both
    // weights are set explicitly, since the face may still hold the one drawn before.
    if (f.weight_axis) coords[*f.weight_axis] = (weight == Weight::Semibold ? 600 : 400) * 65536L;
    FT_Set_Var_Design_Coordinates(f.face, static_cast<FT_UInt>(coords.size()), coords.data());
  }
  if (FT_Load_Glyph(f.face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return g;
  // The linear advance is a 16.16 pixel value that is not rounded to whole pixels, so it scales
  // cleanly to any size.
  const double advance = static_cast<double>(f.face->glyph->linearHoriAdvance) / 65536.0 / kPpem;
  g.advance = std::isfinite(advance) ? static_cast<float>(advance) : 0;
  // A glyph without an outline still keeps its advance, so the text after it does not shift.
  if (f.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return g;
  Flatten pen;
  FT_Outline_Funcs funcs{ft_move, ft_line, ft_conic, ft_cubic, 0, 0};
  if (FT_Outline_Decompose(&f.face->glyph->outline, &funcs, &pen) != 0) return g;
  g.contours = pen.take();
  return g;
}
}  // namespace

// The first usable face that maps the character wins, so the face order decides the look. Control
// and formatting characters return early with no contours and no advance, which includes tabs and
// line breaks.
Glyph load(const LabelFonts& fonts, char32_t c, Weight weight) {
  if (invisible(c)) return {};
  const auto& impl = fonts.impl();
  std::lock_guard guard(impl.lock);
  for (const auto& f : impl.faces) {
    if (!f.usable) continue;
    if (const FT_UInt index = FT_Get_Char_Index(f.face, c); index != 0) return draw(f, index, weight);
  }
  // Special spaces that no face maps borrow the ordinary space rather than showing a missing-glyph
  // box.
  if (c >= 0x85 && whitespace(c)) {
    for (const auto& f : impl.faces) {
      if (!f.usable) continue;
      if (const FT_UInt index = FT_Get_Char_Index(f.face, U' '); index != 0) return draw(f, index, weight);
    }
  }
  // Glyph 0 is the font's missing-glyph shape, taken from the first face.
  if (!impl.faces.empty()) return draw(impl.faces.front(), 0, weight);
  return {};
}

// Malformed input never fails: each bad byte becomes U+FFFD and decoding resumes at the next byte.
// E2 82 AC yields U+20AC, while a cut-off E2 82 yields two replacements.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5U) == 6 ? 2 : (b >> 4U) == 14 ? 3 : (b >> 3U) == 30 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1FU) : len == 3 ? (b & 0x0FU) : (b & 0x07U);
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cb & 0xC0U) != 0x80) ok = false;
      c = (c << 6U) | (cb & 0x3FU);
    }
    // Reject overlong forms, surrogates and values above U+10FFFF, which have the right bit
    // pattern but are not valid UTF-8.
    if (ok && ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
               (c >= 0xD800 && c <= 0xDFFF))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

// Line metrics come from the first face alone, even when fallbacks supply glyphs. Without fonts or
// faces, the members keep their initial values.
Typesetter::Typesetter(std::shared_ptr<const LabelFonts> fonts) : fonts_(std::move(fonts)) {
  if (!fonts_) return;
  const auto& impl = fonts_->impl();
  std::lock_guard guard(impl.lock);
  if (!impl.faces.empty()) {
    const auto& f = impl.faces.front();
    if (!f.defaults.empty()) {
      // Return to the default design first, because another Typesetter may have left the shared
      // face at a different weight.
      std::vector<FT_Fixed> coords = f.defaults;
      FT_Set_Var_Design_Coordinates(f.face, static_cast<FT_UInt>(coords.size()), coords.data());
    }
    const double upem = f.face->units_per_EM;
    if (upem > 0) {
      ascent_ = static_cast<float>(f.face->ascender / upem);
      descent_ = static_cast<float>(f.face->descender / upem);
    }
  }
}

const Glyph& Typesetter::glyph(char32_t c, Weight w) {
  const auto key = std::pair{c, w};
  auto it = cache_.find(key);
  if (it == cache_.end()) it = cache_.emplace(key, fonts_ ? load(*fonts_, c, w) : Glyph{}).first;
  return it->second;
}

// The result is in em units, without kerning: advances of 0.6 and 0.7 give 1.3, which is 26 at
// size 20.
float Typesetter::width(std::string_view text, Weight weight) {
  float w = 0;
  for (char32_t c : decode_utf8(text)) w += glyph(c, weight).advance;
  return w;
}

// The origin is the top left of the line, not the baseline. With origin.y 100, size 20 and ascent
// 0.9 the baseline lies at 118, and contour points above it have negative y.
std::vector<std::vector<Point>> Typesetter::outline(std::string_view text, Weight weight, Point origin, float size) {
  std::vector<std::vector<Point>> out;
  const float baseline = origin.y + size * ascent_;
  float pen = origin.x;
  for (char32_t c : decode_utf8(text)) {
    const auto& g = glyph(c, weight);
    for (const auto& contour : g.contours) {
      std::vector<Point> placed;
      placed.reserve(contour.size());
      for (const auto& p : contour) placed.push_back({pen + p.x * size, baseline + p.y * size});
      out.push_back(std::move(placed));
    }
    pen += g.advance * size;
  }
  return out;
}

}  // namespace vornet::content::marks::text
