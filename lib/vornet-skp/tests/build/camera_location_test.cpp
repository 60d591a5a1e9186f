// Home camera, project location, and the material and texture conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "vornet-skp/build/appearance.hpp"
#include "vornet-skp/build/camera.hpp"
#include "vornet-skp/build/identity.hpp"

namespace {

using namespace vornet_skp;
using decoded::records::AttributeDictionaries;
using decoded::records::ParsedAttribute;

decoded::RawCamera saved(decoded::Point eye, decoded::Point target, double fov = 35, bool ortho = false) {
  decoded::RawCamera c;
  c.eye = eye;
  c.target = target;
  c.field_of_view = fov;
  c.orthographic = ortho;
  return c;
}

// Covers unit scaling, the direction, the view angle and the two reasons for refusing a saved
// camera.
TEST(Camera, OpeningView) {
  const auto c = saved({100, 0, 0}, {100, 50, 0});
  const auto camera = camera::opening(&c);
  ASSERT_TRUE(camera);
  // The eye is scaled by 0.0254, so 100 becomes 2.54, while the direction is the normalized step
  // from eye to target.
  EXPECT_DOUBLE_EQ(camera->eye[0], 2.54);
  EXPECT_EQ(camera->direction, (std::array<double, 3>{0, 1, 0}));
  ASSERT_TRUE(camera->field_of_view);
  EXPECT_NEAR(*camera->field_of_view, 1.1431, 1e-4);
  // The saved 35 degrees are widened to the diagonal of a 16:9 picture: tan(17.5°) is about
  // 0.3153, times 2.0398 gives 0.643, and twice its arctangent is about 1.1431 radians.
  EXPECT_DOUBLE_EQ(*camera->field_of_view, 2 * std::atan(std::tan(35 * 0.017453292519943295 / 2) *
                                                         std::hypot(1.7777777777777777, 1.0)));
  // Angles of 0.5, 171 and NaN and an orthographic camera cost only the field of view; the view
  // itself must survive.
  for (const auto& without : {saved({100, 0, 0}, {100, 50, 0}, 0.5), saved({100, 0, 0}, {100, 50, 0}, 171),
                              saved({100, 0, 0}, {100, 50, 0}, NAN), saved({100, 0, 0}, {100, 50, 0}, 35, true)}) {
    const auto view = camera::opening(&without);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->field_of_view);
    EXPECT_EQ(view->direction, (std::array<double, 3>{0, 1, 0}));
  }
  EXPECT_EQ(camera::opening(nullptr).error(), "SketchUp view has no saved camera");
  // The two points differ, but 1e-300 squared underflows to zero in a double, so a direction must
  // not be made from it.
  const auto tiny = saved({0, 0, 0}, {0, 0, 1e-300});
  EXPECT_EQ(camera::opening(&tiny).error(), "SketchUp saved view has no usable direction");
  const auto far = saved({INFINITY, 0, 0}, {0, 0, 0});
  ASSERT_FALSE(camera::opening(&far));
  EXPECT_EQ(camera::opening(&far).error(), "SketchUp saved view has no usable direction");
}

// Real and Integer stay separate kinds because the tests check where an integer or a text is
// accepted in place of the expected kind.
ParsedAttribute real(double v) { return ParsedAttribute{ParsedAttribute::Real{v}}; }
ParsedAttribute integer(std::int64_t v) { return ParsedAttribute{ParsedAttribute::Integer{v}}; }
ParsedAttribute text(std::string v) { return ParsedAttribute{ParsedAttribute::Text{std::move(v)}}; }
ParsedAttribute boolean(bool v) { return ParsedAttribute{ParsedAttribute::Boolean{v}}; }

// With no dictionaries at all, every value comes from the default site. The offset is in minutes,
// so -420 is seven hours west.
TEST(Location, DefaultSite) {
  const auto l = location::location({});
  ASSERT_TRUE(l.coordinates);
  EXPECT_DOUBLE_EQ(l.coordinates->latitude, 40.017);
  EXPECT_DOUBLE_EQ(l.coordinates->longitude, -105.283);
  EXPECT_EQ(l.north, 90.0);
  EXPECT_EQ(l.utc_offset, -420);
  EXPECT_EQ(l.city, "Boulder (CO)");
  EXPECT_FALSE(l.summer_time);
}

