// Mip layouts: size rules, raw chains, legacy DDS heads, encoded files, Basis
// slice tables and the BC1 opacity scan.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fixtures.hpp"
#include "vornet-texture/layout.hpp"

namespace vt = vornet::texture;

using namespace fixtures;

TEST(Layout, SizeRules) {
  EXPECT_EQ(vt::size(8192, 8192).value(), 8192ULL * 8192 * 4);
  EXPECT_EQ(vt::size(8193, 1).error(), vt::kDimensionMessage);
  EXPECT_EQ(vt::size(0, 16).error(), vt::kDimensionMessage);
  EXPECT_EQ(vt::mip_bytes({8192, 8192}, 14).has_value(), true);
  EXPECT_EQ(vt::mip_bytes({8192, 8192}, 15).error(), "Invalid stored mip count");
  EXPECT_EQ(vt::mip_bytes({1, 1}, 1).value(), 4U);
  EXPECT_EQ(vt::mip_bytes({4, 2}, 3).value(), 32U + 8 + 4);
  EXPECT_EQ(vt::mip_bytes({4, 2}, 0).error(), "Invalid stored mip count");
  EXPECT_EQ(vt::level_size({16, 4}, 3), (vt::Size{2, 1}));
  EXPECT_EQ(vt::encoding_size(vt::MipEncoding::Bc3, {5, 5}).value(), 64U);
  EXPECT_EQ(vt::encoding_size(vt::MipEncoding::EtcRgb, {5, 5}).value(), 32U);
  EXPECT_EQ(vt::encoding_size(vt::MipEncoding::Jpeg, {5, 5}).error(),
            "Encoded images have no fixed mip size; use MipLayout::encoded");
  const std::vector<std::uint8_t> b = {1, 2, 3, 4, 5};
  EXPECT_EQ(vt::number(b, 1).value(), 0x05040302U);
  EXPECT_EQ(vt::number(b, 2).error(), "Truncated texture field");
  EXPECT_EQ(vt::number(b, 9).error(), "Truncated texture field");
}

