// The XML side files: materials, styles with watermarks and environment settings.
#include <gtest/gtest.h>

#include <cmath>

#include "decode/vff/side_files.hpp"
#include "fixtures.hpp"

namespace {

using namespace vornet_skp;
using namespace vornet_skp::decode::vff;
using skp_test::ByteVec;

ByteVec xml_bytes(std::string_view text) { return ByteVec(text.begin(), text.end()); }

// Returns only the material. The image path, the second half of the parsed pair, is dropped, and
// any parse error becomes nullopt.
std::optional<decoded::RawMaterial> material_of(std::string_view text) {
  const ByteVec b = xml_bytes(text);
  auto read = xml::material(skp_test::view(b));
  if (!read) return std::nullopt;
  return read->first;
}

TEST(XmlMaterial, AttributesDefaultsAndPbr) {
  // Element and attribute names match in any of these letter cases, and the material may sit below
  // another root. A colour of 300 is kept unclamped, while the unreadable green and the absent
  // blue both become 128.
  auto caps = material_of(R"(<?xml version="1.0"?><doc><MATERIAL NAME="Brick" colorRed="300" colorGreen="x"/></doc>)");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->name, "Brick");
  EXPECT_EQ(caps->color, (std::array<std::int32_t, 4>{300, 128, 128, 255}));
  EXPECT_EQ(caps->opacity, 1.0);
  EXPECT_FALSE(caps->texture);

  // Opacity is 1 minus trans, with the result held between 0 and 1: 0.25 gives 0.75, 1.7 gives 0
  // and -0.5 gives 1. The flag counts only as "1"; with "true" the material stays opaque.
  const std::pair<const char*, double> opacity[] = {
      {R"(<material useTrans="1" trans="1.7"/>)", 0.0},
      {R"(<material useTrans="1" trans="-0.5"/>)", 1.0},
      {R"(<material useTrans="1" trans="0.25"/>)", 0.75},
      {R"(<material useTrans="true" trans="0.25"/>)", 1.0},
  };
  for (const auto& [text, value] : opacity) EXPECT_EQ(material_of(text)->opacity, value) << text;

  auto full = material_of(R"(<material name="" type="2" colorizeType="3">
      <texture textureFilename="wood.jpg" xScale="12.5" yScale="bad"/><image path="../img/wood.jpg"/>
      <pbrmr><enable_roughness> 1 </enable_roughness><roughnessFactor>0.25</roughnessFactor>
             <enable_metalness>1</enable_metalness><metallicFactor>1.2</metallicFactor></pbrmr></material>)");
  ASSERT_TRUE(full);
  // An empty name is replaced by the fallback "unknown".
  EXPECT_EQ(full->name, "unknown");
  EXPECT_TRUE(full->type_two);
  EXPECT_EQ(full->colorize_type, 3);
  ASSERT_TRUE(full->texture);
  EXPECT_EQ(full->texture->file_name, "wood.jpg");
  EXPECT_EQ(full->texture->x_scale, 12.5);
  // An unreadable scale becomes 0 and does not discard the texture.
  EXPECT_EQ(full->texture->y_scale, 0.0);
  // The enabling flag is read despite the spaces around its 1.
  EXPECT_EQ(full->roughness, 0.25f);
  // Metalness is enabled, but its factor of 1.2 lies above 1, so the value is left unset instead
  // of being clamped.
  EXPECT_FALSE(full->metalness);
  // Calls the parser directly because material_of drops the path, which must come back as written,
  // with its leading "../".
  const ByteVec b = xml_bytes(R"(<material><texture/><image path="../img/wood.jpg"/></material>)");
  EXPECT_EQ(xml::material(skp_test::view(b))->second, "../img/wood.jpg");

  // The pbrmr element counts only as a direct child of the material; one level deeper it is
  // ignored.
  auto nested = material_of(R"(<material><x><pbrmr><enable_roughness>1</enable_roughness>
      <roughnessFactor>0.5</roughnessFactor></pbrmr></x></material>)");
  EXPECT_FALSE(nested->roughness);

  // Refused in turn: a different root element, an unterminated tag, a DOCTYPE that declares an
  // entity, and a byte that is not valid UTF-8.
  EXPECT_FALSE(material_of("<notmaterial/>"));
  EXPECT_FALSE(material_of("<material"));
  EXPECT_FALSE(material_of("<!DOCTYPE x [<!ENTITY e \"x\">]><material/>"));
  EXPECT_FALSE(material_of("<material name=\"\xFF\"/>"));
}

