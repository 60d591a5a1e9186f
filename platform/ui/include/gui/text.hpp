#pragma once
// Laid-out text. Fonts own the FreeType faces (interface face in two weights,
// fallback faces for CJK and other scripts) and a glyph atlas filled on
// demand; layouts are cached by the hash of (job, scale) and evicted when a
// pass did not use them.
#include <gui/shape.hpp>

#include <expected>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

enum class FontFamily : std::uint8_t { Proportional, Semibold };

struct FontId {
  float size = 14;
  FontFamily family = FontFamily::Proportional;
  constexpr bool operator==(const FontId&) const = default;
};

struct LayoutJob {
  std::string text;
  FontId font;
  Color32 color = Color32::white();
  float wrap_width = std::numeric_limits<float>::infinity();  // points
  std::uint32_t max_rows = 0;                                   // 0 = unlimited
  bool break_anywhere = false;                                  // else at ICU line-break opportunities
  std::string overflow = "\u2026";                              // appended where max_rows cuts the text
  float line_height = 0;                                        // 0 = the font's own
};

struct GlyphQuad {
  Rect rect;            // points, relative to the galley's top-left
  Rect uv;              // atlas pixels
  Color32 color;
  bool missing = false;  // no face has the character: a replacement box
};

struct GalleyRow {
  float top = 0, height = 0, width = 0;
  std::size_t first = 0, end = 0;  // characters [first, end) of the text
};

struct Galley {
  std::u32string chars;          // the characters laid out (after any cut)
  std::vector<float> caret_x;    // x before each character and after the last, row-relative
  std::vector<std::uint32_t> caret_row;
  std::vector<GlyphQuad> glyphs;
  std::vector<GalleyRow> rows;
  Vec2 size;
  bool elided = false;
  float pixels_per_point = 1;
  Vec2 caret_pos(std::size_t index) const;  // top-left of the caret before character `index`
  std::size_t index_at(Vec2 pos) const;     // nearest caret index to a point
};

class Fonts {
 public:
  struct Faces {
    std::string interface_face;     // variable face with a weight axis
    std::vector<std::string> fallback;  // tried in order
  };
  // The installed interface face (Inter), Droid Sans Fallback and Noto CJK.
  static Faces default_faces();
  static std::expected<std::shared_ptr<Fonts>, std::string> load(const Faces& faces);
  ~Fonts();

  void begin_pass(float pixels_per_point);
  void end_pass();  // drops layouts not used since begin_pass
  std::shared_ptr<const Galley> layout(const LayoutJob& job);
  std::shared_ptr<const Galley> layout_line(std::string_view text, FontId font, Color32 color);
  float row_height(FontId font) const;

  // Changes of the atlas since the last call; `whole` sends it entire (a
  // renderer that has not seen it yet).
  std::vector<TextureDelta> take_deltas(bool whole = false);
  std::uint64_t atlas_generation() const;  // changes when the atlas is rebuilt
  Vec2 atlas_size() const;
  Rect white_uv() const;  // atlas pixels of an opaque texel
  std::size_t cached_layouts() const;
  std::size_t atlas_glyphs() const;
  // Drops every rasterised glyph and layout (the atlas is sent again whole).
  void clear_atlas();

  struct Impl;

 private:
  explicit Fonts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// UTF-8 to code points, ill-formed bytes as U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);

}  // namespace gui
