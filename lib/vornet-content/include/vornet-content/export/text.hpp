#pragma once
// Label text as filled glyph outlines: one glyph per character, looked up in
// an ordered list of faces, placed side by side by advance (no shaping), and
// flattened from the unhinted outline into short line segments.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-content/export/marks.hpp"

namespace vornet::content::marks::text {

struct FaceData {
  std::vector<std::uint8_t> bytes;
  long index = 0;  // face index inside a collection
};

enum class Weight { Regular, Semibold };

struct Glyph {
  std::vector<std::vector<Point>> contours;  // em units, y down
  float advance = 0;
};

class LabelFonts {
 public:
  static std::expected<std::shared_ptr<const LabelFonts>, std::string> make(std::vector<FaceData> faces);
  // The interface face (or the file named by VORNET_FONT) and the fallback
  // faces from the system font folders, in lookup order.
  static std::expected<std::shared_ptr<const LabelFonts>, std::string> system();
  ~LabelFonts();
  LabelFonts(const LabelFonts&) = delete;
  LabelFonts& operator=(const LabelFonts&) = delete;

  struct Impl;
  [[nodiscard]] const Impl& impl() const { return *impl_; }

 private:
  explicit LabelFonts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

Glyph load(const LabelFonts& fonts, char32_t character, Weight weight);

class Typesetter {
 public:
  explicit Typesetter(std::shared_ptr<const LabelFonts> fonts);

  float width(std::string_view text, Weight weight);
  std::vector<std::vector<Point>> outline(std::string_view text, Weight weight, Point origin, float size);
  [[nodiscard]] float ascent() const { return ascent_; }
  [[nodiscard]] float descent() const { return descent_; }

 private:
  const Glyph& glyph(char32_t c, Weight w);
  std::shared_ptr<const LabelFonts> fonts_;
  std::map<std::pair<char32_t, Weight>, Glyph> cache_;
  float ascent_ = 0.9F, descent_ = -0.25F;
};

// Decodes UTF-8; malformed bytes become U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

}  // namespace vornet::content::marks::text