TEST(Layout, RawChains) {
  auto one = vt::MipLayout::raw({1, 1}, 1, vt::MipEncoding::Rgba8, 0, 4);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->mips, (std::vector<vt::Mip>{{0, 4, 1, 1}}));
  EXPECT_EQ(vt::MipLayout::raw({1, 1}, 2, vt::MipEncoding::Rgba8, 0, 4).error(), "Invalid stored mip count");

  auto chain = vt::MipLayout::raw({5, 3}, 3, vt::MipEncoding::Bc1, 100, 132);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->mips, (std::vector<vt::Mip>{{100, 116, 5, 3}, {116, 124, 2, 1}, {124, 132, 1, 1}}));
  EXPECT_EQ(chain->source_range(), (std::pair<std::uint64_t, std::uint64_t>{100, 132}));
  EXPECT_EQ(chain->dimensions().first, (vt::Size{5, 3}));
  EXPECT_EQ(chain->dimensions().second, 3U);
  EXPECT_EQ(vt::MipLayout::raw({5, 3}, 3, vt::MipEncoding::Bc1, 100, 131).error(), "Truncated stored mip");

  EXPECT_TRUE(vt::MipLayout::raw({8192, 8192}, 1, vt::MipEncoding::Rgba8, 0, 8192ULL * 8192 * 4));
  EXPECT_EQ(vt::MipLayout::raw({8193, 1}, 1, vt::MipEncoding::Rgba8, 0, 1 << 20).error(), vt::kDimensionMessage);
  EXPECT_EQ(vt::MipLayout::raw({0, 16}, 1, vt::MipEncoding::Rgba8, 0, 1 << 20).error(), vt::kDimensionMessage);
  EXPECT_EQ(vt::MipLayout::raw({4, 4}, 1, vt::MipEncoding::Rgba8, 10, 9).error(), "Invalid texture source range");
  EXPECT_EQ(vt::MipLayout::raw({4, 4}, 1, vt::MipEncoding::Png, 0, 100).error(),
            "Encoded images have no fixed mip size; use MipLayout::encoded");
  EXPECT_EQ(vt::MipLayout::raw({4, 4}, 1, vt::MipEncoding::Rgba8, UINT64_MAX - 8, UINT64_MAX).error(),
            "Truncated stored mip");
  vt::MipLayout empty;
  EXPECT_EQ(empty.source_range(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_FALSE(empty.dimensions().first);
}

TEST(Layout, LegacyDds) {
  auto dxt5 = vt::MipLayout::legacy_dds(dds_head("DXT5", 8, 8, 2), 1000, 1000 + 128 + 64 + 16);
  ASSERT_TRUE(dxt5);
  EXPECT_EQ(dxt5->encoding, vt::MipEncoding::Bc3);
  EXPECT_EQ(dxt5->mips.front().start, 1128U);
  auto dxt1 = vt::MipLayout::legacy_dds(dds_head("DXT1", 4, 4, 1), 0, 1 << 20);
  ASSERT_TRUE(dxt1);
  EXPECT_EQ(dxt1->encoding, vt::MipEncoding::Bc1);

  const std::string header = "Unsupported legacy DDS header; need single 2D BC1/BC3 image";
  auto depth2 = dds_head("DXT1", 4, 4, 1);
  put32(depth2, 24, 2);
  auto cube = dds_head("DXT1", 4, 4, 1);
  put32(cube, 112, 0x200);
  auto flags = dds_head("DXT1", 4, 4, 1);
  put32(flags, 80, 0x41);
  auto magic = dds_head("DXT1", 4, 4, 1);
  magic[0] = 'X';
  auto size = dds_head("DXT1", 4, 4, 1);
  put32(size, 4, 100);
  for (const auto& head : {depth2, cube, flags, magic, size, std::vector<std::uint8_t>(127, 0)}) {
    EXPECT_EQ(vt::MipLayout::legacy_dds(head, 0, 1 << 20).error(), header);
  }
  EXPECT_EQ(vt::MipLayout::legacy_dds(dds_head("DXT3", 4, 4, 1), 0, 1 << 20).error(),
            "Unsupported legacy DDS encoding; need DXT1/DXT5");
  EXPECT_EQ(vt::MipLayout::legacy_dds(dds_head("DXT1", 4, 4, 0), 0, 1 << 20).error(), "Invalid stored mip count");
  EXPECT_EQ(vt::MipLayout::legacy_dds(dds_head("DXT1", 4, 4, 1), UINT64_MAX - 100, UINT64_MAX).error(),
            "DDS source range overflow");
}

TEST(Layout, EncodedFiles) {
  auto png = vt::MipLayout::encoded({64, 32}, vt::MipEncoding::Png, 10, 500);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->mips, (std::vector<vt::Mip>{{10, 500, 64, 32}}));
  EXPECT_EQ(vt::MipLayout::encoded({4, 4}, vt::MipEncoding::Bc1, 0, 8).error(),
            "Only PNG and JPEG images use an encoded layout");
  EXPECT_EQ(vt::MipLayout::encoded({0, 4}, vt::MipEncoding::Jpeg, 0, 8).error(), vt::kDimensionMessage);
  EXPECT_EQ(vt::MipLayout::encoded({4, 4}, vt::MipEncoding::Jpeg, 8, 8).error(), "Empty encoded image range");
}