TEST(Location, PositionRules) {
  AttributeDictionaries d;
  // Both dictionaries hold a complete position. With the flag false ShadowInfo wins, and its
  // integer longitude counts as a number.
  d["GeoReference"] = {{"Latitude", real(10)}, {"Longitude", real(20)}, {"UsesGeoReferencing", boolean(false)}};
  d["ShadowInfo"] = {{"Latitude", real(30)}, {"Longitude", integer(40)}};
  EXPECT_EQ(location::location(d).coordinates->latitude, 30);
  d["GeoReference"]["UsesGeoReferencing"] = boolean(true);
  EXPECT_EQ(location::location(d).coordinates->latitude, 10);
  d["GeoReference"]["UsesGeoReferencing"] = boolean(false);
  // Latitude 91 is out of range, so the position falls back to GeoReference although its flag is
  // false.
  d["ShadowInfo"]["Latitude"] = real(91);
  EXPECT_EQ(location::location(d).coordinates->latitude, 10);
  // Text is not read as a number. The latitude is made valid again so that the longitude alone
  // causes the fallback.
  d["ShadowInfo"]["Longitude"] = text("40");
  d["ShadowInfo"]["Latitude"] = real(30);
  const auto l = location::location(d);
  EXPECT_EQ(l.coordinates->latitude, 10);
  // 20 / 15 is 1.33 hours, which rounds to 1 hour or 60 minutes.
  EXPECT_EQ(l.utc_offset, 60);  // from longitude 20
  // The default city must not be attached to a position that came from the dictionaries.
  EXPECT_FALSE(l.city);
}

TEST(Location, SunSettings) {
  struct Case {
    const char* key;
    ParsedAttribute value;
    std::optional<double> north;
    std::optional<std::int32_t> offset;
  };
  // North is 90 minus the angle, wrapped into a full circle: 120 gives -30 and so 330. TZOffset is
  // in hours, so -7.5 gives -450. The values 24 and 2^40 are refused, and longitude 8.5 then gives
  // 0.57 hours, rounded to 60 minutes.
  const std::vector<Case> cases{
      {"NorthAngle", real(30), 60, std::nullopt},       {"NorthAngle", real(120), 330, std::nullopt},
      {"NorthAngle", integer(-30), 120, std::nullopt},  {"TZOffset", real(-7.5), std::nullopt, -450},
      {"TZOffset", real(24), std::nullopt, 60},         {"TZOffset", integer(1LL << 40), std::nullopt, 60},
  };
  for (const auto& c : cases) {
    AttributeDictionaries d;
    d["ShadowInfo"] = {{"Latitude", real(47)}, {"Longitude", real(8.5)}, {c.key, c.value}};
    const auto l = location::location(d);
    if (c.north) {
      EXPECT_EQ(l.north, *c.north) << c.key;
    }
    if (c.offset) {
      EXPECT_EQ(l.utc_offset, *c.offset) << c.key;
    }
  }
  AttributeDictionaries west;
  west["TempShadowInfo"] = {{"Latitude", real(0)}, {"Longitude", real(-172.5)}, {"City", text("   ")},
                            {"DaylightSavings", integer(1)}};
  const auto l = location::location(west);
  // -172.5 / 15 is -11.5 hours, so this pins rounding halves away from zero: -12 hours, or -720
  // minutes.
  EXPECT_EQ(l.utc_offset, -720);
  // A city of blanks counts as absent, and the integer 1 is not accepted as a boolean.
  EXPECT_FALSE(l.city);
  EXPECT_FALSE(l.summer_time);
  // Trimming must come before the cut to 256: cutting first would count the two leading blanks and
  // leave only 254 letters.
  west["TempShadowInfo"]["City"] = text("  " + std::string(300, 'x') + " ");
  west["TempShadowInfo"]["DaylightSavings"] = boolean(true);
  EXPECT_EQ(location::location(west).city, std::string(256, 'x'));
  EXPECT_EQ(location::location(west).summer_time, true);
  // With no position and a refused offset, the default site's offset is used.
  AttributeDictionaries fallback;
  fallback["ShadowInfo"] = {{"TZOffset", real(24)}};
  EXPECT_EQ(location::location(fallback).utc_offset, -420);
}