TEST(XmlStyle, ItemsWatermarksAndSourceText) {
  const ByteVec b = xml_bytes(R"(<style name="Default" desc="d">
    <item id="-1"><variant>1</variant></item>
    <item id="9"/>
    <item id="7"><variant type="1">first</variant></item>
    <item id="7"><variant type="2">
        <inner a="x>y" b='q'>t</inner>
    </variant></item>
    <item id="2002"><variant>1193046</variant></item>
    <item id="2003"><variant>not a number</variant></item>
    <item id="8"><variant type="3"/></item>
    <item id="5001"><variant>
      <screenimage name="&lt;MODEL SPACE&gt;"><image path="a.png"/></screenimage>
      <screenimage name="&lt;model space&gt;" opacity="0.5" name2="n"><images><image path="./wm.png" file_name="wm.png"/></images></screenimage>
    </variant></item>
  </style>)");
  auto s = xml::style(skp_test::view(b));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "Default");
  EXPECT_EQ(s->description, "d");
  // Id -1 is left out even though it has a variant, and id 9 is left out because it has none.
  EXPECT_FALSE(s->items.contains(-1));
  EXPECT_FALSE(s->items.contains(9));
  // Id 7 occurs twice and the later item wins.
  EXPECT_EQ(s->items.at(7).value_type, 2);
  // The text is the source between the variant tags with the outer whitespace trimmed; quote
  // styles and the bare ">" survive unchanged.
  EXPECT_EQ(s->items.at(7).text, R"(<inner a="x>y" b='q'>t</inner>)");
  // An empty variant still yields an item, unlike a missing one.
  EXPECT_EQ(s->items.at(8).text, "");
  // 1193046 is 0x123456, and red is taken from the lowest byte: 0x56, 0x34, 0x12.
  EXPECT_EQ(s->color_2002, (decoded::Rgb{0x56, 0x34, 0x12}));
  EXPECT_FALSE(s->color_2003);
  ASSERT_EQ(s->watermarks.size(), 1u);
  const auto& w = s->watermarks[0];
  EXPECT_EQ(w.name, "<model space>");
  EXPECT_EQ(w.path, "./wm.png");
  EXPECT_EQ(w.file_name, "wm.png");
  // The name moves into its own field and the other attributes stay as properties. The match is on
  // the whole word, so name2 remains.
  EXPECT_FALSE(w.properties.contains("name"));
  EXPECT_EQ(w.properties.at("opacity"), "0.5");
  EXPECT_EQ(w.properties.at("name2"), "n");
}

TEST(XmlEnvironment, FileNameAndLighting) {
  auto env = [](std::string_view text) {
    const ByteVec b = xml_bytes(text);
    return xml::environment(skp_test::view(b));
  };
  auto a = env(R"(<environment ibl_filename="C:\dir\sky.hdr" ibl_enabled="1" skybox_enabled="0"
                   rotation_angle=" -90 " skybox_gain="1.5" reflection_gain="0"/>)");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ibl_file_name, "sky.hdr");
  ASSERT_TRUE(a->lighting);
  // The angle is trimmed and brought into one turn: -90 becomes 270, and 720 below becomes 0.
  EXPECT_EQ(a->lighting->rotation_degrees, 270.0f);
  EXPECT_TRUE(a->lighting->ibl_enabled);
  EXPECT_FALSE(a->lighting->skybox_enabled);
  EXPECT_EQ(env(R"(<environment ibl_filename="a/b/.." ibl_enabled="1" skybox_enabled="1" rotation_angle="720"
                    skybox_gain="1" reflection_gain="1"/>)")
                ->lighting->rotation_degrees,
            0.0f);
  // A path ending in ".." has no file name, so the result is empty.
  EXPECT_EQ(env(R"(<environment ibl_filename="a/b/.."/>)")->ibl_file_name, "");
  // Without the attribute, the name comes from the ibl_image child.
  EXPECT_EQ(env(R"(<environment><ibl_image file_name="x/y.exr"/></environment>)")->ibl_file_name, "y.exr");
  // One bad value drops the whole lighting block, here a negative gain and below a flag written as
  // "true". A gain of 0 is accepted, as the first case shows.
  EXPECT_FALSE(env(R"(<environment ibl_enabled="1" skybox_enabled="1" rotation_angle="0" skybox_gain="-1"
                       reflection_gain="1"/>)")
                   ->lighting);
  EXPECT_FALSE(env(R"(<environment ibl_enabled="true" skybox_enabled="1" rotation_angle="0" skybox_gain="1"
                       reflection_gain="1"/>)")
                   ->lighting);
}

TEST(XmlNumbers, StrictFloatSyntax) {
  EXPECT_EQ(xml::parse_f32("1.5"), 1.5f);
  EXPECT_EQ(xml::parse_f32("+2e1"), 20.0f);
  EXPECT_EQ(xml::parse_f32("-.5"), -0.5f);
  EXPECT_TRUE(std::isinf(*xml::parse_f32("Infinity")));
  EXPECT_TRUE(std::isnan(*xml::parse_f32("NaN")));
  // The whole text must be a number, so even surrounding spaces are refused and callers have to
  // trim first.
  for (const char* bad : {"", " 1", "1 ", "0x10", "1.5f", "+-1", "nan(1)", "abc"}) EXPECT_FALSE(xml::parse_f32(bad)) << bad;
  // The bytes are a no-break space and an ideographic space, both trimmed along with the plain
  // ones.
  EXPECT_EQ(xml::trim_unicode("\xC2\xA0 1 \xE3\x80\x80"), "1");
}

}  // namespace