TEST(Layout, BasisSliceTables) {
  const auto good = basis_file();
  auto layout = vt::MipLayout::basis(good, {8, 4}, {});
  ASSERT_TRUE(layout) << layout.error().message;
  EXPECT_EQ(layout->encoding, vt::MipEncoding::Uastc);
  EXPECT_EQ(layout->mips, (std::vector<vt::Mip>{{123, 155, 8, 4}, {155, 171, 4, 2}}));

  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    vt::Size declared;
    vt::ErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one byte longer", [](auto& f) { f.push_back(0); }, {8, 4}, vt::ErrorKind::Malformed,
       "Basis extent differs from source descriptor"},
      {"data inside the table", [](auto& f) { put(f, 77 + 13, 100, 4); }, {8, 4}, vt::ErrorKind::Malformed,
       "Invalid UASTC slice range"},
      {"slice past the end", [](auto& f) { put(f, 77 + 23 + 13, 160, 4); }, {8, 4}, vt::ErrorKind::Malformed,
       "Invalid UASTC slice range"},
      {"slice of the wrong length", [](auto& f) { put(f, 77 + 17, 31, 4); }, {8, 4}, vt::ErrorKind::Malformed,
       "Invalid UASTC slice range"},
      {"wrong signature", [](auto& f) { f[0] = 0x74; }, {8, 4}, vt::ErrorKind::Unsupported,
       "Unsupported Basis profile (requires single 2D UASTC LDR image)"},
      {"ETC1S", [](auto& f) { f[20] = 0; }, {8, 4}, vt::ErrorKind::Unsupported,
       "Unsupported Basis profile (requires single 2D UASTC LDR image)"},
      {"cube map", [](auto& f) { f[23] = 2; }, {8, 4}, vt::ErrorKind::Unsupported,
       "Unsupported Basis profile (requires single 2D UASTC LDR image)"},
      {"13 slices", [](auto& f) { put(f, 14, 13, 3); }, {8, 4}, vt::ErrorKind::Malformed, "Invalid Basis mip count"},
      {"more slices than levels", [](auto& f) { put(f, 14, 5, 3); }, {8, 4}, vt::ErrorKind::Malformed,
       "Invalid stored mip count"},
      {"declared too big", [](auto&) {}, {8193, 4}, vt::ErrorKind::Malformed, vt::kDimensionMessage},
      {"table before the data", [](auto& f) { put(f, 65, 70, 4); }, {8, 4}, vt::ErrorKind::Malformed,
       "Invalid Basis slice table range"},
      {"table past the end", [](auto& f) { put(f, 65, 160, 4); }, {8, 4}, vt::ErrorKind::Malformed,
       "Invalid Basis slice table range"},
      {"wrong level size", [](auto&) {}, {8, 8}, vt::ErrorKind::Malformed, "Invalid Basis image/mip/block dimensions"},
      {"wrong level index", [](auto& f) { f[77 + 23 + 3] = 0; }, {8, 4}, vt::ErrorKind::Malformed,
       "Invalid Basis image/mip/block dimensions"},
      {"short file", [](auto& f) { f.resize(76); }, {8, 4}, vt::ErrorKind::Malformed,
       "Basis metadata outside source extent"},
  };
  for (const Case& c : cases) {
    auto f = good;
    c.edit(f);
    auto r = vt::MipLayout::basis(f, c.declared, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  auto cancelled = vt::MipLayout::basis(good, {8, 4}, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), (vt::Error{vt::ErrorKind::Cancelled, "Model mip loading canceled"}));
}

TEST(Layout, NativeBc1Opacity) {
  // Three-colour block (c0 <= c1) whose indices avoid 3: opaque.
  std::vector<std::uint8_t> blocks = {0x00, 0x10, 0x00, 0x20, 0b10011001, 0x55, 0x00, 0x22};
  // Four-colour block using index 3 everywhere: still opaque.
  blocks.insert(blocks.end(), {0x00, 0x30, 0x00, 0x20, 0xff, 0xff, 0xff, 0xff});
  blocks.insert(blocks.end(), {1, 2, 3});  // trailing partial block is ignored
  EXPECT_TRUE(vt::native_bc1(blocks, {}).value());
  blocks[7] = 0xC0;  // one index of 3 in the three-colour block
  EXPECT_FALSE(vt::native_bc1(blocks, {}).value());
  auto c = vt::native_bc1(blocks, [] { return true; });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, vt::ErrorKind::Cancelled);
}
