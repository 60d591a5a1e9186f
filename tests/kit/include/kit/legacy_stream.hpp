#pragma once
// Builds legacy SketchUp object streams: little-endian values, serialised
// Unicode strings, class declarations and references numbered like the stream
// numbers them, the common class bodies, and whole files around a model table.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

class LegacyStream {
 public:
  using Bytes = std::vector<unsigned char>;

  // `version` decides the optional parts of bodies; `first_slot` is the
  // stream number of the first class or object written.
  explicit LegacyStream(std::int32_t version = 15, std::uint32_t first_slot = 1)
      : version_(version), next_slot_(first_slot) {}

  LegacyStream& u8(std::uint8_t v);
  LegacyStream& u16(std::uint16_t v);
  LegacyStream& u32(std::uint32_t v);
  LegacyStream& f64(double v);
  LegacyStream& reals(std::initializer_list<double> values);
  LegacyStream& zeros(std::size_t n);
  LegacyStream& raw(const Bytes& bytes);
  LegacyStream& text(std::string_view ascii);  // FF FE FF, count, UTF-16LE
  // Overwrites four bytes at `at` (a count written before its list).
  LegacyStream& patch_u32(std::size_t at, std::uint32_t v);

  // Starts a new object of `cls`: a declaration the first time, then a class
  // reference. Returns the object's stream number.
  std::uint32_t begin(std::string_view cls, std::uint16_t schema = 1);
  LegacyStream& null_ref() { return u16(0); }
  LegacyStream& back_ref(std::uint32_t slot);        // short or big form
  LegacyStream& class_ref_tag(std::uint32_t slot);   // short or big form
  LegacyStream& declare(std::string_view cls, std::uint16_t schema = 1);  // raw declaration, numbered
  void skip_slots(std::uint32_t n) { next_slot_ += n; }

  // Common bodies (each starts its object).
  LegacyStream& preamble();  // null attribute container (+ flags byte from version 17)
  LegacyStream& drawing(std::uint16_t material = 0, std::uint16_t layer = 0, bool hidden = false);
  std::uint32_t vertex(double x, double y, double z);
  std::uint32_t edge(std::uint32_t from, std::uint32_t to);
  std::uint32_t layer(std::string_view name, std::uint8_t r = 1, std::uint8_t g = 2, std::uint8_t b = 3,
                      bool hidden = false);
  std::uint32_t material(std::string_view name, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                         double transparency = 0.0);
  // A face whose one loop runs through `edges` (edge uses written inline).
  std::uint32_t face(const std::vector<std::uint32_t>& edges, std::uint16_t material = 0,
                     std::uint16_t layer = 0);

  [[nodiscard]] const Bytes& bytes() const { return bytes_; }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] std::uint32_t next_slot() const { return next_slot_; }
  [[nodiscard]] std::int32_t version() const { return version_; }

 private:
  std::int32_t version_;
  std::uint32_t next_slot_;
  std::map<std::string, std::uint32_t, std::less<>> classes_;
  Bytes bytes_;
};

// A legacy file: the two header strings, `filler` bytes, then the body.
std::vector<unsigned char> legacy_file(std::string_view version, const std::vector<unsigned char>& body,
                                       std::size_t filler = 16);

// A model table as the walk expects it: a material count and materials, the
// layer count and layers, a back-reference to the first layer, a definition
// count of 0 and the root entities written by `roots`, which returns their count.
template <typename Roots>
LegacyStream model_stream(std::int32_t version, Roots roots, std::uint32_t first_slot = 50,
                          std::uint32_t materials = 1) {
  LegacyStream s(version, first_slot);
  s.u32(materials);
  for (std::uint32_t i = 0; i < materials; ++i) {
    s.material(i == 0 ? "Red" : "Red" + std::to_string(i), 200, 10, static_cast<std::uint8_t>(10 + i));
  }
  s.u32(0);
  if (version > 16) s.u8(0);
  s.u32(1);
  const std::uint32_t layer0 = s.layer("Layer0");
  s.back_ref(layer0);
  s.u32(0);
  const std::size_t count_at = s.size();
  s.u32(0);
  s.patch_u32(count_at, roots(s));
  return s;
}

// A version 15 file with two red triangles side by side on the ground, each
// four inches wide: the left one (x 0 to 4) on Layer0, the right one (x 10 to
// 14) on the tag "Hidden", which the file hides.
std::vector<unsigned char> legacy_model_with_a_hidden_tag();

// A version 15 file saved with "Frame" current and Layer0 hidden, its triangles
// four inches wide on the ground: a ground triangle (x 0 to 4) on Layer0, one
// (x 10 to 14) on "Frame", and a component "Post" placed on "Frame" at x 20
// whose own triangle lies on Layer0 and so shows with its placement.
std::vector<unsigned char> legacy_model_with_layer0_hidden();

// A SketchUp 8 file (layer records without the flag byte's later company) with
// a red triangle on Layer0 (x 0 to 4), one on the hidden tag "Jig" (x 10 to
// 14) and a component placed at x 20; it holds as many definitions as
// Layer0's stream number, so the definition count after the layer table
// reads like a second layer reference.
std::vector<unsigned char> legacy_version8_model_with_a_hidden_tag();

}  // namespace kit