// Writes the signature, an IHDR chunk header and big-endian dimensions, then pads with zeros or
// cuts to size. The full 33 bytes end with the chunk's CRC, left at zero; 23 bytes stop one short
// of the end of the height.
std::vector<std::uint8_t> png(std::uint32_t w, std::uint32_t h, std::size_t size = 33) {
  std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (const std::uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  b.resize(size, 0);
  return b;
}

TEST(Appearance, ImageSizes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string reason;
  };
  auto bad_ihdr = png(1, 1);
  bad_ihdr[12] = 'X';
  // An application segment of length 4 has to be skipped, then extra 0xFF fill bytes before the
  // frame marker 0xC2. The frame stores height before width: 0x0020 is 32 and 0x0040 is 64.
  std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xFF,
                                 0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x20, 0x00, 0x40, 0x03};
  // Each input breaks one rule and must give its own reason. Marker 0xC4 lies among the frame
  // markers but is a Huffman table, and 0xDA starts the scan, so that image has no frame header.
  const std::vector<Case> cases{
      {png(1, 1, 23), "truncated PNG header"},
      {bad_ihdr, "PNG does not start with IHDR"},
      {png(8193, 1), "image exceeds 8192 pixels"},
      {png(0, 10), "image has no pixels"},
      {{0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x04, 0, 0, 0xFF, 0xDA, 0x00, 0x04}, "JPEG has no frame header"},
      {{0xFF, 0xD8, 0x00, 0x00}, "damaged JPEG marker"},
      {{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08}, "truncated JPEG frame"},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00}, "truncated JPEG segment"},
      {{0xFF, 0xD8, 0xFF}, "JPEG has no frame header"},
      {{0x47}, "only PNG and JPEG images are supported"},
  };
  for (const auto& c : cases) {
    const auto size = appearance::image_size(c.bytes);
    ASSERT_FALSE(size) << c.reason;
    EXPECT_EQ(size.error(), c.reason);
  }
  // 8192 is the largest width allowed; 8193 is refused above.
  const auto wide = appearance::image_size(png(8192, 1));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width, 8192u);
  const auto frame = appearance::image_size(jpeg);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 64u);
  EXPECT_EQ(frame->height, 32u);
  EXPECT_TRUE(frame->jpeg);
}

TEST(Appearance, MaterialsShareTexturesAndNoteProblemsOnce) {
  using prepare::appearance::SceneMaterial;
  using prepare::appearance::SceneTexture;
  // The first two textures differ only in their Rgb value, which must be enough to keep them
  // apart. The third is cut short and has no name.
  const std::vector<SceneTexture> textures{{png(4, 4), "image/png", "a.png", std::nullopt},
                                           {png(4, 4), "image/png", "a.png", decoded::Rgb{1, 2, 3}},
                                           {png(1, 1, 23), "image/png", "", std::nullopt}};
  // Two materials share texture 0, one uses texture 1, two use the broken texture 2, one points
  // past the list, and the last has no texture.
  std::vector<SceneMaterial> materials(7);
  materials[0].texture = 0;
  materials[1].texture = 0;
  materials[2].texture = 1;
  materials[3].texture = 2;
  materials[4].texture = 2;
  materials[5].texture = 9;
  // Finite channels are clamped to the range 0 to 1, so 300 / 255 and 1.5 become 1 and -0.1
  // becomes 0. A NaN or infinite channel replaces the whole color with gray.
  materials[0].rgba = {300.0 / 255, 0, 0, 1};
  materials[1].rgba = {0.2, 1.5, -0.1, 1.0};
  materials[2].rgba = {NAN, 0, 0, 1};
  materials[3].rgba = {0, INFINITY, 0, 1};
  appearance::Materials out;
  appearance::appearance(materials, textures, out);
  ASSERT_EQ(out.appearance.materials.size(), 7u);
  EXPECT_EQ(out.textures.size(), 2u);
  EXPECT_EQ(out.texture_slots[0], 0u);
  EXPECT_EQ(out.texture_slots[1], 0u);
  EXPECT_EQ(out.texture_slots[2], 1u);
  EXPECT_FALSE(out.texture_slots[3]);
  EXPECT_FALSE(out.texture_slots[5]);
  EXPECT_FALSE(out.texture_slots[6]);
  EXPECT_NE(out.textures[0].identity, out.textures[1].identity);
  // Without an Rgb value, the identity depends on the image bytes alone.
  EXPECT_EQ(out.textures[0].identity, identity::Hasher("texture").bytes(png(4, 4)).finish());
  EXPECT_EQ(out.appearance.materials[0].rgba, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(out.appearance.materials[1].rgba, (std::array<float, 4>{0.2f, 1, 0, 1}));
  EXPECT_EQ(out.appearance.materials[2].rgba, (std::array<float, 4>{0.8f, 0.8f, 0.8f, 1}));
  EXPECT_EQ(out.appearance.materials[4].source_id, identity::Hasher("material").u64(4).finish());
  EXPECT_TRUE(out.appearance.materials[4].alpha_mask);
  // Five problems occur, two with colors, two with texture 2 and one with texture 9, but equal
  // notes are kept once, which leaves three.
  EXPECT_EQ(out.appearance.notes,
            (std::vector<std::string>{"SketchUp material color is not finite; using neutral gray",
                                      "SketchUp texture unnamed: truncated PNG header; using material colors",
                                      "SketchUp texture 9 is missing; using material colors"}));
  appearance::Materials full;
  // The 40 calls make 35 distinct notes, so removing repeats alone would leave 35; the expected 32
  // shows the cap.
  for (int i = 0; i < 40; ++i) appearance::note(full, "note " + std::to_string(i % 35));
  EXPECT_EQ(full.appearance.notes.size(), 32u);
}

}  // namespace
